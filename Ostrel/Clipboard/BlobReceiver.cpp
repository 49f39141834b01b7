/*
 * Appends a chunk only where the data so far ends, and answers with the byte count held, whether
 * the chunk was taken or not.
 */
#include "Ostrel/Clipboard/BlobReceiver.hpp"

#include "Ostrel/Clipboard/Blob.hpp"

#include <algorithm>

namespace ostrel {

std::optional<BlobReceiver> BlobReceiver::make(std::uint16_t id, std::int64_t total) {
    if (total < 1 || total > static_cast<std::int64_t>(Blob::maxBytes)) return std::nullopt;
    BlobReceiver receiver(id, total);
    receiver.data_.reserve(static_cast<std::size_t>(std::min(total, maxReserve)));
    return receiver;
}

std::int64_t BlobReceiver::add(std::int64_t offset, ByteView payload) {
    const auto length = static_cast<std::int64_t>(payload.size());
    // With 1164 bytes held, a chunk at offset 2328 is left out and 1164 is returned again.
    if (offset == received() && length > 0 && received() + length <= total_) {
        data_.insert(data_.end(), payload.begin(), payload.end());
    }
    return received();
}

}  // namespace ostrel
