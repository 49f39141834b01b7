#pragma once

#include "Ostrel/Security/ReplayWindow.hpp"
#include "Ostrel/Wire/Bytes.hpp"
#include "Platform/Codec/Crypto.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ostrel {

// Opens the packets of the other direction and refuses replays. Used from one
// queue; holds no lock.
class SecureReceiver {
public:
    // Counter and tag: the shortest body that can open (to an empty packet).
    static constexpr std::size_t minimumBodyLength = 8 + platform::crypto::tagLength;

    explicit SecureReceiver(const platform::crypto::Key32& key) : key_(key) {}

    // The packet, or nothing for a short, old, repeated or forged body; a refused
    // body changes no state.
    std::optional<Bytes> open(ByteView body);
    // The same into the front of `out` (at least the body's size less
    // `minimumBodyLength`): the packet's length, or nothing as above or when
    // `out` is short.
    std::optional<std::size_t> openInto(ByteView body, std::span<std::uint8_t> out);

    std::uint64_t acceptedCount() const { return acceptedCount_; }
    std::optional<std::uint64_t> highestCounter() const {
        if (!window_.sawAny()) return std::nullopt;
        return window_.highest();
    }
    const ReplayWindow& window() const { return window_; }

private:
    const platform::crypto::Key32 key_;
    ReplayWindow window_;
    std::uint64_t acceptedCount_ = 0;
};

}  // namespace ostrel
