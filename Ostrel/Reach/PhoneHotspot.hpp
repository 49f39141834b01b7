#pragma once

// Whether this device is a guest on a phone's Personal Hotspot, and whether the
// build offers the path that leads through the phone.

#include "Ostrel/Wire/Bytes.hpp"
#include "Platform/Desktop/AppInfo.hpp"
#include "Platform/Network/Interfaces.hpp"

#include <optional>
#include <span>

namespace ostrel::PhoneHotspot {

// The phone's own address inside its hotspot network.
inline constexpr const char* phoneAddress = "172.20.10.1";

// 172.20.10.2 to 172.20.10.14: the addresses a hotspot gives its guests.
bool isGuestAddress(ByteView address);

// Some up interface has a guest address.
bool isGuest(std::span<const platform::InterfaceAddress> interfaces);
bool isGuest();

// The switch "TessaryRelay": a boolean gives itself, a text is true when its
// upper-case form is "YES", anything else (missing too) false.
bool relayIsOfferedBy(const std::optional<platform::appInfo::Value>& value);
// Worked out once on first use from the information list; settable afterwards.
bool relayIsOffered();
void setRelayIsOffered(bool offered);

}  // namespace ostrel::PhoneHotspot
