// The client's half of the rendezvous: this device's record, a meet request
// in the host's inbox, and the host's answer read back (and then removed).

#include "Vorlane/Reach/EchoQuestion.hpp"
#include "Ostrel/Rendezvous/CloudRendezvous.hpp"
#include "Ostrel/Rendezvous/FolderRendezvous.hpp"
#include "tests/client/ScriptedClient.hpp"

#include <arpa/inet.h>
#include <cstdlib>
#include <iostream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessary_client {
namespace {

// A new request goes in this often, so that one the host set aside before it
// had paired this device is followed by another it can take.
constexpr double askEvery = 3;
constexpr double meetingTimeout = 40;
constexpr double answerLookEvery = 0.5;
constexpr double echoTimeout = 3;

// TESSARY_ECHO_SERVICES, as the host reads it.
std::vector<ostrel::EchoService> echoServices() {
    const char* text = std::getenv("TESSARY_ECHO_SERVICES");
    return ostrel::parseEchoServices(text ? text : "").value_or(std::vector<ostrel::EchoService>{});
}

// A UDP port nobody holds now, for the questions and then the session.
std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

}  // namespace

void ScriptedClient::meetThroughRendezvous() {
    try {
        if (options_.rendezvousFolder) {
            place_ = std::make_shared<ostrel::FolderRendezvous>(*options_.rendezvousFolder);
        } else {
            const std::string connection = *options_.rendezvousDatabase;
            place_ = std::make_shared<ostrel::CloudRendezvous>(
                [connection] { return platform::makePostgresCloudDatabase(connection); });
        }
        if (!hostKnown_) {
            const double now = dispatcher_.clock().wallNow();
            std::vector<ostrel::DeviceRecord> hosts;
            for (const auto& [record, vouched] : place_->devices())
                if (record.isOnline(now)) hosts.push_back(record);
            if (hosts.size() != 1) {
                fail(hosts.empty() ? "no host is online at the rendezvous place"
                                   : "several hosts are online at the rendezvous place: pair with one first");
                return;
            }
            std::copy(hosts.front().publicKey.begin(), hosts.front().publicKey.end(), hostKey_.begin());
            hostKnown_ = true;
        }
    } catch (const std::exception& error) {
        fail(std::string("the rendezvous place failed: ") + error.what());
        return;
    }
    const auto services = echoServices();
    meetingPort_ = freePort();
    if (services.empty() || meetingPort_ == 0) {
        fail("no echo service to tell where this client is seen (TESSARY_ECHO_SERVICES)");
        return;
    }
    const vorlane::EchoQuestion::Context context{network_, dispatcher_.main(), nullptr};
    vorlane::EchoQuestion::ask(context, services, meetingPort_, false, echoTimeout,
                              [this](std::optional<ostrel::OutsideEndpoint> seen) {
                                  if (!seen) {
                                      fail("no echo service answered");
                                      return;
                                  }
                                  askToBeMet(*seen, meetingPort_);
                              });
}

void ScriptedClient::askToBeMet(const ostrel::OutsideEndpoint& seen, std::uint16_t localPort) {
    seenAt_ = seen;
    const double now = dispatcher_.clock().wallNow();
    try {
        place_->publish(ostrel::DeviceRecord(ostrel::Bytes(key_.publicKey.begin(), key_.publicKey.end()), options_.name,
                                             false, now, {}, std::nullopt, localPort));
    } catch (const std::exception& error) {
        fail(std::string("could not publish this device: ") + error.what());
        return;
    }
    std::cout << "published at the rendezvous place, seen at " << seen.address << ":" << seen.port << std::endl;
    meetingStartedAt_ = dispatcher_.clock().uptimeNow();
    lastAskedAt_ = -1e9;
    answerTicker_ = platform::Timer::start(dispatcher_.main(), 0, answerLookEvery, [this] { lookForAnswer(); });
}

void ScriptedClient::lookForAnswer() {
    if (done_) return;
    const double uptime = dispatcher_.clock().uptimeNow();
    if (uptime - meetingStartedAt_ > meetingTimeout) {
        answerTicker_->cancel();
        fail("the host did not answer the meet request");
        return;
    }
    try {
        for (const auto& id : asked_) {
            const auto answer = place_->answer(id);
            if (!answer) continue;
            place_->remove(*answer);
            const auto endpoint = answer->host ? answer->host : answer->host6;
            // A meeting refused by the host's limits; a later request may do.
            if (!endpoint) continue;
            const auto targets = network_.resolve(endpoint->address, endpoint->port);
            if (targets.empty()) {
                fail("the answer's endpoint does not read: " + endpoint->address);
                return;
            }
            answerTicker_->cancel();
            std::cout << "met through the rendezvous place at " << endpoint->address << ":" << endpoint->port
                      << std::endl;
            connectTo(targets.front(), meetingPort_);
            return;
        }
        if (uptime - lastAskedAt_ >= askEvery) {
            lastAskedAt_ = uptime;
            ostrel::MeetRequest request;
            request.id = ostrel::Uuid::random();
            request.clientKey.assign(key_.publicKey.begin(), key_.publicKey.end());
            request.hostKey.assign(hostKey_.begin(), hostKey_.end());
            request.client = seenAt_;
            request.created = dispatcher_.clock().wallNow();
            place_->post(request);
            asked_.push_back(request.id);
        }
    } catch (const std::exception& error) {
        // The place may come back; the time-out above ends the wait.
        std::cout << "the rendezvous place failed: " << error.what() << std::endl;
    }
}

}  // namespace tessary_client
