#pragma once

#include "Vorlane/Server/StreamLimits.hpp"
#include "Vorlane/main/CommandLine.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

struct EchoServiceAddress {
    std::string host;  // as given: may be empty or a bracketed IPv6 address
    std::uint16_t port = 0;

    bool operator==(const EchoServiceAddress&) const = default;
};

// The debug and test settings the command line gives, read once at start.
struct HostOptionValues {
    bool testPattern = false;
    std::optional<std::int64_t> limitKbps;
    std::int64_t limitQueueMilliseconds = 800;
    std::optional<std::int64_t> maxKbps;
    std::int64_t maxPixelRate = streamLimits::defaultMaxPixelRate;
    std::optional<std::string> clipboardName;
    std::optional<EchoServiceAddress> echoService;
    std::optional<std::string> rendezvousFolder;
    std::optional<std::string> natpmpGateway;
    std::optional<std::string> testIPv6;
    // For the router port mapper: map whatever the user default says.
    bool forceRouterPort = false;
    // For the ways in: a merely well-formed outside endpoint counts as valid
    // (set whenever an echo service was given).
    bool waysChecking = false;

    static HostOptionValues read(const CommandLine& commandLine);
};

// The settings in force for the process; the entry sets them once before the
// server or the app starts, and nothing changes them afterwards.
struct HostOptions {
    static inline bool testPattern = false;
    static inline std::optional<std::int64_t> limitKbps;
    static inline std::int64_t limitQueueMilliseconds = 800;
    static inline std::optional<std::int64_t> maxKbps;
    static inline std::int64_t maxPixelRate = streamLimits::defaultMaxPixelRate;
    static inline std::optional<std::string> clipboardName;
    static inline std::optional<EchoServiceAddress> echoService;
    static inline std::optional<std::string> rendezvousFolder;
    static inline std::optional<std::string> natpmpGateway;
    static inline std::optional<std::string> testIPv6;
    static inline bool forceRouterPort = false;
    static inline bool waysChecking = false;

    static void apply(const HostOptionValues& values);
};

inline constexpr std::uint16_t defaultPort = 7810;

// The value after "--port" as an unsigned 16-bit number, else 7810.
std::uint16_t portFrom(const CommandLine& commandLine);

struct TestSize {
    std::int64_t width = 0;
    std::int64_t height = 0;

    bool operator==(const TestSize&) const = default;
};

// The value of "--size" as "WxH", nothing when it does not read.
std::optional<TestSize> readTestSize(std::string_view text);

// "--size WxH": split at every "x", empty pieces dropped; exactly two signed
// integers, else the defaults together.
TestSize testSizeFrom(const CommandLine& commandLine, TestSize defaults);
// "--fps N" as a signed integer, else 120.
std::int64_t testFpsFrom(const CommandLine& commandLine);
// "--delay N" in seconds, 0 to 4294967295; anything else counts as 0.
std::uint32_t delayFrom(const CommandLine& commandLine);

// A switch other than the commands, as the host reads it. Every word the host
// reads is listed here or among the commands (EntryRoute), so that the words
// it does not read can be told to the user.
struct OptionSwitch {
    std::string_view word;
    bool takesValue = false;
    // Why a value does not count; nothing when it reads. Null: any value counts.
    std::optional<std::string_view> (*refuses)(std::string_view value) = nullptr;
    // The commands it belongs to; empty when it stands on its own.
    std::vector<std::string_view> goesWith;
};

std::span<const OptionSwitch> optionSwitches();

}  // namespace vorlane
