#pragma once

#include "Platform/Codec/Crypto.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Vorlane/Rendezvous/RendezvousAgent.hpp"
#include "Vorlane/Store/HostStore.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vorlane {

// The host's rendezvous agent, made once the server exists when a place is
// chosen (the folder given, else the user's cloud database when one is set)
// and started on MAIN; null without a place. The caller keeps it for the run.
// The agent reaches the server through `currentServer` (the app's server may
// be made again), which gives null while there is none.
std::shared_ptr<RendezvousAgent> startRendezvous(const std::optional<std::string>& folder,
                                                 std::function<std::shared_ptr<HostServer>()> currentServer,
                                                 HostStore& store, const platform::crypto::Key32& identity,
                                                 const std::string& hostName, platform::Dispatcher& dispatcher);

// "--cloud-check" (with "schema" anywhere: prepare the schema first): tells
// what the cloud database holds. 0 when it answered, 1 after any failure or
// when no cloud database is set.
int runCloudCheck(bool prepareSchema);

// A device's name as the check lists it: in double quotes, with quotes,
// backslashes and non-printing characters escaped.
std::string quotedForList(const std::string& text);

}  // namespace vorlane
