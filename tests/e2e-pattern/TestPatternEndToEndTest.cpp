// The real host streaming its test pattern on a loopback port to the scripted
// client, with and without datagrams lost on the way in; what the client
// wrote is decoded by ffmpeg and compared with the pattern.

#include "tests/support/HostProcess.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using tessary_test::HostProcess;

constexpr int width = 1280;
constexpr int height = 720;
constexpr double clientSeconds = 4.5;

struct ClientSeen {
    long frames = -1;
    long keyframes = 0;
    long lost = 0;
    long resent = 0;
};

ClientSeen parseClient(const std::string& output) {
    ClientSeen seen;
    std::smatch match;
    if (std::regex_search(output, match, std::regex(R"(frames=(\d+) keyframes=(\d+) bytes=\d+ lost=(\d+) resent=(\d+))"))) {
        seen.frames = std::stol(match[1]);
        seen.keyframes = std::stol(match[2]);
        seen.lost = std::stol(match[3]);
        seen.resent = std::stol(match[4]);
    }
    return seen;
}

// The host's statistics lines, one per 2-second period: frames sent in each.
std::vector<long> framesLoggedAsSent(const std::string& output) {
    std::vector<long> periods;
    const std::regex line(R"(sent (\d+) fps, )");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it)
        periods.push_back(2 * std::stol((*it)[1]));
    return periods;
}

// A UDP port on loopback nobody holds right now.
std::string freePort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        return {};
    }
    ::close(fd);
    return std::to_string(ntohs(address.sin_port));
}

// Runs a shell command; its standard output, and its exit status in `status`.
std::string run(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return out;
    }
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    status = ::pclose(pipe);
    return out;
}

struct ProbedFrame {
    int width = 0, height = 0;
    bool key = false;
};

std::vector<ProbedFrame> probe(const std::filesystem::path& video) {
    int status = 0;
    const std::string out = run("ffprobe -v error -f hevc -select_streams v:0 -show_entries frame=width,height,key_frame"
                                " -of csv=p=0 '" + video.string() + "'",
                                status);
    EXPECT_EQ(status, 0) << out;
    std::vector<ProbedFrame> frames;
    const std::regex row(R"((\d+),(\d+),(\d+))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), row); it != std::sregex_iterator(); ++it) {
        // ffprobe lists key_frame first, then width and height.
        frames.push_back({std::stoi((*it)[2]), std::stoi((*it)[3]), (*it)[1] == "1"});
    }
    return frames;
}

// How far a decoded luma plane lies from the pattern's rows at the step that
// fits it best: the mean error per row and the share of rows off by more than 8.
struct PatternFit {
    double meanError = 1e9;
    double rowsOff = 1;
};

PatternFit fitPattern(const std::uint8_t* luma) {
    std::vector<double> rows(height);
    for (int i = 0; i < height; ++i) {
        long sum = 0;
        for (int x = 0; x < width; ++x) sum += luma[static_cast<std::size_t>(i) * width + x];
        rows[i] = static_cast<double>(sum) / width;
    }
    PatternFit best;
    // Steps move the rows by 4 levels; 50 steps bring the pattern back.
    for (int step = 0; step < 50; ++step) {
        double total = 0;
        int off = 0;
        for (int i = 0; i < height; ++i) {
            const double expected = (step * 4 + i / 8) % 200 + 16;
            const double error = std::abs(rows[i] - expected);
            total += error;
            if (error > 8) ++off;
        }
        if (total / height < best.meanError) best = {total / height, static_cast<double>(off) / height};
    }
    return best;
}

class TestPatternEndToEnd : public ::testing::TestWithParam<int> {};

