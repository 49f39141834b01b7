// The session's message room (with the clipboard room behind it) driven by a
// client's packets read from bytes: every kind of session message arrives as
// message pieces, as a paired client would send them, besides menu requests
// and clipboard blob packets, with virtual time passing between them.
// Whatever arrives must not crash, read out of bounds or leak.
//
// Input: records of one operation byte and a 16-bit big-endian length; an
// even operation byte carries a packet of that many bytes, an odd one lets
// that many times 10 ms pass.
#include "tests/support/MessagesRoomHarness.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tessary_test::ScratchFolder folder;
    tessary_test::MessagesRoomHarness room(folder / "received");
    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::uint8_t operation = data[at];
        const std::size_t length = std::size_t{data[at + 1]} << 8 | data[at + 2];
        at += 3;
        if (operation % 2 == 1) {
            room.run(static_cast<double>(length % 1000) * 0.01);
            continue;
        }
        if (length > size - at) break;
        if (const auto packet = ostrel::Packet::decode(ostrel::ByteView(data + at, length))) room.receive(*packet);
        at += length;
    }
    room.run(5);
    return 0;
}
