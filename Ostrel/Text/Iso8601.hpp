#pragma once

#include <optional>
#include <string>
#include <string_view>

// Dates as the store files and the rendezvous records write them: whole seconds in UTC, "2026-12-31T08:34:34Z".
namespace ostrel::iso8601 {

// Seconds since 1970, cut to the whole second below.
std::string format(double secondsSince1970);

// Reads "YYYY-MM-DDTHH:MM:SS" followed by "Z" or an offset "+hh:mm" / "-hh:mm";
// anything else (fractions, blanks, a date out of range) gives nothing.
std::optional<double> parse(std::string_view text);

}  // namespace ostrel::iso8601
