#pragma once

// The two devices of the virtual audio device, as the host reaches them.

namespace vorlane::soundDevices {

inline constexpr const char* microphoneUID = "TessaryMicrophone_UID";
inline constexpr const char* speakersUID = "TessarySpeakers_UID";
inline constexpr const char* microphoneName = "Tessary Microphone";
inline constexpr const char* speakersName = "Tessary Speakers";
// Apps record the microphone from this source: the microphone's monitor
// remapped into a source of its own.
inline constexpr const char* microphoneSourceName = "TessaryMicrophone_UID.source";

}  // namespace vorlane::soundDevices
