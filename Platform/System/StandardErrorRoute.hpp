#pragma once

// Some libraries write their messages straight to standard error with no way to
// hand them to the caller (x265 prints "x265 [error]: ..." through the C
// stream). While a route lives, whole lines written through that stream and
// beginning with one of its prefixes go to its sink instead; every other line
// reaches standard error as before. Writes to the descriptor itself (the
// sanitizers' reports) are not touched.

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class StandardErrorRoute {
public:
    using Sink = std::function<void(std::string_view line)>;  // the line without its newline

    // Install before other threads write to standard error; one route at a time.
    StandardErrorRoute(std::vector<std::string> prefixes, Sink sink);
    // Hands on a line that was not ended and puts the stream back.
    ~StandardErrorRoute();
    StandardErrorRoute(const StandardErrorRoute&) = delete;
    StandardErrorRoute& operator=(const StandardErrorRoute&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
    std::FILE* original_ = nullptr;
    std::FILE* routed_ = nullptr;
};

// The prefix of x265's own lines.
inline constexpr const char* x265MessagePrefix = "x265 [";

}  // namespace platform
