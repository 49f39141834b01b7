#include "Vorlane/Input/KeyboardLayout.hpp"

#include <string>

namespace vorlane::KeyboardLayout {

namespace {

constexpr std::uint16_t keyCodeCount = 128;

}  // namespace

std::optional<std::uint16_t> keyCode(std::string_view text, platform::KeyboardSource& source) {
    auto keymap = source.current();
    if (!keymap) return std::nullopt;
    const std::string wanted = platform::lowercased(text);
    for (std::uint16_t code = 0; code < keyCodeCount; ++code) {
        std::string keyText = keymap->text(code, false);
        if (keyText.empty()) continue;
        if (platform::lowercased(keyText) == wanted) return code;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> shiftedKeyCode(std::string_view text, platform::KeyboardSource& source) {
    auto keymap = source.current();
    if (!keymap || text.empty()) return std::nullopt;
    for (std::uint16_t code = 0; code < keyCodeCount; ++code) {
        if (keymap->text(code, true) == text) return code;
    }
    return std::nullopt;
}

std::vector<ostrel::KeyLabel> labels(platform::KeyboardSource& source) {
    auto keymap = source.current();
    if (!keymap) return {};
    std::vector<ostrel::KeyLabel> result;
    result.reserve(characterKeys.size());
    for (auto code : characterKeys) {
        result.push_back(ostrel::KeyLabel{code, keymap->text(code, false), keymap->text(code, true)});
    }
    return result;
}

}  // namespace vorlane::KeyboardLayout