TEST_P(TestPatternEndToEnd, TheClientDecodesThePatternTheHostSent) {
    const int dropPercent = GetParam();
    tessary_test::ScratchFolder folder;
    const auto home = folder.path() / "home";
    const auto store = (folder.path() / "store").string();
    const std::string port = freePort();
    ASSERT_FALSE(port.empty());
    const auto video = folder.path() / "video.hevc";

    HostProcess host({"--store-dir", store, "--test-pattern", "--port", port}, home);
    ASSERT_TRUE(host.waitForOutput("listening on UDP " + port, 20)) << host.output();

    std::string pairingOutput;
    const auto link = tessary_test::pairingLink(store, home, &pairingOutput);
    ASSERT_TRUE(link) << pairingOutput;

    const auto client = tessary_test::hostExecutable().parent_path() / "tessary-test-client";
    HostProcess scripted({"--host", "127.0.0.1", "--port", port, "--keys", (folder.path() / "keys").string(), "--link",
                          *link, "--size", "1280x720", "--fps", "60", "--seconds", std::to_string(clientSeconds),
                          "--drop", std::to_string(dropPercent), "--video-out", video.string()},
                         home, {}, client);
    ASSERT_EQ(scripted.wait(40), 0) << scripted.output();
    ASSERT_TRUE(host.waitForOutput("session stopped", 10)) << host.output();

    const std::string hostOutput = host.output();
    const std::string clientOutput = scripted.output();
    EXPECT_NE(hostOutput.find("streaming the test pattern (no display, no capture)"), std::string::npos);
    // The ways in arrive twice and count once (both copies may be lost when dropping).
    if (dropPercent == 0) {
        EXPECT_NE(clientOutput.find("message macWays x1"), std::string::npos) << clientOutput;
    }

    const ClientSeen seen = parseClient(clientOutput);
    ASSERT_GE(seen.frames, 1) << clientOutput;
    EXPECT_GE(seen.keyframes, 1);

    const auto frames = probe(video);
    // Every frame the client put together decodes, as one picture of the asked size.
    ASSERT_EQ(static_cast<long>(frames.size()), seen.frames) << clientOutput;
    EXPECT_TRUE(frames.front().key);
    for (const auto& frame : frames) {
        EXPECT_EQ(frame.width, width);
        EXPECT_EQ(frame.height, height);
    }

    // The host logs what it sent every 2 s; the client's bye comes a moment
    // after the last line, so it saw at least the logged frames and at most
    // what the host can send at 60 fps in the unlogged rest of the stream.
    const auto periods = framesLoggedAsSent(hostOutput);
    ASSERT_GE(periods.size(), 2u) << hostOutput;
    long logged = 0;
    for (long period : periods) logged += period;
    // The client ends on its half-second tick, up to half a second late.
    const long tail = static_cast<long>((clientSeconds - 2.0 * static_cast<double>(periods.size()) + 1.0) * 60) + 2;
    if (dropPercent == 0) {
        EXPECT_EQ(seen.lost, 0) << clientOutput;
        EXPECT_GE(seen.frames + 2, logged) << hostOutput << clientOutput;  // each line rounds half a frame
    } else {
        // Lost datagrams come back through resends: the frames still come whole.
        EXPECT_GT(seen.resent, 0) << clientOutput;
        // Frames the client saw nothing of before its first keyframe are not
        // counted as lost: a dropped handshake answer costs up to the half
        // second until the client asks again.
        EXPECT_GE(seen.frames + seen.lost + 60, logged) << hostOutput << clientOutput;
        EXPECT_NE(hostOutput.find("lost fragment(s) sent again"), std::string::npos) << hostOutput;
    }
    EXPECT_LE(seen.frames, logged + tail) << hostOutput << clientOutput;

    // The decoded pictures show the pattern's rows: the first, one in the
    // middle and the last. Every frame is decoded; only these are written.
    const std::vector<std::size_t> chosen = {0, frames.size() / 2, frames.size() - 1};
    int status = 0;
    const auto raw = folder.path() / "chosen.yuv";
    const std::string select = "select='eq(n\\," + std::to_string(chosen[0]) + ")+eq(n\\," +
                               std::to_string(chosen[1]) + ")+eq(n\\," + std::to_string(chosen[2]) + ")'";
    const std::string complaints = run("ffmpeg -v error -y -f hevc -i '" + video.string() + "' -vf \"" + select +
                                           "\" -fps_mode passthrough -f rawvideo -pix_fmt yuv420p '" + raw.string() +
                                           "' 2>&1",
                                       status);
    ASSERT_EQ(status, 0) << complaints;
    // No frame refers to a picture the client did not have.
    EXPECT_EQ(complaints, "");
    std::ifstream in(raw, std::ios::binary);
    const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 3 / 2;
    std::vector<std::uint8_t> picture(frameBytes);
    // A single frame is selected once even when the three indices meet.
    const std::size_t distinct = frames.size() >= 3 ? 3 : frames.size();
    for (std::size_t i = 0; i < distinct; ++i) {
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(picture.data()), static_cast<std::streamsize>(frameBytes)))
            << "picture " << i << " of the chosen ones is missing";
        const auto fit = fitPattern(picture.data());
        EXPECT_LT(fit.meanError, 3.0) << "chosen picture " << i;
        EXPECT_LT(fit.rowsOff, 0.05) << "chosen picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Drops, TestPatternEndToEnd, ::testing::Values(0, 10));

