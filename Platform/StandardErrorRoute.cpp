/*
 * Replaces stderr with a stream that cuts what is written into lines. Lines with a listed prefix
 * go to the sink, the others to the original stream.
 */
#include "Platform/StandardErrorRoute.hpp"

#include <mutex>
#include <stdexcept>

namespace platform {

struct StandardErrorRoute::State {
    std::vector<std::string> prefixes;
    Sink sink;
    std::FILE* original = nullptr;
    std::mutex lock;  // guards `pending`; lines come from any thread
    std::string pending;

    // Runs with the lock held, so the sink must not write to stderr itself: that would come back
    // to take and lock again.
    void hand(std::string_view line) {
        for (const auto& prefix : prefixes) {
            if (line.starts_with(prefix)) {
                sink(line);
                return;
            }
        }
        std::fwrite(line.data(), 1, line.size(), original);
        std::fputc('\n', original);
    }

    // Handles complete lines and keeps the rest: "ab\ncd" hands over "ab" and leaves "cd" pending
    // until its newline comes.
    void take(std::string_view bytes) {
        std::lock_guard guard(lock);
        pending.append(bytes);
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
            hand(std::string_view(pending).substr(start, end - start));
        pending.erase(0, start);
    }

    void finish() {
        std::lock_guard guard(lock);
        if (!pending.empty()) hand(pending);
        pending.clear();
    }
};

namespace {

// Reports all bytes as taken, as a smaller count would be a stream error.
ssize_t routedWrite(void* cookie, const char* data, size_t size) {
    static_cast<StandardErrorRoute::State*>(cookie)->take(std::string_view(data, size));
    return static_cast<ssize_t>(size);
}

}  // namespace

StandardErrorRoute::StandardErrorRoute(std::vector<std::string> prefixes, Sink sink)
    : state_(std::make_unique<State>()), original_(stderr) {
    state_->prefixes = std::move(prefixes);
    state_->sink = std::move(sink);
    state_->original = original_;
    cookie_io_functions_t functions{};
    functions.write = routedWrite;
    routed_ = ::fopencookie(state_.get(), "w", functions);
    if (!routed_) throw std::runtime_error("could not route standard error");
    // Unbuffered like standard error itself, so nothing waits for an exit.
    std::setvbuf(routed_, nullptr, _IONBF, 0);
    stderr = routed_;
}

// The stream closes while the state it writes to still exists; only then is a last line without a
// newline handed over.
StandardErrorRoute::~StandardErrorRoute() {
    stderr = original_;
    std::fclose(routed_);
    state_->finish();
}

}  // namespace platform
