/*
 * Blocks SIGPIPE in the calling thread alone, writes once, consumes the signal that a broken pipe
 * leaves pending, then restores the caller's mask.
 */
#include "Platform/System/Pipes.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace platform {

long writeToPipe(int fd, const void* data, std::size_t size) {
    sigset_t pipeSet, previous;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
    const ssize_t n = ::write(fd, data, size);
    const int writeErrno = errno;
    if (n < 0 && writeErrno == EPIPE) {
        // Take the pending SIGPIPE so it never fires once unblocked.
        const timespec zero{0, 0};
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The calls since the write may have changed errno, which Process::write() reads after a
    // negative result.
    errno = writeErrno;
    return n;
}

}  // namespace platform
