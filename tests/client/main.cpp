/*
 * Parses the command line into options and hands them to one scripted client, whose result becomes
 * the exit code.
 */
#include "tests/client/ScriptedClient.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    auto options = tessary_client::Options::parse(argc, argv);
    if (!options) return 1;
    if (options->help) {
        std::fputs(tessary_client::Options::usage().c_str(), stdout);
        return 0;
    }
    tessary_client::ScriptedClient client(std::move(*options));
    return client.run();
}
