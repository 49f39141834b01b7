#pragma once

#include "Ostrel/Clipboard/BlobReceiver.hpp"
#include "Ostrel/Clipboard/BlobSender.hpp"
#include "Ostrel/Clipboard/ClipboardOffer.hpp"
#include "Ostrel/Clipboard/ClipboardText.hpp"
#include "Ostrel/Messages/HostMessage.hpp"
#include "Ostrel/Messages/LatestMessageSender.hpp"
#include "Ostrel/Wire/Bytes.hpp"
#include "Ostrel/Wire/Packet.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// Clipboard sharing with one peer, both directions at once. Toward the peer: a
// new local text goes out as a clipboard message, richer contents are announced
// by an offer and, when the peer asks, sent as a blob that the owner supplies.
// From the peer: texts and offers go to the owner, an offer's contents are
// fetched when the owner asks and handed over whole. Talks to its owner only
// through the callbacks, which it calls synchronously; owns no timer or thread:
// the owner passes `now` (seconds, monotonic) and calls `tick` every 200 ms, all
// from one queue.
class ClipboardLink {
public:
    struct Progress {
        enum class State : std::uint8_t { running, finished, failed, replaced, unavailable };

        bool isSending = false;  // our blob going out, or the peer's coming in
        std::int64_t done = 0;
        std::int64_t total = 0;
        State state = State::running;

        friend bool operator==(const Progress&, const Progress&) = default;
    };

    // What a local copy offers of its rich contents. `bytes` is an upper bound
    // of the encoded payload, headers, names and text included: the peer refuses
    // data more than `sizeSlack` above it, and its size limit is checked on it.
    struct RichPart {
        ClipboardOffer::Kind kind = ClipboardOffer::Kind::image;
        std::int64_t bytes = 0;
        std::vector<std::string> names;
    };

    // Data may run this far above its offer's announcement, and above the
    // fetch's limit, before it is refused.
    static constexpr std::int64_t sizeSlack = 65536;
    static constexpr double stallAfter = 15;       // seconds without new bytes while fetching
    static constexpr double requestEvery = 0.5;    // seconds between requests until the first byte

    std::function<void(const Packet&)> send = [](const Packet&) {};
    std::function<void(const ClipboardText&)> onText = [](const ClipboardText&) {};
    std::function<void(const ClipboardOffer&)> onOffer = [](const ClipboardOffer&) {};
    std::function<void(const ClipboardOffer&, Bytes)> onPayload = [](const ClipboardOffer&, Bytes) {};
    std::function<void(std::uint16_t)> onPayloadWanted = [](std::uint16_t) {};
    std::function<void(const Progress&)> onProgress = [](const Progress&) {};
    std::function<void()> onTextConfirmed = [] {};
    bool isLocal = true;  // chooses the sending window

    explicit ClipboardLink(std::function<std::uint16_t()> nextMessageID);

    // A new local copy; gives the new offer's id when rich contents were offered.
    std::optional<std::uint16_t> copied(const std::optional<ClipboardText>& text, const std::optional<RichPart>& rich,
                                        double now);
    // A decoded host message from the peer; only clipboard texts and offers count.
    void receive(const HostMessage& message);
    // Fetches the contents of the peer's offer, accepting at most `maxBytes`.
    void fetch(const ClipboardOffer& offer, std::int64_t maxBytes, double now);
    // True for the four clipboard packets, whatever their effect.
    bool handle(const Packet& packet, double now);
    // The owner's answer to `onPayloadWanted`: the encoded payload, or none.
    void supply(std::uint16_t id, std::optional<Bytes> data, double now);
    // Resends, progress and time limits.
    void tick(double now);
    // Forgets the transfers in flight; offers and outboxes stay.
    void reset();

    // The offer message as the peer's reader accepts it: the first 20 names (less
    // any that are not UTF-8) cut to 120 characters, and then cut further or dropped from the end until the
    // whole message fits its 8000 bytes. The offer's names are trimmed to match.
    static Bytes offerMessage(ClipboardOffer& offer);

    const std::optional<ClipboardOffer>& offered() const { return offered_; }
    bool isFetching() const { return wanted_.has_value(); }
    const std::optional<BlobSender>& blobSender() const { return sender_; }
    const std::optional<BlobReceiver>& blobReceiver() const { return receiver_; }

private:
    struct Wanted {
        ClipboardOffer offer;
        std::int64_t maxBytes = 0;
        double lastRequest = 0;
        double lastProgress = 0;
    };
    struct Completed {
        std::uint16_t id = 0;
        std::int64_t total = 0;
    };

    void sendAll(const std::vector<Packet>& packets);
    void report(bool isSending, std::int64_t done, std::int64_t total, Progress::State state);
    void handleData(const Packet::BlobData& data, double now);
    void handleAck(const Packet::BlobAck& ack, double now);
    void handleRequest(std::uint16_t id);
    void tickFetch(double now);

    std::function<std::uint16_t()> nextMessageID_;
    LatestMessageSender textOutbox_;
    LatestMessageSender offerOutbox_;
    std::uint16_t nextOfferID_ = 1;
    std::optional<ClipboardOffer> offered_;
    std::optional<BlobSender> sender_;
    std::optional<std::uint16_t> preparing_;
    std::optional<std::uint16_t> unavailable_;
    std::optional<Wanted> wanted_;
    std::optional<BlobReceiver> receiver_;
    std::optional<Completed> lastCompleted_;
};

}  // namespace ostrel

template <>
struct std::hash<ostrel::ClipboardLink::Progress> {
    std::size_t operator()(const ostrel::ClipboardLink::Progress& p) const noexcept {
        std::size_t h = std::hash<std::int64_t>{}(p.done);
        h = h * 1'000'003u ^ std::hash<std::int64_t>{}(p.total);
        h = h * 1'000'003u ^ (static_cast<std::size_t>(p.state) << 1 | (p.isSending ? 1u : 0u));
        return h;
    }
};
