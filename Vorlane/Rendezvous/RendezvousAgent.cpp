#include "Vorlane/Rendezvous/RendezvousAgent.hpp"

#include "Ostrel/Text/Text.hpp"
#include "Vorlane/Server/HostServer.hpp"
#include "Vorlane/Server/Log.hpp"

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <variant>

namespace vorlane {
namespace {

// The tick timer keeps its phase, but a tick may run a little late; a pass
// counts as due when at most half a tick is missing.
constexpr double slack = RendezvousAgent::tickSeconds / 2;

void requireMain(const platform::Executor& main) {
    if (!main.isCurrent()) {
        std::fputs("rendezvous agent called off MAIN\n", stderr);
        std::abort();
    }
}

std::string quotedName(const std::string& name) {
    std::string out = "\"";
    out += outsideText(name);
    out += '"';
    return out;
}

class HostServerLink final : public RendezvousAgent::Server {
public:
    explicit HostServerLink(std::function<std::shared_ptr<HostServer>()> current) : current_(std::move(current)) {}
    bool isGone() const override { return !current_(); }
    ostrel::MacWays ways() override {
        auto server = current_();
        return server ? server->ways() : ostrel::MacWays{};
    }
    std::optional<std::uint16_t> port() override {
        auto server = current_();
        return server ? server->port() : std::nullopt;
    }
    void meetFromAfar(const ostrel::OutsideEndpoint& client, const std::optional<ostrel::OutsideEndpoint>& client6,
                      ServerReach::AfarCompletion completion) override {
        if (auto server = current_()) server->meetFromAfar(client, client6, std::move(completion));
    }

private:
    std::function<std::shared_ptr<HostServer>()> current_;
};

}  // namespace

std::shared_ptr<RendezvousAgent::Server> RendezvousAgent::serverOf(
    std::function<std::shared_ptr<HostServer>()> currentServer) {
    return std::make_shared<HostServerLink>(std::move(currentServer));
}

std::shared_ptr<RendezvousAgent> RendezvousAgent::make(Setup setup) {
    if (!setup.place || !setup.store || !setup.dispatcher || !setup.server)
        throw std::invalid_argument("rendezvous agent setup");
    return std::shared_ptr<RendezvousAgent>(new RendezvousAgent(std::move(setup)));
}

RendezvousAgent::RendezvousAgent(Setup setup)
    : setup_(std::move(setup)), placeQueue_(setup_.dispatcher->queue(queueName)) {
    const auto key = platform::crypto::x25519PublicKey(setup_.identity);
    publicKey_.assign(key.begin(), key.end());
}

RendezvousAgent::~RendezvousAgent() {
    // The timer keeps itself alive until cancelled, ticking on for nobody.
    if (timer_) timer_->cancel();
}

ostrel::DeviceRecord RendezvousAgent::ownRecord(platform::ByteView publicKey, const std::string& hostName,
                                                const ostrel::MacWays& ways, std::uint16_t port, double now) {
    std::string name = ostrel::Text::prefixCharacters(ostrel::Text::removingControls(hostName),
                                                      ostrel::DeviceRecord::maxNameCharacters);
    if (name.empty()) name = "Mac";
    std::vector<std::string> local;
    for (const auto& address : ways.localAddresses)
        if (local.size() < ostrel::MacWays::maxAddresses && ostrel::MacWays::isAcceptable(address))
            local.push_back(address);
    auto usable = [](const std::optional<ostrel::OutsideEndpoint>& endpoint, bool six) {
        if (!endpoint) return endpoint;
        ostrel::MacWays alone;
        (six ? alone.outside6 : alone.outside) = endpoint;
        return alone.isValid() ? endpoint : std::nullopt;
    };
    return ostrel::DeviceRecord(platform::Bytes(publicKey.begin(), publicKey.end()), name, true, now, local,
                                usable(ways.outside, false), port, usable(ways.outside6, true), ways.outsideIsOpen);
}

void RendezvousAgent::start() {
    requireMain(main());
    log(std::string("rendezvous: on (") + (setup_.place->isFolder() ? "a folder, for checks" : "iCloud") + ")");
    tick();
    std::weak_ptr<RendezvousAgent> weak = weak_from_this();
    timer_ = platform::Timer::start(main(), tickSeconds, tickSeconds, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
}

void RendezvousAgent::tick() {
    requireMain(main());
    ++ticks_;
    if (busy_ || callsOut_->load() > 0) return;
    busy_ = true;
    const double now = uptimeNow();
    Next finish = [this] { endPass(); };
    Next inbox = [this, finish] { lookInInbox(finish); };
    // By elapsed time, so that a pass skipped while the place was slow does
    // not push the record past the window in which it counts as online.
    if (!lastPublished_ || now - *lastPublished_ >= publishEvery - slack) {
        lastPublished_ = now;
        lastPaired_ = now;
        sayHere(inbox);
    } else if (!lastPaired_ || now - *lastPaired_ >= pairEvery - slack) {
        lastPaired_ = now;
        takeAccountDevices(inbox);
    } else {
        inbox();
    }
}

void RendezvousAgent::endPass() { busy_ = false; }

template <typename Result, typename Work, typename Done>
void RendezvousAgent::call(Work work, Done done) {
    // Touched on MAIN only: whichever of the answer and the deadline comes
    // first settles the call.
    auto settled = std::make_shared<bool>(false);
    std::weak_ptr<RendezvousAgent> weak = weak_from_this();
    auto deadline = main().postAfter(callDeadline, [weak, settled] {
        if (*settled) return;
        *settled = true;
        auto self = weak.lock();
        if (!self) return;
        self->reached_ = false;
        log("rendezvous: the place did not answer within " + std::to_string(static_cast<int>(callDeadline)) +
            " seconds; this pass is given up");
        self->endPass();
    });
    platform::Executor& main = this->main();
    callsOut_->fetch_add(1);
    placeQueue_.post([place = setup_.place, work = std::move(work), done = std::move(done), weak, settled, deadline,
                      &main, callsOut = callsOut_]() mutable {
        Outcome<Result> outcome;
        try {
            outcome.value = work(*place);
        } catch (const std::exception& error) {
            outcome.error = error.what();
        }
        callsOut->fetch_sub(1);
        main.post([outcome = std::move(outcome), done = std::move(done), weak, settled, deadline]() mutable {
            if (*settled) return;
            *settled = true;
            deadline->cancel();
            if (auto self = weak.lock()) done(*self, std::move(outcome));
        });
    });
}

void RendezvousAgent::sayHere(Next next) {
    const auto& server = setup_.server;
    if (server->isGone()) {
        next();
        return;
    }
    const auto record =
        ownRecord(publicKey_, setup_.hostName, server->ways(), server->port().value_or(defaultPort), wallNow());
    if (!record.isValid()) {
        log("rendezvous: this Mac's record is not valid; it is not published");
        next();
        return;
    }
    call<std::monostate>(
        [record](ostrel::RendezvousPlace& place) {
            place.publish(record);
            return std::monostate{};
        },
        [next](RendezvousAgent& self, Outcome<std::monostate> outcome) {
            if (!outcome.value) {
                self.reached_ = false;
                log("rendezvous: could not reach it just now (" + outsideText(outcome.error) + ")");
                next();
                return;
            }
            if (!self.reached_) {
                self.reached_ = true;
                log("rendezvous: this Mac is there, as " + quotedName(self.setup_.hostName));
            }
            self.takeAccountDevices(next);
        });
}

void RendezvousAgent::takeAccountDevices(Next next) {
    call<std::vector<ostrel::Found<ostrel::DeviceRecord>>>(
        [](ostrel::RendezvousPlace& place) { return place.devices(); },
        [next](RendezvousAgent& self, Outcome<std::vector<ostrel::Found<ostrel::DeviceRecord>>> outcome) {
            HostStore& store = *self.setup_.store;
            for (const auto& [record, vouched] :
                 outcome.value.value_or(std::vector<ostrel::Found<ostrel::DeviceRecord>>{})) {
                if (record.isHost || store.isTrusted(record.publicKey)) continue;
                // A folder that others can write to proves nothing about who
                // left a record there.
                if (!vouched) {
                    if (self.leftAside_.insert(ostrel::Rendezvous::print(record.publicKey)).second)
                        log("rendezvous: " + quotedName(record.name) +
                            " was left aside: its file or the folder can be changed by others than this user");
                    continue;
                }
                try {
                    store.trust(record.name, record.publicKey);
                    log("rendezvous: " + quotedName(record.name) + " is on the same account: paired (key " +
                        HostStore::fingerprint(record.publicKey) + ")");
                } catch (const std::exception& error) {
                    log("rendezvous: " + quotedName(record.name) + " could not be kept as paired (" + error.what() +
                        ")");
                }
            }
            next();
        });
}

void RendezvousAgent::lookInInbox(Next next) {
    call<std::optional<ostrel::Found<ostrel::MeetRequest>>>(
        [key = publicKey_](ostrel::RendezvousPlace& place) { return place.inbox(key); },
        [next](RendezvousAgent& self, Outcome<std::optional<ostrel::Found<ostrel::MeetRequest>>> outcome) {
            if (!outcome.value || !*outcome.value) {
                next();
                return;
            }
            const auto& [request, vouched] = **outcome.value;
            if (self.lastRequest_ == request.id) {
                next();
                return;
            }
            self.lastRequest_ = request.id;
            if (!vouched) {
                log("rendezvous: a request was left aside (its file or the folder can be changed by others than this "
                    "user)");
            } else if (request.hostKey != self.publicKey_ ||
                       !(std::abs(request.created - self.wallNow()) < freshSeconds) ||
                       !self.setup_.store->isTrusted(request.clientKey)) {
                log("rendezvous: a request was left aside (old, or from a device that is not this account's)");
            } else {
                log("rendezvous: a device of this account asks to be met over the internet");
                self.accept(request);
            }
            next();
        });
}

void RendezvousAgent::accept(const ostrel::MeetRequest& request) {
    if (setup_.server->isGone()) return;
    setup_.server->meetFromAfar(
        request.client, request.client6,
        [place = setup_.place, &queue = placeQueue_, &clock = setup_.dispatcher->clock(), request](
            std::optional<ostrel::OutsideEndpoint> mine, std::optional<ostrel::OutsideEndpoint> mine6) {
            const ostrel::MeetAnswer answer{request.id, std::move(mine), std::move(mine6), clock.wallNow()};
            // Nothing is reported: a client that gets no answer gives up by itself.
            queue.post([place, answer, request] {
                try {
                    place->post(answer);
                    place->remove(request);
                } catch (const std::exception&) {
                }
            });
        });
}

}  // namespace vorlane
