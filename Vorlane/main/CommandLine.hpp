#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vorlane {

// The process's arguments, program path first. Switches are exact,
// case-sensitive words; only the first occurrence of a switch counts.
class CommandLine {
public:
    explicit CommandLine(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}
    CommandLine(int argc, char** argv) : arguments_(argv, argv + argc) {}

    const std::vector<std::string>& arguments() const { return arguments_; }

    // The program as it was started (a path, or a name found on PATH), for
    // texts that tell the user what to run.
    std::string program() const { return arguments_.empty() ? std::string("tessary-host") : arguments_.front(); }

    bool has(std::string_view word) const {
        for (const auto& argument : arguments_)
            if (argument == word) return true;
        return false;
    }

    // The element after the first occurrence of the switch, whatever it is (also
    // a word starting with "--"); nothing when the switch is absent or last.
    std::optional<std::string> valueAfter(std::string_view word) const {
        for (std::size_t i = 0; i < arguments_.size(); ++i) {
            if (arguments_[i] != word) continue;
            if (i + 1 < arguments_.size()) return arguments_[i + 1];
            return std::nullopt;
        }
        return std::nullopt;
    }

    // The command that pairs a new device with this host, for the user to
    // paste into a shell: the program and the store folder as they were given.
    std::string pairCommand() const;

private:
    std::vector<std::string> arguments_;
};

// The word as a POSIX shell reads it back: unchanged when it holds only
// characters a shell leaves alone, else in single quotes.
inline std::string shellWord(std::string_view word) {
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_-./:=@%+,").find(c) != std::string_view::npos;
    };
    bool quote = word.empty();
    for (char c : word) quote = quote || !plain(c);
    if (!quote) return std::string(word);
    std::string text = "'";
    for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

inline std::string CommandLine::pairCommand() const {
    std::string command = shellWord(program());
    if (const auto store = valueAfter("--store-dir")) command += " --store-dir " + shellWord(*store);
    return command + " --pair";
}

// A whole decimal number of the type's width: an optional "+" or "-", then
// digits, nothing else. Text that does not read or does not fit gives nothing.
template <typename T>
std::optional<T> readInteger(std::string_view text) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) {
        if (magnitude == 0) return T{0};
        if constexpr (std::is_unsigned_v<T>) {
            return std::nullopt;
        } else {
            const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1;
            if (magnitude > limit) return std::nullopt;
            return static_cast<T>(-static_cast<std::int64_t>(magnitude - 1) - 1);
        }
    }
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(magnitude);
}

template <typename T>
std::optional<T> readInteger(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return readInteger<T>(std::string_view(*text));
}

}  // namespace vorlane
