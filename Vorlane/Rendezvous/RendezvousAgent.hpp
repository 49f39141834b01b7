#pragma once

// Keeps this host findable at the rendezvous place and answers the meet
// requests of the person's other devices. Every two seconds a pass runs on
// MAIN: every minute it publishes the host's device record (and pairs right
// after), every ten seconds it pairs the client devices the place vouches
// for, and each pass reads the host's inbox; a fresh request from a paired
// device has the server punch toward it and gets an answer with the host's
// endpoints. The place's calls run on their own queue with a deadline, so a
// place that hangs ends the pass instead of stopping the agent.

#include "Ostrel/Reach/MacWays.hpp"
#include "Ostrel/Rendezvous/RendezvousPlace.hpp"
#include "Platform/Codec/Crypto.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Vorlane/Reach/ServerReach.hpp"
#include "Vorlane/Store/HostStore.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace vorlane {

class HostServer;

class RendezvousAgent : public std::enable_shared_from_this<RendezvousAgent> {
public:
    static constexpr double tickSeconds = 2;
    static constexpr double publishEvery = 60;
    static constexpr double pairEvery = 10;
    static constexpr double freshSeconds = 60;
    // A place call that has not returned by then ends its pass.
    static constexpr double callDeadline = 30;
    static constexpr std::uint16_t defaultPort = 7810;
    static constexpr const char* queueName = "tessary.rendezvous";

    // What the agent uses of the host server; the host's link holds the
    // server weakly, so the agent never keeps it alive.
    class Server {
    public:
        virtual ~Server() = default;
        virtual bool isGone() const = 0;
        virtual ostrel::MacWays ways() = 0;
        // The listener's port; none while it has none.
        virtual std::optional<std::uint16_t> port() = 0;
        virtual void meetFromAfar(const ostrel::OutsideEndpoint& client,
                                  const std::optional<ostrel::OutsideEndpoint>& client6,
                                  ServerReach::AfarCompletion completion) = 0;
    };

    // The host server seen through that interface.
    static std::shared_ptr<Server> serverOf(std::function<std::shared_ptr<HostServer>()> currentServer);

    struct Setup {
        std::shared_ptr<ostrel::RendezvousPlace> place;
        HostStore* store = nullptr;
        platform::crypto::Key32 identity{};
        std::string hostName;
        std::shared_ptr<Server> server;
        platform::Dispatcher* dispatcher = nullptr;
    };

    static std::shared_ptr<RendezvousAgent> make(Setup setup);
    // Ends the ticks; a place call still out finds no agent and is dropped.
    ~RendezvousAgent();
    RendezvousAgent(const RendezvousAgent&) = delete;
    RendezvousAgent& operator=(const RendezvousAgent&) = delete;

    // MAIN only, once: logs, runs the first pass at once, starts the ticks.
    void start();

    std::int64_t ticks() const { return ticks_; }
    bool busy() const { return busy_; }

    // The host's own record as it would be published now: the name cut to
    // the record's limit and only the endpoints a record may carry.
    static ostrel::DeviceRecord ownRecord(platform::ByteView publicKey, const std::string& hostName,
                                          const ostrel::MacWays& ways, std::uint16_t port, double now);

private:
    explicit RendezvousAgent(Setup setup);

    using Next = std::function<void()>;
    template <typename Result>
    struct Outcome {
        std::optional<Result> value;
        std::string error;
    };

    void tick();
    void sayHere(Next next);
    void takeAccountDevices(Next next);
    void lookInInbox(Next next);
    void accept(const ostrel::MeetRequest& request);
    void endPass();
    // Runs `work` on the place's queue; `done` gets its outcome on MAIN
    // unless the deadline passed first, which ends the pass.
    template <typename Result, typename Work, typename Done>
    void call(Work work, Done done);

    platform::Executor& main() const { return setup_.dispatcher->main(); }
    double wallNow() const { return setup_.dispatcher->clock().wallNow(); }
    double uptimeNow() const { return setup_.dispatcher->clock().uptimeNow(); }

    Setup setup_;
    platform::Bytes publicKey_;
    platform::Executor& placeQueue_;
    std::shared_ptr<platform::Timer> timer_;
    std::int64_t ticks_ = 0;
    std::optional<ostrel::Uuid> lastRequest_;
    bool busy_ = false;
    bool reached_ = false;
    // Place calls posted and not yet returned, counted on the place's queue:
    // a call that outlived its pass holds the next passes back, so that they
    // do not pile up behind it.
    std::shared_ptr<std::atomic<int>> callsOut_ = std::make_shared<std::atomic<int>>(0);
    std::optional<double> lastPublished_;  // uptime of the last publication pass
    std::optional<double> lastPaired_;
    // Devices already reported as left aside, by key print.
    std::set<std::string> leftAside_;
};

}  // namespace vorlane
