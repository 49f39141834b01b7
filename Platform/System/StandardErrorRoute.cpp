#include "Platform/System/StandardErrorRoute.hpp"

#include <mutex>
#include <stdexcept>

namespace platform {

struct StandardErrorRoute::State {
    std::vector<std::string> prefixes;
    Sink sink;
    std::FILE* original = nullptr;
    std::mutex lock;  // guards `pending`; lines come from any thread
    std::string pending;  // the start of a line that may be routed
    bool passing = false;  // the rest of a line that goes through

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

    // A line no prefix can begin goes through as it comes, so that nothing
    // another library writes waits for its line to end.
    bool mayBeRouted(std::string_view start) const {
        for (const auto& prefix : prefixes)
            if (start.starts_with(prefix) || std::string_view(prefix).starts_with(start)) return true;
        return false;
    }

    void take(std::string_view bytes) {
        std::lock_guard guard(lock);
        while (!bytes.empty()) {
            const auto end = bytes.find('\n');
            const std::string_view piece = bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 1);
            bytes.remove_prefix(piece.size());
            if (passing) {
                std::fwrite(piece.data(), 1, piece.size(), original);
                passing = piece.back() != '\n';
                continue;
            }
            pending.append(piece);
            if (pending.back() == '\n') {
                pending.pop_back();
                hand(pending);
                pending.clear();
            } else if (!mayBeRouted(pending)) {
                std::fwrite(pending.data(), 1, pending.size(), original);
                pending.clear();
                passing = true;
            }
        }
    }

    void finish() {
        std::lock_guard guard(lock);
        if (!pending.empty()) hand(pending);
        pending.clear();
    }
};

namespace {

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

StandardErrorRoute::~StandardErrorRoute() {
    stderr = original_;
    std::fclose(routed_);
    state_->finish();
}

}  // namespace platform
