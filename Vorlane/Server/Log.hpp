#pragma once

#include <cstdio>
#include <string_view>

namespace vorlane {

// The host's one logging function: "[HH:mm:ss.SSS] text" on standard output and,
// when the entry opened one, in the log file. Safe from any thread; lines never
// interleave.
void log(std::string_view text);

// The log file the entry opened (the app's "host.log"), or null for standard
// output alone. The entry owns the file; it sets this once at start.
void setLogFile(std::FILE* file);

}  // namespace vorlane
