#pragma once

// The host server's reach: how its own UDP port is seen from the internet, the
// ways in it tells its clients, and meetings halfway with a client that is
// away, by punching from the listener's own port toward the client's outside
// endpoint. Everything runs on MAIN, like the rest of the server; the server
// supplies what it owns through the setup.

#include "Vorlane/Reach/EchoQuestion.hpp"
#include "Ostrel/Reach/InterfaceNames.hpp"
#include "Ostrel/Reach/MacWays.hpp"
#include "Ostrel/Reach/OutsideEndpoint.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Network/Interfaces.hpp"
#include "Platform/Network/Network.hpp"
#include "Vorlane/Reach/PortMapper.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlane {

struct ServerReachSetup {
    platform::Network* network = nullptr;
    platform::Dispatcher* dispatcher = nullptr;
    // The listener's port; none until it is ready.
    std::function<std::optional<std::uint16_t>()> listenerPort;
    // The server's running first-display session, as an opaque handle; null
    // when none runs.
    std::function<std::shared_ptr<void>()> currentSession;
    // The connection of that session; null when none runs.
    std::function<std::shared_ptr<platform::Connection>()> sessionConnection;
    // Sends the session a directAnswer with this endpoint (or none), 3 times.
    std::function<void(const std::shared_ptr<void>& session, const std::optional<ostrel::OutsideEndpoint>&)>
        sendDirectAnswer;
    // Attaches the server's receive handler to a punch connection (started on
    // MAIN), so what arrives on it is handled like the listener's own.
    std::function<void(const std::shared_ptr<platform::Connection>&)> attachReceive;
    // Where the punch connections and their targets are kept, when the server
    // keeps them itself (its handshake reads and empties them); else here.
    std::vector<std::shared_ptr<platform::Connection>>* punchLinks = nullptr;
    std::vector<std::string>* punchTargets = nullptr;
    // The server's port mapper, or null.
    std::function<std::shared_ptr<PortMapper>()> portMapper;
    // The echo services asked; "--echo-service" or TESSARY_ECHO_SERVICES or
    // the public ones by default.
    std::vector<ostrel::EchoService> echoServices;
    // "--echo-service" is set: meetings waive their tests of whether an
    // address is of the internet.
    bool echoServiceOption = false;
    // "--test-ipv6": this text stands for the Mac's IPv6 address.
    std::optional<std::string> testIPv6;
    // The interfaces as they are now, and the Mac's network host name.
    std::function<std::vector<platform::InterfaceAddress>()> interfaces;
    std::function<std::string()> networkHostName;
    ostrel::InterfaceNames interfaceNames;
};

class ServerReach : public std::enable_shared_from_this<ServerReach> {
public:
    static constexpr double outsideQuestionEvery = 900;
    static constexpr double echoTimeout = 2.5;
    static constexpr double meetingEvery = 3;
    static constexpr int punchCount = 15;
    static constexpr double punchSpacing = 0.2;
    static constexpr double punchCheckAfter = 12;

    // Unset members of the setup get the live system's defaults.
    static std::shared_ptr<ServerReach> make(ServerReachSetup setup);
    ServerReach(const ServerReach&) = delete;
    ServerReach& operator=(const ServerReach&) = delete;

    void learnOutside();
    ostrel::MacWays ways() const;
    // The client's outside endpoint, offered by `session` in a directOffer.
    void meet(const ostrel::OutsideEndpoint& client, const std::shared_ptr<void>& session);
    using AfarCompletion =
        std::function<void(std::optional<ostrel::OutsideEndpoint> mine, std::optional<ostrel::OutsideEndpoint> mine6)>;
    void meetFromAfar(const ostrel::OutsideEndpoint& client, const std::optional<ostrel::OutsideEndpoint>& client6,
                      AfarCompletion completion);

    const std::optional<ostrel::OutsideEndpoint>& outside() const { return outside_; }
    // The punch connections, and index for index the address each aims at.
    const std::vector<std::shared_ptr<platform::Connection>>& punchLinks() const { return *links_; }
    const std::vector<std::string>& punchTargets() const { return *targets_; }
    // When a client came in over a punched path; true when `connection` is one
    // of the punch links (both lists are then emptied).
    bool adoptPunched(const std::shared_ptr<platform::Connection>& connection);

private:
    explicit ServerReach(ServerReachSetup setup);
    double now() const;
    platform::Executor& main() const;
    std::optional<ostrel::OutsideEndpoint> outside6() const;
    void askEcho(std::uint16_t port, std::function<void(std::optional<ostrel::OutsideEndpoint>)> answer);
    void punch(const ostrel::OutsideEndpoint& target, std::uint16_t localPort);
    void checkPunch(const std::shared_ptr<platform::Connection>& link);

    ServerReachSetup setup_;
    std::optional<ostrel::OutsideEndpoint> outside_;
    double lastOutsideQuestion_ = -1e300;
    double lastPunch_ = -1e300;
    std::vector<std::shared_ptr<platform::Connection>> ownLinks_;
    std::vector<std::string> ownTargets_;
    std::vector<std::shared_ptr<platform::Connection>>* links_;
    std::vector<std::string>* targets_;
};

}  // namespace vorlane
