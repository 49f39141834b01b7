#pragma once

// Writing into a pipe whose reader may be gone.

#include <cstddef>

namespace platform {

// As ::write, but a reader that went away comes back as EPIPE, never as the
// signal that would end the process (the calling thread holds it back and
// takes it).
long writeToPipe(int fd, const void* data, std::size_t size);

}  // namespace platform
