#include "Vorlane/Rendezvous/RendezvousStart.hpp"

#include "Ostrel/Rendezvous/CloudRendezvous.hpp"
#include "Ostrel/Text/Text.hpp"
#include "Vorlane/Server/HostServer.hpp"

#include <cstdio>

namespace vorlane {

std::shared_ptr<RendezvousAgent> startRendezvous(const std::optional<std::string>& folder,
                                                 std::function<std::shared_ptr<HostServer>()> currentServer,
                                                 HostStore& store, const platform::crypto::Key32& identity,
                                                 const std::string& hostName, platform::Dispatcher& dispatcher) {
    auto place = ostrel::Rendezvous::place(folder, ostrel::Rendezvous::builtWithICloud());
    if (!place || !currentServer) return nullptr;
    RendezvousAgent::Setup setup;
    setup.place = std::move(place);
    setup.store = &store;
    setup.identity = identity;
    setup.hostName = hostName;
    setup.server = RendezvousAgent::serverOf(std::move(currentServer));
    setup.dispatcher = &dispatcher;
    auto agent = RendezvousAgent::make(std::move(setup));
    dispatcher.main().post([agent] { agent->start(); });
    return agent;
}

std::string quotedForList(const std::string& text) {
    // The log's escaping covers the quotes too.
    std::string out(1, '"');
    out += ostrel::Text::escapedForLog(text);
    out += '"';
    return out;
}

namespace {

void print(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int runCloudCheck(bool prepareSchema) {
    if (!ostrel::Rendezvous::builtWithICloud()) {
        print("iCloud: this build is without it");
        return 1;
    }
    auto& place = *ostrel::CloudRendezvous::shared();
    if (prepareSchema) {
        try {
            place.prepareSchema();
        } catch (const std::exception& error) {
            print(std::string("iCloud: ") + error.what());
            return 1;
        }
        print("iCloud: the three kinds of record are known here");
    }
    try {
        const auto devices = place.devices();
        std::string list;
        for (const auto& [record, vouched] : devices) {
            if (!list.empty()) list += ", ";
            list += quotedForList((record.isHost ? "Mac " : "device ") + record.name);
        }
        print("iCloud: reached, " + std::to_string(devices.size()) + " device(s) there: [" + list + "]");
    } catch (const std::exception& error) {
        print(std::string("iCloud: ") + error.what());
        return 1;
    }
    return 0;
}

}  // namespace vorlane
