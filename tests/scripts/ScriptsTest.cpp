// The scripts' own command lines: usage on --help, a clear refusal otherwise.
// Nothing here builds or installs: each case ends before that.

#include "tests/support/Shell.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace {

struct ScriptRun {
    int status = -1;
    std::string output;
};

// The script runs from the project's root, where the tests run.
ScriptRun script(const std::string& line) {
    ScriptRun run;
    const int raw = tessary_test::runShell(line, &run.output);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

TEST(Scripts, HelpAndBadLines) {
    struct Case {
        const char* line;
        int status;
        const char* starts;  // the output's beginning
    };
    for (const Case& c : {
             Case{"scripts/test --help", 0, "usage: scripts/test [--help] [FILTER]\n"},
             Case{"scripts/test -h", 0, "usage: scripts/test [--help] [FILTER]\n"},
             Case{"scripts/test --bogus", 1, "scripts/test: unknown option --bogus\nusage: scripts/test"},
             Case{"scripts/test One Two", 1, "scripts/test: one filter at most; join names with | inside it\n"},
             Case{"scripts/fuzz --help", 0, "usage: scripts/fuzz [--help] [SECONDS]\n"},
             Case{"scripts/fuzz 10s", 1, "scripts/fuzz: SECONDS must be a whole number, not 10s\nusage: scripts/fuzz"},
         }) {
        SCOPED_TRACE(c.line);
        const ScriptRun run = script(c.line);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_EQ(run.output.rfind(c.starts, 0), 0u) << run.output;
    }
    // The help tells how to run one area.
    EXPECT_NE(script("scripts/test --help").output.find("scripts/test CommandLine"), std::string::npos);
}

}  // namespace
