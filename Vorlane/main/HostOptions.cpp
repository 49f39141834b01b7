#include "Vorlane/main/HostOptions.hpp"

namespace vorlane {
namespace {

std::optional<std::int64_t> positive(const std::optional<std::string>& text) {
    auto value = readInteger<std::int64_t>(text);
    if (value && *value > 0) return value;
    return std::nullopt;
}

std::optional<EchoServiceAddress> echoServiceFrom(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto colon = text->rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string_view portText = std::string_view(*text).substr(colon + 1);
    if (portText.empty()) return std::nullopt;
    const auto port = readInteger<std::uint16_t>(portText);
    if (!port) return std::nullopt;
    return EchoServiceAddress{text->substr(0, colon), *port};
}

}  // namespace

HostOptionValues HostOptionValues::read(const CommandLine& commandLine) {
    HostOptionValues values;
    values.testPattern = commandLine.has("--test-pattern");
    values.limitKbps = positive(commandLine.valueAfter("--limit-kbps"));
    if (auto queue = positive(commandLine.valueAfter("--limit-queue-ms"))) values.limitQueueMilliseconds = *queue;
    values.maxKbps = positive(commandLine.valueAfter("--max-kbps"));
    values.maxPixelRate = positive(commandLine.valueAfter("--max-pixel-rate")).value_or(streamLimits::defaultMaxPixelRate);
    values.clipboardName = commandLine.valueAfter("--clipboard-name");
    values.echoService = echoServiceFrom(commandLine.valueAfter("--echo-service"));
    values.rendezvousFolder = commandLine.valueAfter("--rendezvous-folder");
    values.waysChecking = values.echoService.has_value();
    values.natpmpGateway = commandLine.valueAfter("--natpmp-gateway");
    values.testIPv6 = commandLine.valueAfter("--test-ipv6");
    values.forceRouterPort = commandLine.has("--open-router-port");
    return values;
}

void HostOptions::apply(const HostOptionValues& values) {
    testPattern = values.testPattern;
    limitKbps = values.limitKbps;
    limitQueueMilliseconds = values.limitQueueMilliseconds;
    maxKbps = values.maxKbps;
    maxPixelRate = values.maxPixelRate;
    clipboardName = values.clipboardName;
    echoService = values.echoService;
    rendezvousFolder = values.rendezvousFolder;
    natpmpGateway = values.natpmpGateway;
    testIPv6 = values.testIPv6;
    forceRouterPort = values.forceRouterPort;
    waysChecking = values.waysChecking;
}

std::uint16_t portFrom(const CommandLine& commandLine) {
    return readInteger<std::uint16_t>(commandLine.valueAfter("--port")).value_or(defaultPort);
}

std::optional<TestSize> readTestSize(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto x = rest.find('x');
        const std::string_view piece = rest.substr(0, x);
        if (!piece.empty()) pieces.push_back(piece);
        if (x == std::string_view::npos) break;
        rest.remove_prefix(x + 1);
    }
    if (pieces.size() != 2) return std::nullopt;
    const auto width = readInteger<std::int64_t>(pieces[0]);
    const auto height = readInteger<std::int64_t>(pieces[1]);
    if (!width || !height) return std::nullopt;
    return TestSize{*width, *height};
}

TestSize testSizeFrom(const CommandLine& commandLine, TestSize defaults) {
    const auto text = commandLine.valueAfter("--size");
    if (!text) return defaults;
    return readTestSize(*text).value_or(defaults);
}

std::int64_t testFpsFrom(const CommandLine& commandLine) {
    return readInteger<std::int64_t>(commandLine.valueAfter("--fps")).value_or(120);
}

std::uint32_t delayFrom(const CommandLine& commandLine) {
    return readInteger<std::uint32_t>(commandLine.valueAfter("--delay")).value_or(0);
}

namespace {

using Refusal = std::optional<std::string_view>;

Refusal refusesPort(std::string_view value) {
    if (readInteger<std::uint16_t>(value)) return std::nullopt;
    return "not a port number";
}
Refusal refusesPositive(std::string_view value) {
    if (positive(std::string(value))) return std::nullopt;
    return "not a whole number above 0";
}
Refusal refusesEchoService(std::string_view value) {
    if (echoServiceFrom(std::string(value))) return std::nullopt;
    return "not HOST:PORT";
}
Refusal refusesSize(std::string_view value) {
    if (readTestSize(value)) return std::nullopt;
    return "not WIDTHxHEIGHT";
}
Refusal refusesInteger(std::string_view value) {
    if (readInteger<std::int64_t>(value)) return std::nullopt;
    return "not a whole number";
}
Refusal refusesDelay(std::string_view value) {
    if (readInteger<std::uint32_t>(value)) return std::nullopt;
    return "not a number of seconds from 0 to 4294967295";
}

const std::vector<OptionSwitch> options{
    {"--store-dir", true, nullptr, {}},
    {"--port", true, refusesPort, {}},
    {"--test-pattern", false, nullptr, {}},
    {"--limit-kbps", true, refusesPositive, {}},
    {"--limit-queue-ms", true, refusesPositive, {}},
    {"--max-kbps", true, refusesPositive, {}},
    {"--max-pixel-rate", true, refusesPositive, {}},
    {"--clipboard-name", true, nullptr, {}},
    {"--echo-service", true, refusesEchoService, {}},
    {"--rendezvous-folder", true, nullptr, {}},
    {"--natpmp-gateway", true, nullptr, {}},
    {"--test-ipv6", true, nullptr, {}},
    {"--open-router-port", false, nullptr, {}},
    {"--no-window", false, nullptr, {"--pair"}},
    {"--delay", true, refusesDelay, {"--menus"}},
    {"--size", true, refusesSize, {"--throughput", "--selftest"}},
    {"--fps", true, refusesInteger, {"--throughput", "--selftest"}},
    {"--low-latency-rc", false, nullptr, {"--throughput"}},
};

}  // namespace

std::span<const OptionSwitch> optionSwitches() { return options; }

}  // namespace vorlane
