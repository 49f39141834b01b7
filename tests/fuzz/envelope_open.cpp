// Datagrams through the envelope and the receiver, mixed with packets sealed
// under counters the input picks, so the replay window sees real, authentic
// traffic in any order. Input: a series of operations.
//   odd byte, length, bytes           a raw datagram off the wire
//   even byte, 8-byte counter, length, bytes   a packet sealed under that counter
#include "Ostrel/Security/SecureReceiver.hpp"
#include "Ostrel/Security/SecureSender.hpp"
#include "Ostrel/Wire/ByteReader.hpp"
#include "Ostrel/Wire/Envelope.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    platform::crypto::Key32 key{};
    key.fill(0x5C);
    SecureReceiver receiver(key);
    ByteReader input(ByteView(data, size));

    while (auto op = input.u8()) {
        std::optional<std::uint64_t> sealedCounter;
        Bytes packet;
        Bytes datagram;
        if (*op & 1) {
            const auto length = input.u8();
            if (!length) break;
            auto bytes = input.bytes(std::min<std::size_t>(*length, input.remaining()));
            datagram = std::move(*bytes);
        } else {
            const auto counter = input.u64();
            const auto length = input.u8();
            if (!counter || !length) break;
            packet = *input.bytes(std::min<std::size_t>(*length, input.remaining()));
            SecureSender sender(key, *counter);
            const auto body = sender.seal(packet);
            check(body.has_value() == (*counter != std::numeric_limits<std::uint64_t>::max()));
            if (!body) continue;
            check(body->size() == packet.size() + SecureReceiver::minimumBodyLength);
            sealedCounter = *counter;
            datagram = Envelope::transport(*body).encode();
        }

        const auto envelope = Envelope::decode(datagram);
        if (!envelope) {
            check(datagram.empty() || (datagram[0] != 0xA1 && datagram[0] != 0xA2 && datagram[0] != 0xA3));
            continue;
        }
        check(envelope->encode() == datagram);
        if (envelope->kind != Envelope::Kind::transport) continue;

        const ReplayWindow before = receiver.window();
        const std::uint64_t acceptedBefore = receiver.acceptedCount();
        const auto opened = receiver.open(envelope->body);
        if (opened) {
            check(receiver.acceptedCount() == acceptedBefore + 1);
            if (sealedCounter) check(*opened == packet);
        } else {
            check(receiver.window() == before);
            check(receiver.acceptedCount() == acceptedBefore);
            // An authentic packet is refused only as a replay or as too old.
            if (sealedCounter) check(!before.mayAccept(*sealedCounter));
        }
        if (sealedCounter && opened) check(!receiver.window().mayAccept(*sealedCounter));
    }
    return 0;
}
