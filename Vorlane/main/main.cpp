#include "Vorlane/App/Qt/QtFrontEnd.hpp"
#include "Vorlane/main/Entry.hpp"
#include "Platform/System/Memory.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    // Before any thread starts, so that each does not keep a heap of its own.
    platform::memory::configureHeap();
    // Before anything is logged, so that every line leaves at once.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return vorlane::runEntry(vorlane::CommandLine(argc, argv), vorlane::qtui::frontEnd());
}
