#pragma once

#include "Ostrel/Json/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// Announces a picture or copied files; the peer fetches the contents as a blob
// whose id is the offer's.
struct ClipboardOffer {
    enum class Kind : std::uint8_t { image, files };

    // What a reader of the offer message accepts.
    static constexpr std::size_t maxMessageBytes = 8000;  // the whole message, tag included
    static constexpr std::int64_t maxAnnouncedBytes = 100'000'000;
    static constexpr std::size_t maxNames = 20;
    static constexpr std::size_t maxNameCharacters = 120;

    std::uint16_t id = 0;
    Kind kind = Kind::image;
    std::int64_t bytes = 0;          // the announced size of the contents
    std::vector<std::string> names;  // to show the user; may be empty

    static std::optional<ClipboardOffer> fromJson(const Json::Value& value);
    Json::Value toJson() const;

    friend bool operator==(const ClipboardOffer&, const ClipboardOffer&) = default;
};

}  // namespace ostrel
