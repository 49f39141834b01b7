#pragma once

// The objects' properties: what each object answers, and the few that can be set.

#include "TessaryMicrophone/PlugInInterface.hpp"

#include <cstdint>

namespace tessary_microphone {

namespace Get {

inline constexpr ObjectID device[] = {kObjectIDMicrophoneDevice, kObjectIDSpeakersDevice};

// Answers one property of one object. Without `outData` it only stores the
// value's size in `outSize`; with it, it also stores the value, checking
// `bufferSize`. Lists store as many whole entries as fit and never fail for size.
Status property(ObjectID objectID, const PropertyAddress& address, std::uint32_t qualifierSize,
                const void* qualifier, std::uint32_t bufferSize, std::uint32_t* outSize, void* outData);

} // namespace Get

namespace ReturnStreams {
inline constexpr ObjectID both[] = {kObjectIDMicrophoneInputStream, kObjectIDMicrophoneOutputStream};
inline constexpr ObjectID speakers[] = {kObjectIDSpeakersOutputStream};
} // namespace ReturnStreams

namespace Settable {

// Whether the property can be set; the property must exist.
bool isSettable(ObjectID objectID, const PropertyAddress& address);

// Sets a property that exists; see the driver table's SetPropertyData.
Status set(ObjectID objectID, const PropertyAddress& address, std::uint32_t dataSize, const void* data);

} // namespace Settable

// The one format all three streams have.
extern const StreamBasicDescription kTheFormat;

} // namespace tessary_microphone
