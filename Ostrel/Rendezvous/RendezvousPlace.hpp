#pragma once

// Where a person's devices leave their rendezvous records for each other: the
// private cloud database of the account, or a folder. The operations block
// and throw on failure (std::exception, its what() a sentence for the log);
// callers run them off their main thread. Places write no log lines.

#include "Ostrel/Rendezvous/RendezvousRecords.hpp"
#include "Ostrel/Wire/Bytes.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// A record as a place found it, with whether the place vouches that it was
// left by a device of the same person (the account's own database does;
// a folder only for files that nobody else could have written).
template <typename Record>
struct Found {
    Record record;
    bool vouched = true;
};

class RendezvousPlace {
public:
    virtual ~RendezvousPlace() = default;

    // How the host names the place in its start line.
    virtual bool isFolder() const = 0;

    virtual void publish(const DeviceRecord& record) = 0;
    // The valid device records, hosts and clients alike.
    virtual std::vector<Found<DeviceRecord>> devices() = 0;
    // A newer request for the same host replaces an older one.
    virtual void post(const MeetRequest& request) = 0;
    virtual std::optional<Found<MeetRequest>> inbox(ByteView hostKey) = 0;
    virtual void post(const MeetAnswer& answer) = 0;
    virtual std::optional<MeetAnswer> answer(const Uuid& request) = 0;

    // Records that have served: the host removes a request it answered (only
    // while the inbox still holds that one), a client an answer it read.
    virtual void remove(const MeetRequest& request) = 0;
    virtual void remove(const MeetAnswer& answer) = 0;
};

namespace Rendezvous {

// The cloud place can be used: the user's database is set
// (TESSARY_CLOUD_DATABASE).
bool builtWithICloud();

// A folder text that is not empty gives a folder place there; else the one
// shared cloud place when `iCloud`; else none.
std::shared_ptr<RendezvousPlace> place(const std::optional<std::string>& folder, bool iCloud);

}  // namespace Rendezvous
}  // namespace ostrel
