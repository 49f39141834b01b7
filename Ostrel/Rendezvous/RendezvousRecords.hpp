#pragma once

// The three records a host and the client apps of one person leave for each
// other at a rendezvous place: who a device is and how it is reached, a
// client's request to be met by a host, and the host's answer. Plain values;
// their JSON is the whole content of a folder file and the one field of a
// cloud record. Decoding tests no validity or freshness.

#include "Ostrel/Json/Json.hpp"
#include "Ostrel/Reach/MacWays.hpp"
#include "Ostrel/Reach/OutsideEndpoint.hpp"
#include "Ostrel/Rendezvous/Uuid.hpp"
#include "Ostrel/Wire/Bytes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

struct DeviceRecord {
    static constexpr std::size_t keyLength = 32;
    static constexpr std::size_t maxNameCharacters = 64;
    static constexpr double onlineSeconds = 180;

    Bytes publicKey;
    std::string name;
    bool isHost = false;
    double lastSeen = 0;  // seconds since 1970
    std::vector<std::string> localAddresses;
    std::optional<OutsideEndpoint> outside;
    std::optional<OutsideEndpoint> outside6;
    std::optional<bool> outsideIsOpen;
    std::uint16_t port = 0;

    DeviceRecord() = default;
    DeviceRecord(Bytes publicKey, std::string name, bool isHost, double lastSeen,
                 std::vector<std::string> localAddresses, std::optional<OutsideEndpoint> outside, std::uint16_t port,
                 std::optional<OutsideEndpoint> outside6 = std::nullopt,
                 std::optional<bool> outsideIsOpen = std::nullopt)
        : publicKey(std::move(publicKey)),
          name(std::move(name)),
          isHost(isHost),
          lastSeen(lastSeen),
          localAddresses(std::move(localAddresses)),
          outside(std::move(outside)),
          outside6(std::move(outside6)),
          outsideIsOpen(outsideIsOpen),
          port(port) {}

    // "device-" and the print of the key.
    std::string recordName() const;
    MacWays ways() const;
    // A 32-byte key, a name of 1 to 64 characters, valid ways and a port.
    bool isValid() const;
    // A host seen less than 180 seconds before `now` (or later than it).
    bool isOnline(double now) const;

    static std::optional<DeviceRecord> fromJson(const Json::Value& value);
    Json::Value toJson() const;

    friend bool operator==(const DeviceRecord&, const DeviceRecord&) = default;
};

struct MeetRequest {
    static constexpr double freshSeconds = 60;

    Uuid id;
    Bytes clientKey;
    Bytes hostKey;
    OutsideEndpoint client;
    std::optional<OutsideEndpoint> client6;
    double created = 0;

    // "inbox-" and the print of the host's key.
    std::string recordName() const;
    // Made less than 60 seconds before or after `now`.
    bool isFresh(double now) const;

    static std::optional<MeetRequest> fromJson(const Json::Value& value);
    Json::Value toJson() const;

    friend bool operator==(const MeetRequest&, const MeetRequest&) = default;
};

struct MeetAnswer {
    Uuid id;
    std::optional<OutsideEndpoint> host;
    std::optional<OutsideEndpoint> host6;
    double created = 0;

    // "answer-" and the request's identity in upper case.
    std::string recordName() const;

    static std::optional<MeetAnswer> fromJson(const Json::Value& value);
    Json::Value toJson() const;

    friend bool operator==(const MeetAnswer&, const MeetAnswer&) = default;
};

namespace Rendezvous {

// The first 16 bytes of SHA-256 of the key, as 32 lower-case hex digits.
std::string print(ByteView key);

std::string deviceRecordName(ByteView publicKey);
std::string inboxName(ByteView hostKey);
std::string answerName(const Uuid& request);

}  // namespace Rendezvous

namespace Json {

// Bytes as standard base64 text.
struct Base64Bytes {
    Bytes bytes;
};
template <>
struct Codec<Base64Bytes> {
    static std::optional<Base64Bytes> read(const Value& value);
    static Value write(const Base64Bytes& value);
};

template <>
struct Codec<Uuid> {
    static std::optional<Uuid> read(const Value& value);
    static Value write(const Uuid& value);
};

// A date: whole-second UTC internet date-time text.
struct Date {
    double seconds = 0;
};
template <>
struct Codec<Date> {
    static std::optional<Date> read(const Value& value);
    static Value write(const Date& value);
};

}  // namespace Json
}  // namespace ostrel
