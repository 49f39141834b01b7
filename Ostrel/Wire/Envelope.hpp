#pragma once

#include "Ostrel/Wire/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ostrel {

// The outer form of every session datagram: one tag byte, then the body.
struct Envelope {
    enum class Kind : std::uint8_t {
        handshakeInit = 0xA1,      // Noise message 1
        handshakeResponse = 0xA2,  // Noise message 2
        transport = 0xA3,          // one sealed packet
    };

    // Tag byte, 8-byte counter and 16-byte tag: a 1175-byte packet fills a
    // 1200-byte datagram.
    static constexpr std::size_t transportOverhead = 25;

    Kind kind = Kind::transport;
    Bytes body;

    static Envelope handshakeInit(Bytes body) { return {Kind::handshakeInit, std::move(body)}; }
    static Envelope handshakeResponse(Bytes body) { return {Kind::handshakeResponse, std::move(body)}; }
    static Envelope transport(Bytes body) { return {Kind::transport, std::move(body)}; }

    Bytes encode() const;
    // Nothing for an empty datagram or an unknown first byte (a punch datagram,
    // a STUN answer); otherwise the kind and every remaining byte.
    static std::optional<Envelope> decode(ByteView datagram);
    // The body of a transport datagram, in place; nothing for any other.
    static std::optional<ByteView> transportBody(ByteView datagram) {
        if (datagram.empty() || datagram[0] != static_cast<std::uint8_t>(Kind::transport)) return std::nullopt;
        return datagram.subspan(1);
    }

    friend bool operator==(const Envelope&, const Envelope&) = default;
};

}  // namespace ostrel
