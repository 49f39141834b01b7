/*
 * Checks how the host reads its command line: which command or mode a line selects, which option
 * values it yields and which arguments are reported as ignored. Most tests are tables whose words
 * go through line(), which adds the program path, and then to the functions under test. Some rows
 * also start the real host and compare its exit status. One test scans the sources for switches
 * they look up, so that the tables of known switches cannot fall behind, and another passes the
 * generated pair command through a real shell.
 */
#include "Vorlane/main/EntryRoute.hpp"
#include "Vorlane/main/HostApp.hpp"
#include "Vorlane/main/HostOptions.hpp"
#include "Vorlane/main/IgnoredArguments.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>

namespace vorlane {
namespace {

// The first word of a CommandLine is the program, so the tables list only what follows it. Without
// this path, a row's first switch would be taken for the program.
CommandLine line(std::vector<std::string> words) {
    words.insert(words.begin(), "/opt/bin/tessary-host");
    return CommandLine(std::move(words));
}

using Options = std::function<void(const HostOptionValues&)>;

// One table row. The constructor's defaults let a row stop after the route, which then also checks
// that the port stays at 7810.
struct Case {
    Case(std::vector<std::string> words, EntryRoute route, std::uint16_t port = 7810, Options options = {},
         std::optional<int> status = std::nullopt)
        : words(std::move(words)), route(std::move(route)), port(port), options(std::move(options)), status(status) {}

