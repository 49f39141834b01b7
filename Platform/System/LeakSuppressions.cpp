#include "Platform/System/LeakSuppressions.hpp"

namespace platform {

void keepLeakSuppressions() {}

}  // namespace platform

// x265 3.5 keeps about 0.2 MB per opened encoder past x265_encoder_close
// (buffers its frame filter makes on opening, whether or not the filter is
// used), besides cost tables it makes once for the process; the leak checker
// of sanitizer builds is told so, and only about allocations inside the
// library. fontconfig (under the app's windows) likewise keeps its
// configuration for the life of the process, and
// so does the accessibility bus library with a few strings of its signal
// handlers (their stacks end in GLib's allocator, which nothing else of the
// host uses).
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libx265.so\nleak:libfontconfig.so\nleak:libatspi.so\nleak:libglib-2.0.so\n";
}
