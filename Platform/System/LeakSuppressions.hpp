#pragma once

namespace platform {

// Does nothing; a backend whose library keeps memory for the life of the
// process calls it, so that the leak checker of sanitizer builds is told of
// those libraries in every program that uses it.
void keepLeakSuppressions();

}  // namespace platform
