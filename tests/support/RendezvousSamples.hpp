#pragma once

// Records for rendezvous tests: keys filled with one byte, devices with a
// usable local address, and requests seen from a public address.

#include "Ostrel/Rendezvous/RendezvousRecords.hpp"

#include <string>

namespace tessary_test {

inline constexpr double sampleNow = 1'800'000'000;

inline ostrel::Bytes sampleKey(std::uint8_t fill, std::size_t length = 32) { return ostrel::Bytes(length, fill); }

inline ostrel::DeviceRecord sampleDevice(std::uint8_t fill, bool isHost, std::string name = "Device") {
    return ostrel::DeviceRecord(sampleKey(fill), std::move(name), isHost, sampleNow, {"192.168.1.20"}, std::nullopt,
                                7810);
}

inline ostrel::MeetRequest sampleRequest(ostrel::Bytes clientKey, ostrel::Bytes hostKey, double created = sampleNow) {
    ostrel::MeetRequest made;
    made.id = ostrel::Uuid::random();
    made.clientKey = std::move(clientKey);
    made.hostKey = std::move(hostKey);
    made.client = ostrel::OutsideEndpoint("198.51.100.7", 50000);
    made.created = created;
    return made;
}

}  // namespace tessary_test