    std::vector<std::string> words;
    EntryRoute route;
    std::uint16_t port;
    Options options;            // checks of what is read, when set
    std::optional<int> status;  // the exit status of a real run, when set
};

const EntryRoute server{EntryStage::server, {}};
// These three name the stage of start-up in which a command runs. An earlier stage wins wherever
// the switch stands: "--devices --plan-check" routes to --plan-check, because that runs before the
// store is opened.
EntryRoute beforeStore(const char* c) { return {EntryStage::beforeStore, c}; }
EntryRoute withStore(const char* c) { return {EntryStage::withStore, c}; }
EntryRoute live(const char* c) { return {EntryStage::liveSystem, c}; }

// In each row, the words come first, then the expected route, port, option checks and exit status.
// A row has a status only where its command can be run to its end by the test.
std::vector<Case> cases() {
    return {
        {{}, server, 7810, [](const HostOptionValues& o) {
             // With no arguments, the optional values stay unset and the switches off, while the
             // queue limit has a default of its own.
             EXPECT_FALSE(o.testPattern);
             EXPECT_FALSE(o.limitKbps);
             EXPECT_EQ(o.limitQueueMilliseconds, 800);
             EXPECT_FALSE(o.echoService);
             EXPECT_FALSE(o.waysChecking);
             EXPECT_FALSE(o.forceRouterPort);
         }},
        // "--display-helper" counts only right after the program path.
        {{"--display-helper", "--devices"}, {EntryStage::displayHelper, {}}},
        {{"--port", "--display-helper"}, server},
        {{"--test-pattern", "--display-helper"}, server, 7810, [](const HostOptionValues& o) { EXPECT_TRUE(o.testPattern); }},
        // Commands anywhere on the line; the first in start-up order wins.
        {{"--help"}, beforeStore("--help"), 7810, {}, 0},
        {{"-h", "--devices"}, beforeStore("--help"), 7810, {}, 0},
        {{"--devices", "--plan-check", "--help"}, beforeStore("--plan-check")},
        {{"--forget-devices", "--devices", "--cancel-pairing"}, withStore("--cancel-pairing"), 7810, {}, 0},
        {{"--devices", "--forget-devices"}, withStore("--devices"), 7810, {}, 0},
        {{"--forget-devices"}, withStore("--forget-devices"), 7810, {}, 0},
        {{"--HELP", "--Devices"}, server},
        // A switch that takes a value counts only with one after it.
        {{"--start-at-login"}, server},
        {{"--start-at-login", "status", "--devices"}, withStore("--start-at-login")},
        {{"--setup-preview"}, server},
        {{"--setup-preview", "/tmp/x.png", "--selftest"}, {EntryStage::afterStartLine, "--setup-preview"}},
        {{"--press"}, server},
        {{"--selftest", "--press", "up"}, live("--press")},
        {{"--network-report", "--selftest"}, live("--selftest")},
        {{"--menus", "--menu-choose", "File>Open"}, live("--menu-choose")},
        // The value after a switch is taken even when it looks like a switch,
        // and the switch it looks like still counts.
        {{"--port", "--pair"}, withStore("--pair"), 7810},
        {{"--clipboard-name", "--test-pattern"}, server, 7810, [](const HostOptionValues& o) {
             // --clipboard-name takes the next word as it is, and --test-pattern is still found by
             // its own lookup, so one word does both jobs.
             EXPECT_EQ(o.clipboardName, "--test-pattern");
             EXPECT_TRUE(o.testPattern);
         }},
        {{"--clipboard-name", ""}, server, 7810, [](const HostOptionValues& o) { EXPECT_EQ(o.clipboardName, ""); }},
        // Ports and numbers at and beyond their ranges.
        {{"--port", "65535"}, server, 65535},
        {{"--port", "65536"}, server, 7810},
        {{"--port", "70000"}, server, 7810},
        {{"--port", "+80"}, server, 80},
        {{"--port", "-1"}, server, 7810},
        {{"--port", " 80"}, server, 7810},
        {{"--port", "0x50"}, server, 7810},
        {{"--port"}, server, 7810},
        {{"--port", "9000", "--port", "9001"}, server, 9000},
        {{"--limit-kbps", "0", "--limit-queue-ms", "0", "--max-kbps", "-5"}, server, 7810, [](const HostOptionValues& o) {
             // Zero and negative numbers count as not given: the two rates stay unset, and the
             // queue goes back to 800 and not to 0.
             EXPECT_FALSE(o.limitKbps);
             EXPECT_EQ(o.limitQueueMilliseconds, 800);
             EXPECT_FALSE(o.maxKbps);
         }},
        {{"--limit-kbps", "1", "--limit-queue-ms", "250", "--max-kbps", "9223372036854775807"}, server, 7810,
         [](const HostOptionValues& o) {
             EXPECT_EQ(o.limitKbps, 1);
             EXPECT_EQ(o.limitQueueMilliseconds, 250);
             // The greatest signed 64-bit value. The next row goes one above it and must give no
             // value, not a wrapped or clamped one.
             EXPECT_EQ(o.maxKbps, 9223372036854775807LL);
         }},
        {{"--max-kbps", "9223372036854775808", "--limit-kbps", "2000", "--limit-kbps", "100"}, server, 7810,
         [](const HostOptionValues& o) {
             EXPECT_FALSE(o.maxKbps);
             // The first of two repeated options wins, here 2000 over 100, as with --port.
             EXPECT_EQ(o.limitKbps, 2000);
         }},
        // The pixel-rate ceiling: what 3840 x 2160 at 120 fps asks, unless a
        // positive number is given.
        {{"--max-pixel-rate", "0"}, server, 7810,
         [](const HostOptionValues& o) { EXPECT_EQ(o.maxPixelRate, 3840LL * 2160 * 120); }},
        {{"--max-pixel-rate", "1000000"}, server, 7810,
         [](const HostOptionValues& o) { EXPECT_EQ(o.maxPixelRate, 1'000'000); }},
        {{"--echo-service", "10.0.0.5:3478"}, server, 7810, [](const HostOptionValues& o) {
             // A valid echo service also turns waysChecking on. Host and port part at the last
             // colon, so "[::1]:65535" in the next row keeps its brackets and inner colons as the
             // host.
             EXPECT_EQ(o.echoService, (EchoServiceAddress{"10.0.0.5", 3478}));
             EXPECT_TRUE(o.waysChecking);
         }},
        {{"--echo-service", "[::1]:65535"}, server, 7810,
         [](const HostOptionValues& o) { EXPECT_EQ(o.echoService, (EchoServiceAddress{"[::1]", 65535})); }},
        {{"--echo-service", ":3478"}, server, 7810,
         [](const HostOptionValues& o) { EXPECT_EQ(o.echoService, (EchoServiceAddress{"", 3478})); }},
        {{"--echo-service", "10.0.0.5:99999"}, server, 7810, [](const HostOptionValues& o) {
             // One bad part rejects the whole address: 99999 is no port, so the host is dropped
             // too and waysChecking stays off.
             EXPECT_FALSE(o.echoService);
             EXPECT_FALSE(o.waysChecking);
         }},
        {{"--echo-service", "10.0.0.5"}, server, 7810, [](const HostOptionValues& o) { EXPECT_FALSE(o.echoService); }},
        {{"--echo-service", "host:"}, server, 7810, [](const HostOptionValues& o) { EXPECT_FALSE(o.echoService); }},
        {{"--rendezvous-folder", "/srv/meet", "--natpmp-gateway", "127.0.0.1", "--test-ipv6", "::1",
          "--open-router-port"},
         server, 7810, [](const HostOptionValues& o) {
             EXPECT_EQ(o.rendezvousFolder, "/srv/meet");
             EXPECT_EQ(o.natpmpGateway, "127.0.0.1");
             EXPECT_EQ(o.testIPv6, "::1");
             EXPECT_TRUE(o.forceRouterPort);
         }},
    };
}

TEST(CommandLine, LinesToModesOptionsAndStatuses) {
    // One folder for the whole table, so the rows that run the host share a store, which is
    // removed after the last of them.
    tessary_test::ScratchFolder scratch;
    for (const Case& c : cases()) {
        std::string shown;
        // Brackets make an empty word or one with spaces visible in a failure message.
        for (const auto& word : c.words) shown += "[" + word + "] ";
        SCOPED_TRACE(shown);
        const CommandLine commandLine = line(c.words);
        EXPECT_EQ(routeFor(commandLine), c.route);
        EXPECT_EQ(portFrom(commandLine), c.port);
        // Rows without checks hold an empty std::function, and calling that would throw.
        if (c.options) c.options(HostOptionValues::read(commandLine));
        if (c.status) {
            std::vector<std::string> arguments = c.words;
            // Added only for the real run, after the route and port were checked on the row's own
            // words. It keeps the host in the scratch folder instead of the user's store.
            arguments.push_back("--store-dir");
            arguments.push_back((scratch / "store").string());
            std::string output;
            EXPECT_EQ(tessary_test::runHost(arguments, scratch.path(), &output), *c.status) << output;
        }
    }
}

TEST(CommandLine, EachIgnoredArgumentIsToldWithItsReason) {
    struct IgnoredCase {
        std::vector<std::string> words;
        std::vector<std::string> lines;
    };
    // Each row pairs the words with the full list of messages, in the order of the words they are
    // about. An empty list means that nothing was ignored.
    const std::vector<IgnoredCase> cases{
        {{}, {}},
        {{"--pari"}, {"ignored the unknown option --pari"}},
        {{"--bogus", "-x", "stray"},
         {"ignored the unknown option --bogus", "ignored the unknown option -x",
          "ignored stray: not an option, nor the value of one"}},
        {{"--port=47991"}, {"ignored the unknown option --port=47991"}},
        {{"--port", "abc"}, {"ignored --port abc: not a port number"}},
        {{"--port", "70000"}, {"ignored --port 70000: not a port number"}},
        {{"--port"}, {"ignored --port: no value after it"}},
        {{"--port", "9000", "--port", "9001"}, {"ignored the repeated --port 9001: only the first --port counts"}},
        {{"--devices", "--store-dir"}, {"ignored --store-dir: no value after it"}},
        {{"--store-dir", "/a", "--store-dir", "/b", "--devices"},
         {"ignored the repeated --store-dir /b: only the first --store-dir counts"}},
        // A value that is a switch is taken, and the switch still counts.
        {{"--port", "--pair"}, {"ignored --port --pair: not a port number"}},
        {{"--clipboard-name", "--test-pattern"}, {}},
        {{"--clipboard-name", "--pari"}, {}},
        {{"--limit-kbps", "0", "--max-kbps", "fast", "--limit-queue-ms", "250"},
         {"ignored --limit-kbps 0: not a whole number above 0", "ignored --max-kbps fast: not a whole number above 0"}},
        {{"--max-pixel-rate", "995328000"}, {}},
        {{"--max-pixel-rate", "0"}, {"ignored --max-pixel-rate 0: not a whole number above 0"}},
        {{"--echo-service", "10.0.0.5"}, {"ignored --echo-service 10.0.0.5: not HOST:PORT"}},
        {{"--echo-service", "[::1]:3478", "--test-ipv6", "::1", "--open-router-port", "--test-pattern"}, {}},
        // One command runs; the others are told.
        {{"--devices", "--forget-devices"}, {"ignored --forget-devices: one command runs at a time, and --devices comes first"}},
        {{"-h", "--pair"}, {"ignored --pair: one command runs at a time, and --help comes first"}},
        {{"--help", "-h", "--help"}, {}},
        {{"--press"}, {"ignored --press: no value after it"}},
        {{"--menu-choose", "File>Open", "--press", "up"},
         {"ignored --press: one command runs at a time, and --menu-choose comes first"}},
        {{"--start-at-login", "status"}, {}},
        {{"--pointer-shape", "/tmp/shape.png"}, {}},
        {{"--cloud-check", "schema"}, {}},
        {{"schema"}, {"ignored schema: not an option, nor the value of one"}},
        // Options that belong to a command.
        {{"--no-window"}, {"ignored --no-window: it goes with --pair"}},
        {{"--pair", "--no-window"}, {}},
        {{"--size", "1920x1080", "--fps", "60"},
         {"ignored --size: it goes with --throughput or --selftest", "ignored --fps: it goes with --throughput or --selftest"}},
        {{"--selftest", "--size", "1920", "--fps", "sixty"},
         {"ignored --size 1920: not WIDTHxHEIGHT", "ignored --fps sixty: not a whole number"}},
        {{"--menus", "--delay", "-1"}, {"ignored --delay -1: not a number of seconds from 0 to 4294967295"}},
        {{"--test-pattern", "--display-helper"}, {"ignored --display-helper: it counts only as the first argument"}},
        // The display helper's arguments are its own.
        {{"--display-helper", "--anything"}, {}},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& word : c.words) shown += "[" + word + "] ";
        SCOPED_TRACE(shown);
        // Whole lists are compared, so an extra message fails the row just as a missing one does.
        EXPECT_EQ(ignoredArguments(line(c.words)), c.lines);
    }
}

// A switch some part of the host reads but the tables of known switches
// leave out would be told to the user as unknown while it works.
TEST(CommandLine, EverySwitchTheSourcesReadIsKnown) {
    // Matches has("--x") and valueAfter("--x") with the switch written out, and captures the
    // switch. A lookup through a variable or constant is not found this way.
    const std::regex reading(R"re((?:has|valueAfter)\("(--?[a-z0-9-]+)"\))re");
    int found = 0;
    // The path is relative, so the test has to run from the folder that holds Vorlane. Elsewhere
    // the iterator throws and the test fails.
    for (const auto& file : std::filesystem::recursive_directory_iterator("Vorlane")) {
        if (file.path().extension() != ".cpp" && file.path().extension() != ".hpp") continue;
        const std::string text = tessary_test::readText(file.path());
        // The iterator keeps positions inside text, so text has to stay alive and unchanged for
        // the whole loop.
        for (std::sregex_iterator it(text.begin(), text.end(), reading), end; it != end; ++it) {
            ++found;
            const std::string word = (*it)[1];
            SCOPED_TRACE(file.path().string() + ": " + word);
            // The "1" gives a value to switches that need one. After a switch that takes none, it
            // is itself reported as a stray word, so the check looks for "unknown option" and does
            // not ask for an empty list.
            for (const auto& told : ignoredArguments(line({word, "1"})))
                EXPECT_EQ(told.find("unknown option"), std::string::npos) << told;
        }
    }
    // Guards against passing on nothing: if the lookups were renamed and the pattern stopped
    // matching, the loop would check no switch at all.
    EXPECT_GT(found, 5);
}

TEST(CommandLine, TestSizesFpsAndDelay) {
    // An unusual size, so a fallback cannot be mistaken for a value that was read.
    const TestSize defaults{1206, 2622};
    struct SizeCase {
        const char* value;
        TestSize size;
    };
    // The value is split at each small x and empty pieces are dropped, so "1920xx1080" and
    // "x640x480x" still give two numbers. One piece, three pieces or one that is not a number
    // gives the defaults. Signs are read, so "-2x+3" is -2 by 3.
    for (const SizeCase& c : {SizeCase{"1920x1080", {1920, 1080}}, SizeCase{"1920xx1080", {1920, 1080}},
                              SizeCase{"x640x480x", {640, 480}}, SizeCase{"-2x+3", {-2, 3}},
                              SizeCase{"1920", defaults}, SizeCase{"1920x", defaults}, SizeCase{"axb", defaults},
                              SizeCase{"1x2x3", defaults}, SizeCase{"1920X1080", defaults}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(testSizeFrom(line({"--size", c.value}), defaults), c.size);
    }
    EXPECT_EQ(testSizeFrom(line({"--size"}), defaults), defaults);
    EXPECT_EQ(testFpsFrom(line({"--fps", "60"})), 60);
    // A value that is not a number falls back to 120.
    EXPECT_EQ(testFpsFrom(line({"--fps", "sixty"})), 120);
    EXPECT_EQ(delayFrom(line({"--delay", "4294967295"})), 4294967295u);
    // One above the largest 32-bit unsigned number gives no delay; it is neither clamped to the
    // maximum nor wrapped.
    EXPECT_EQ(delayFrom(line({"--delay", "4294967296"})), 0u);
    EXPECT_EQ(delayFrom(line({"--delay", "-1"})), 0u);
}

// What a POSIX shell makes of the text, one word a line.
std::vector<std::string> shellWords(const std::string& text) {
    // printf repeats its format for each argument, so each word ends in a newline and an empty
    // word shows as an empty line. A word with a newline in it would come back as two.
    const std::string command = "printf '%s\\n' " + text;
    std::vector<std::string> words;
    // popen already runs a shell. shellWord makes the whole command one word for it, so the text
    // is parsed once, by the inner sh, as if typed there.
    FILE* pipe = ::popen(("/bin/sh -c " + shellWord(command)).c_str(), "r");
    // An empty result never equals the expected words, so a failed popen shows as a failed
    // comparison.
    if (!pipe) return words;
    std::string output;
    char chunk[256];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    ::pclose(pipe);
    std::size_t start = 0;
    // Takes the text before each newline. Empty lines are kept, which the row with an empty store
    // folder needs, and the newline after the last word adds no further one.
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        words.push_back(output.substr(start, end - start));
    return words;
}

TEST(CommandLine, ThePairCommandNamesTheStoreFolderAsGivenAndSurvivesAShell) {
    struct PairCase {
        std::vector<std::string> words;  // program first
        std::string text;
    };
    // Only the program and --store-dir carry over: the row with --port 7811 loses the port. Words
    // that are plain to a shell stay unquoted; a single quote inside a quoted word closes the
    // quotes, is escaped and opens them again.
    const std::vector<PairCase> cases = {
        {{"/opt/bin/tessary-host"}, "/opt/bin/tessary-host --pair"},
        {{"tessary-host", "--port", "7811", "--store-dir", "rel/store"}, "tessary-host --store-dir rel/store --pair"},
        {{"/opt/My Apps/tessary-host", "--store-dir", "/home/a/Anna's store"},
         "'/opt/My Apps/tessary-host' --store-dir '/home/a/Anna'\\''s store' --pair"},
        {{"./tessary-host", "--store-dir", "$HOME/`x`;*"}, "./tessary-host --store-dir '$HOME/`x`;*' --pair"},
        {{"./tessary-host", "--store-dir", ""}, "./tessary-host --store-dir '' --pair"},
    };
    for (const auto& c : cases) {
        // Built directly and not through line(), because these rows bring their own program path.
        const std::string text = CommandLine(c.words).pairCommand();
        EXPECT_EQ(text, c.text);
        std::vector<std::string> expected = {c.words.front()};
        // The store folder is the last word in each row that has more than the program, so back()
        // finds it. A new row has to keep that order.
        if (c.words.size() > 1) expected.insert(expected.end(), {"--store-dir", c.words.back()});
        expected.push_back("--pair");
        // The exact text was checked above; this checks its meaning. The shell must give back the
        // original words, with $HOME, the backquotes and * left unexpanded.
        EXPECT_EQ(shellWords(text), expected) << text;
    }
}

TEST(HostApp, BundleAndNames) {
    // A bundled path needs a folder ending in .app with Contents/MacOS directly inside it. The
    // three refused paths have no such folder, end it in .apps, or leave out Contents.
    EXPECT_TRUE(HostApp::isBundledPath("/Applications/Tessary Host.app/Contents/MacOS/tessary-host"));
    EXPECT_FALSE(HostApp::isBundledPath("/work/build/bin/tessary-host"));
    EXPECT_FALSE(HostApp::isBundledPath("/x/Host.apps/Contents/MacOS/tessary-host"));
    EXPECT_FALSE(HostApp::isBundledPath("/x/Host.app/MacOS/tessary-host"));

    // The quotes around the value are removed and each \" inside becomes a plain quote.
    EXPECT_EQ(HostApp::prettyHostName("PRETTY_HOSTNAME=\"Anna's \\\"Mac\\\"\"\nCHASSIS=laptop\n"), "Anna's \"Mac\"");
    // The key may stand on a later line, without quotes and without a final newline.
    EXPECT_EQ(HostApp::prettyHostName("CHASSIS=desktop\nPRETTY_HOSTNAME=Studio"), "Studio");
    // An empty value counts as no name, the same as a missing key in the next check.
    EXPECT_FALSE(HostApp::prettyHostName("PRETTY_HOSTNAME=\n"));
    EXPECT_FALSE(HostApp::prettyHostName("CHASSIS=vm\n"));
    // The name depends on the machine running the test, so only its presence can be checked.
    EXPECT_FALSE(HostApp::localizedName().empty());
}

}  // namespace
}  // namespace vorlane
