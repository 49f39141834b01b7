#pragma once

#include "TessaryMicrophone/PlugInInterface.hpp"

#include <mutex>
#include <vector>

namespace tessary_microphone::testing {

// The audio server's side of the interface, keeping every property change the
// driver reports.
class RecordingHost : public HostInterface {
public:
    struct Change {
        ObjectID objectID;
        std::vector<PropertyAddress> addresses;
    };

    RecordingHost() : HostInterface{&RecordingHost::propertiesChanged} {}
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    HostRef ref() const { return this; }

    std::vector<Change> changes() const {
        std::lock_guard lock(mutex_);
        return changes_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        changes_.clear();
    }

private:
    static Status propertiesChanged(HostRef host, ObjectID objectID, std::uint32_t count,
                                    const PropertyAddress* addresses) {
        const auto* self = static_cast<const RecordingHost*>(host);
        std::lock_guard lock(self->mutex_);
        self->changes_.push_back(Change{objectID, std::vector<PropertyAddress>(addresses, addresses + count)});
        return kAudioHardwareNoError;
    }

    mutable std::mutex mutex_;
    mutable std::vector<Change> changes_;
};

} // namespace tessary_microphone::testing
