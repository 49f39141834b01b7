#include "tests/microphone/support/PlugInClient.hpp"

namespace tessary_microphone::testing {

std::vector<ObjectID> PropertyAnswer::ids() const {
    std::vector<ObjectID> out(size / sizeof(ObjectID));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(ObjectID));
    return out;
}

std::string PropertyAnswer::text() const {
    const auto string = as<StringRef>();
    if (status != kAudioHardwareNoError || string == nullptr) return {};
    return std::string(string->bytes, string->length);
}

std::optional<PlugInClient> PlugInClient::open(FactoryFunction factory, HostRef host) {
    void* base = factory(nullptr, &kAudioServerPlugInTypeUUID);
    if (base == nullptr) return std::nullopt;
    const auto* unknown = static_cast<DriverRef>(base);
    void* driver = nullptr;
    if ((*unknown)->QueryInterface(base, kAudioServerPlugInDriverInterfaceUUID, &driver) != kAudioHardwareNoError ||
        driver == nullptr)
        return std::nullopt;
    const auto ref = static_cast<DriverRef>(driver);
    if ((*ref)->Initialize(ref, host) != kAudioHardwareNoError) return std::nullopt;
    return PlugInClient(ref);
}

PropertyAnswer PlugInClient::get(ObjectID objectID, PropertySelector selector, PropertyScope scope,
                                 std::uint32_t bufferSize, const void* qualifier, std::uint32_t qualifierSize) const {
    const PropertyAddress address{selector, scope, kAudioObjectPropertyElementMain};
    PropertyAnswer answer;
    // One spare byte past the buffer catches a driver that writes beyond it.
    std::vector<std::uint8_t> buffer(bufferSize + 1, 0xA5);
    answer.status = table().GetPropertyData(ref_, objectID, 0, &address, qualifierSize, qualifier, bufferSize,
                                            &answer.size, buffer.data());
    if (buffer[bufferSize] != 0xA5) answer.status = Status(fourCC("OVER"));
    if (answer.status == kAudioHardwareNoError)
        answer.bytes.assign(buffer.begin(), buffer.begin() + std::min(answer.size, bufferSize));
    return answer;
}

PropertyAnswer PlugInClient::size(ObjectID objectID, PropertySelector selector, PropertyScope scope) const {
    const PropertyAddress address{selector, scope, kAudioObjectPropertyElementMain};
    PropertyAnswer answer;
    answer.status = table().GetPropertyDataSize(ref_, objectID, 0, &address, 0, nullptr, &answer.size);
    return answer;
}

std::vector<ObjectID> PlugInClient::ids(ObjectID objectID, PropertySelector selector, PropertyScope scope) const {
    return get(objectID, selector, scope).ids();
}

std::uint32_t PlugInClient::u32(ObjectID objectID, PropertySelector selector, PropertyScope scope) const {
    return get(objectID, selector, scope).as<std::uint32_t>();
}

std::string PlugInClient::text(ObjectID objectID, PropertySelector selector) const {
    return get(objectID, selector).text();
}

ObjectID PlugInClient::deviceForUID(const std::string& uid) const {
    const PlugInString string{uid.data(), uid.size()};
    const StringRef ref = &string;
    return get(kObjectIDPlugIn, kAudioPlugInPropertyTranslateUIDToDevice, kAudioObjectPropertyScopeGlobal, 4, &ref,
               sizeof ref)
        .as<ObjectID>();
}

} // namespace tessary_microphone::testing
