#include "Ostrel/Rendezvous/RendezvousRecords.hpp"

#include "Ostrel/Text/Iso8601.hpp"
#include "Ostrel/Text/Text.hpp"
#include "Platform/Codec/Crypto.hpp"

#include <cmath>

namespace ostrel {

namespace Json {

std::optional<Base64Bytes> Codec<Base64Bytes>::read(const Value& value) {
    if (!value.is_string()) return std::nullopt;
    auto bytes = platform::crypto::base64Decode(value.get_ref<const std::string&>());
    if (!bytes) return std::nullopt;
    return Base64Bytes{std::move(*bytes)};
}
Value Codec<Base64Bytes>::write(const Base64Bytes& value) { return platform::crypto::base64Encode(value.bytes); }

std::optional<Uuid> Codec<Uuid>::read(const Value& value) {
    if (!value.is_string()) return std::nullopt;
    return Uuid::fromText(value.get_ref<const std::string&>());
}
Value Codec<Uuid>::write(const Uuid& value) { return value.text(); }

std::optional<Date> Codec<Date>::read(const Value& value) {
    if (!value.is_string()) return std::nullopt;
    const auto seconds = iso8601::parse(value.get_ref<const std::string&>());
    if (!seconds) return std::nullopt;
    return Date{*seconds};
}
Value Codec<Date>::write(const Date& value) { return iso8601::format(value.seconds); }

}  // namespace Json

namespace Rendezvous {

std::string print(ByteView key) {
    const auto digest = platform::crypto::sha256(key);
    return Text::lowerHex(ByteView(digest).first(16));
}

std::string deviceRecordName(ByteView publicKey) { return "device-" + print(publicKey); }
std::string inboxName(ByteView hostKey) { return "inbox-" + print(hostKey); }
std::string answerName(const Uuid& request) { return "answer-" + request.text(); }

}  // namespace Rendezvous

std::string DeviceRecord::recordName() const { return Rendezvous::deviceRecordName(publicKey); }

MacWays DeviceRecord::ways() const { return MacWays{localAddresses, outside, outside6, outsideIsOpen}; }

bool DeviceRecord::isValid() const {
    if (publicKey.size() != keyLength) return false;
    const std::size_t characters = Text::characterCount(name);
    if (characters == 0 || characters > maxNameCharacters) return false;
    return ways().isValid() && port != 0;
}

bool DeviceRecord::isOnline(double now) const { return isHost && now - lastSeen < onlineSeconds; }

std::optional<DeviceRecord> DeviceRecord::fromJson(const Json::Value& value) {
    Json::ObjectReader r(value);
    DeviceRecord record;
    record.publicKey = r.required<Json::Base64Bytes>("publicKey").bytes;
    record.name = r.required<std::string>("name");
    record.isHost = r.required<bool>("isHost");
    record.lastSeen = r.required<Json::Date>("lastSeen").seconds;
    record.localAddresses = r.required<std::vector<std::string>>("localAddresses");
    record.outside = r.optional<OutsideEndpoint>("outside");
    record.outside6 = r.optional<OutsideEndpoint>("outside6");
    record.outsideIsOpen = r.optional<bool>("outsideIsOpen");
    record.port = r.required<std::uint16_t>("port");
    if (!r.ok()) return std::nullopt;
    return record;
}

Json::Value DeviceRecord::toJson() const {
    return Json::ObjectWriter()
        .put("publicKey", Json::Base64Bytes{publicKey})
        .put("name", name)
        .put("isHost", isHost)
        .put("lastSeen", Json::Date{lastSeen})
        .put("localAddresses", localAddresses)
        .put("outside", outside)
        .put("outside6", outside6)
        .put("outsideIsOpen", outsideIsOpen)
        .put("port", port)
        .take();
}

std::string MeetRequest::recordName() const { return Rendezvous::inboxName(hostKey); }

bool MeetRequest::isFresh(double now) const { return std::abs(now - created) < freshSeconds; }

std::optional<MeetRequest> MeetRequest::fromJson(const Json::Value& value) {
    Json::ObjectReader r(value);
    MeetRequest request;
    request.id = r.required<Uuid>("id");
    request.clientKey = r.required<Json::Base64Bytes>("clientKey").bytes;
    request.hostKey = r.required<Json::Base64Bytes>("hostKey").bytes;
    request.client = r.required<OutsideEndpoint>("client");
    request.client6 = r.optional<OutsideEndpoint>("client6");
    request.created = r.required<Json::Date>("created").seconds;
    if (!r.ok()) return std::nullopt;
    return request;
}

Json::Value MeetRequest::toJson() const {
    return Json::ObjectWriter()
        .put("id", id)
        .put("clientKey", Json::Base64Bytes{clientKey})
        .put("hostKey", Json::Base64Bytes{hostKey})
        .put("client", client)
        .put("client6", client6)
        .put("created", Json::Date{created})
        .take();
}

std::string MeetAnswer::recordName() const { return Rendezvous::answerName(id); }

std::optional<MeetAnswer> MeetAnswer::fromJson(const Json::Value& value) {
    Json::ObjectReader r(value);
    MeetAnswer answer;
    answer.id = r.required<Uuid>("id");
    answer.host = r.optional<OutsideEndpoint>("host");
    answer.host6 = r.optional<OutsideEndpoint>("host6");
    answer.created = r.required<Json::Date>("created").seconds;
    if (!r.ok()) return std::nullopt;
    return answer;
}

Json::Value MeetAnswer::toJson() const {
    return Json::ObjectWriter()
        .put("id", id)
        .put("host", host)
        .put("host6", host6)
        .put("created", Json::Date{created})
        .take();
}

}  // namespace ostrel