// A pairing link from `--pair --no-window` on the store of a running host.
std::string pairingLink(const std::string& store, const std::filesystem::path& home) {
    std::string said;
    const auto link = tessary_test::pairingLink(store, home, &said);
    EXPECT_TRUE(link) << said;
    return link.value_or("");
}

TEST(TestPatternTakeOver, TheDeviceWhoseMacIsTakenHearsByWhomAndTheNewcomerHearsTheWays) {
    tessary_test::ScratchFolder folder;
    const auto home = folder.path() / "home";
    const auto store = (folder.path() / "store").string();
    const std::string port = freePort();
    ASSERT_FALSE(port.empty());
    HostProcess host({"--store-dir", store, "--test-pattern", "--port", port}, home);
    ASSERT_TRUE(host.waitForOutput("listening on UDP " + port, 20)) << host.output();

    const auto client = tessary_test::hostExecutable().parent_path() / "tessary-test-client";
    auto scripted = [&](const std::string& name, const std::string& link, const std::string& seconds) {
        return std::make_unique<HostProcess>(
            std::vector<std::string>{"--host", "127.0.0.1", "--port", port, "--keys", (folder.path() / name).string(),
                                     "--link", link, "--name", name, "--seconds", seconds, "--size", "320x180"},
            home, std::map<std::string, std::string>{}, client);
    };
    const std::string firstLink = pairingLink(store, home);
    ASSERT_FALSE(firstLink.empty());
    // Far longer than the test: the phone ends when its session is replaced.
    auto phone = scripted("Phone", firstLink, "120");
    ASSERT_TRUE(phone->waitForOutput("admitted by", 20)) << phone->output();

    const std::string secondLink = pairingLink(store, home);
    ASSERT_FALSE(secondLink.empty());
    auto tablet = scripted("Tablet", secondLink, "1.5");
    ASSERT_EQ(tablet->wait(30), 0) << tablet->output();
    ASSERT_EQ(phone->wait(30), 0) << phone->output();

    EXPECT_NE(phone->output().find("the Mac is taken by \"Tablet\"\nthe session ended early: the session was "
                                   "replaced: the Mac is taken by \"Tablet\"\n"),
              std::string::npos)
        << phone->output();
    // Three copies of the notice, handled once.
    EXPECT_NE(phone->output().find("message takenOver x1"), std::string::npos) << phone->output();
    EXPECT_NE(tablet->output().find("message macWays x1"), std::string::npos) << tablet->output();
    EXPECT_TRUE(host.waitForOutput("\"Phone\" is told that \"Tablet\" takes the Mac", 5)) << host.output();
}

TEST(TestPatternHostStops, TheClientSaysTheHostWentAwayAndEnds) {
    tessary_test::ScratchFolder folder;
    const auto home = folder.path() / "home";
    const auto store = (folder.path() / "store").string();
    const std::string port = freePort();
    ASSERT_FALSE(port.empty());
    HostProcess host({"--store-dir", store, "--test-pattern", "--port", port}, home);
    ASSERT_TRUE(host.waitForOutput("listening on UDP " + port, 20)) << host.output();
    const std::string link = pairingLink(store, home);
    ASSERT_FALSE(link.empty());
    const auto client = tessary_test::hostExecutable().parent_path() / "tessary-test-client";
    HostProcess phone({"--host", "127.0.0.1", "--port", port, "--keys", (folder.path() / "keys").string(), "--link",
                       link, "--seconds", "120", "--size", "320x180"},
                      home, {}, client);
    ASSERT_TRUE(phone.waitForOutput("admitted by", 20)) << phone.output();
    host.sendSignal(SIGTERM);
    EXPECT_EQ(host.wait(20), 0) << host.output();
    // Long before its time limit, and without guessing at pairing.
    EXPECT_EQ(phone.wait(30), 1) << phone.output();
    EXPECT_NE(phone.output().find("the session ended early: the host stopped answering: it stopped or went away\n"),
              std::string::npos)
        << phone.output();
    EXPECT_EQ(phone.output().find("not paired"), std::string::npos) << phone.output();
}

}  // namespace
