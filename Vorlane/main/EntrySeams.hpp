#pragma once

// The places where the entry hands over to work that other parts of the host
// provide. Each has a stand-in in EntrySeams.cpp until its owner replaces it.

#include "Platform/Codec/Crypto.hpp"
#include "Platform/Store/Defaults.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Vorlane/Store/HostStore.hpp"
#include "Vorlane/main/CommandLine.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorlane {

// What the terminal server is made from.
struct TerminalServerContext {
    std::uint16_t port = 0;
    HostStore& store;
    platform::crypto::Key32 identity{};
    std::string hostName;
    platform::Dispatcher& dispatcher;  // MAIN runs the server, its timers and the agent
};

// The server the terminal mode keeps until the process ends.
class TerminalServer {
public:
    virtual ~TerminalServer() = default;
    virtual void start() = 0;
};

// The live state the commands of other parts may need.
struct CommandContext {
    const CommandLine& commandLine;
    HostStore* store = nullptr;                  // null before the store is open
    const platform::crypto::Key32* identity = nullptr;  // null before the key is loaded
    platform::Dispatcher* dispatcher = nullptr;  // null before the signals are routed
    std::string hostName;
    bool canCapture = false;
    // Runs MAIN until the process ends (for commands that wait on tasks);
    // empty before the signals are routed.
    std::function<void()> runMainLoop;
};

class HostServer;

namespace entrySeams {

// What the host's servers speak through (network, announcer, user defaults),
// kept for the life of the process; the app makes a new server from them
// after one could not listen.
class HostServerParts {
public:
    virtual ~HostServerParts() = default;
    // A new server, not started.
    virtual std::shared_ptr<HostServer> makeServer(const TerminalServerContext& context) = 0;
    virtual platform::Defaults& defaults() = 0;
};
std::unique_ptr<HostServerParts> makeHostServerParts(platform::Dispatcher& dispatcher);

// The host server for the terminal mode, not yet started; null while this build
// has none. Throws std::exception (its what() is logged) when it cannot listen.
std::shared_ptr<TerminalServer> makeTerminalServer(const TerminalServerContext& context);

// The virtual-display helper, given the arguments after "--display-helper";
// returns the process's exit status.
int runDisplayHelper(const std::vector<std::string>& arguments);

// A command whose work belongs to another part of the host ("--plan-check",
// "--selftest", ...); returns the exit status.
int runCommand(const std::string& command, const CommandContext& context);

// Readies the process for the host server before it starts any thread: the
// session bus its displays' desktops share (a private one when there is none)
// is named in the environment here, once, since other threads read it.
void prepareServerProcess();

// On the way out of a process that ends without tearing itself down: ends
// the private session bus and switches back on the displays' power saving
// this process switched off, so that nothing of it stays.
void giveBackOnTheWayOut();

// Whether the screen can be captured, and whether input may be injected; asked
// once at start, never prompting.
bool canCapture();
bool accessibilityTrusted();

}  // namespace entrySeams
}  // namespace vorlane
