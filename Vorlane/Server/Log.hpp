#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vorlane {

// The host's one logging function: "[HH:mm:ss.SSS] text" on standard output and,
// when the entry opened one, in the log file. Safe from any thread; lines never
// interleave.
void log(std::string_view text);

// The same line on standard error alone: for the display helper, whose
// standard output carries its line protocol and whose standard error is the
// host's.
void logToStandardError(std::string_view text);

// Text from outside (a device name, a client's note) as it may go into a log
// line: its control characters are escaped, so a peer cannot end the line or
// forge another one.
std::string outsideText(std::string_view text);

// The log file the entry opened (the app's "host.log"), or null for standard
// output alone. The entry owns the file; it sets this once at start.
void setLogFile(std::FILE* file);

}  // namespace vorlane
