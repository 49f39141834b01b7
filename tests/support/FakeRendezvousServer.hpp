#pragma once

// The host server as the rendezvous agent sees it: settable ways and port,
// and every meeting asked for kept with its completion, for the test to
// answer.

#include "Vorlane/Rendezvous/RendezvousAgent.hpp"

#include <optional>
#include <vector>

namespace tessary_test {

class FakeRendezvousServer final : public vorlane::RendezvousAgent::Server {
public:
    struct Meeting {
        ostrel::OutsideEndpoint client;
        std::optional<ostrel::OutsideEndpoint> client6;
        vorlane::ServerReach::AfarCompletion completion;
    };

    ostrel::MacWays waysNow;
    std::optional<std::uint16_t> portNow = 47990;
    std::vector<Meeting> meetings;
    bool gone = false;

    bool isGone() const override { return gone; }

    ostrel::MacWays ways() override { return waysNow; }
    std::optional<std::uint16_t> port() override { return portNow; }
    void meetFromAfar(const ostrel::OutsideEndpoint& client, const std::optional<ostrel::OutsideEndpoint>& client6,
                      vorlane::ServerReach::AfarCompletion completion) override {
        meetings.push_back({client, client6, std::move(completion)});
    }
};

}  // namespace tessary_test
