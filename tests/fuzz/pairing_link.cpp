// Pairing links come from typed, pasted or scanned text: reading must never crash,
// and an offer read from any text must write a link that reads back the same.
#include "Ostrel/Pairing/PairingOffer.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto offer = ostrel::PairingOffer::fromString(text);
    if (!offer) return 0;
    const auto link = offer->string();
    if (!link || ostrel::PairingOffer::fromString(*link) != offer) __builtin_trap();
    return 0;
}
