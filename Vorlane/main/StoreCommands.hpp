#pragma once

#include "Vorlane/Store/HostStore.hpp"

#include <string>
#include <string_view>

namespace vorlane {

// One line on standard output.
void printLine(std::string_view text);

inline constexpr const char* usageLine =
    "usage: Vorlane [--port N] [--pair] [--devices] [--forget-devices] [--selftest [--size WxH] [--fps N]] "
    "[--test-pattern] [--request-permission] [--request-accessibility]";

// The commands that need only the store; each returns the exit status.
namespace storeCommands {

int cancelPairing(HostStore& store);
int listDevices(const HostStore& store);
int forgetDevices(HostStore& store);

// "  name  (key fp, added date)" for "--devices", the name escaped as the
// log escapes it; the date in the user's locale and time zone.
std::string deviceLine(const TrustedDevice& device);

}  // namespace storeCommands
}  // namespace vorlane
