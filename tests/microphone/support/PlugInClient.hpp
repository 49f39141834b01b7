#pragma once

// Talks to a loaded driver through its interface table, as an audio server
// does: made by the factory, reached through the driver interface, initialised
// with a host, and asked for properties.

#include "TessaryMicrophone/PlugInInterface.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tessary_microphone::testing {

struct PropertyAnswer {
    Status status = kAudioHardwareNoError;
    std::uint32_t size = 0;
    std::vector<std::uint8_t> bytes; // the first `size` bytes of the buffer

    template <typename T>
    T as() const {
        T value{};
        std::memcpy(&value, bytes.data(), std::min(sizeof(T), bytes.size()));
        return value;
    }
    std::vector<ObjectID> ids() const;
    std::string text() const; // the string a StringRef answer points at
};

class PlugInClient {
public:
    // Creates the driver with `factory`, asks for the driver interface and
    // initialises it with `host`. Empty when any step fails.
    static std::optional<PlugInClient> open(FactoryFunction factory, HostRef host);

    DriverRef ref() const { return ref_; }
    const DriverInterface& table() const { return **ref_; }

    PropertyAnswer get(ObjectID objectID, PropertySelector selector,
                       PropertyScope scope = kAudioObjectPropertyScopeGlobal, std::uint32_t bufferSize = 256,
                       const void* qualifier = nullptr, std::uint32_t qualifierSize = 0) const;
    // The size the driver reports in size mode, with its status.
    PropertyAnswer size(ObjectID objectID, PropertySelector selector,
                        PropertyScope scope = kAudioObjectPropertyScopeGlobal) const;

    std::vector<ObjectID> ids(ObjectID objectID, PropertySelector selector,
                              PropertyScope scope = kAudioObjectPropertyScopeGlobal) const;
    std::uint32_t u32(ObjectID objectID, PropertySelector selector,
                      PropertyScope scope = kAudioObjectPropertyScopeGlobal) const;
    std::string text(ObjectID objectID, PropertySelector selector) const;
    ObjectID deviceForUID(const std::string& uid) const;

    template <typename T>
    Status set(ObjectID objectID, PropertySelector selector, const T& value,
               std::uint32_t size = sizeof(T)) const {
        const PropertyAddress address{selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
        return table().SetPropertyData(ref_, objectID, 0, &address, 0, nullptr, size, &value);
    }

private:
    explicit PlugInClient(DriverRef ref) : ref_(ref) {}
    DriverRef ref_;
};

} // namespace tessary_microphone::testing
