/*
 * Runs both directions of clipboard exchange with one peer. Outgoing, copied() sends the text and
 * an offer of the rich part; the peer's request makes handleRequest() ask the owner for the bytes,
 * and supply() starts a sender that acknowledgements and ticks drive on. Incoming, receive()
 * passes an offer to the owner, fetch() requests it, and handleData() collects the blob until it
 * is complete. The owner's callbacks may call back into this object, so state is often settled or
 * copied before they run. Time comes in only as `now`, so resends and timeouts depend on regular
 * tick() calls.
 */
#include "Ostrel/Clipboard/ClipboardLink.hpp"

#include "Ostrel/Clipboard/Blob.hpp"
#include "Ostrel/Json/Json.hpp"
#include "Ostrel/Text/Text.hpp"

#include <algorithm>

namespace ostrel {
namespace {

using State = ClipboardLink::Progress::State;

constexpr auto blobMax = static_cast<std::int64_t>(Blob::maxBytes);
constexpr std::uint8_t offerTag = 3;

// The size limit applies to the whole message, which is one byte longer than its JSON because of
// the tag.
Bytes offerBytes(const ClipboardOffer& offer) {
    const std::string json = Json::dump(offer.toJson());
    Bytes out;
    out.reserve(1 + json.size());
    out.push_back(offerTag);
    out.insert(out.end(), json.begin(), json.end());
    return out;
}

// Every name cut to whole characters within `maxBytes`; names left empty go.
std::vector<std::string> cutNames(const std::vector<std::string>& names, std::size_t maxBytes) {
    std::vector<std::string> out;
    for (const auto& name : names) {
        auto cut = Text::prefixBytes(name, maxBytes);
        if (!cut.empty()) out.push_back(std::move(cut));
    }
    return out;
}

}  // namespace

ClipboardLink::ClipboardLink(std::function<std::uint16_t()> nextMessageID) : nextMessageID_(std::move(nextMessageID)) {}

// Also writes the names that were really used back into `offer`, so the caller keeps the same
// offer the peer gets.
Bytes ClipboardLink::offerMessage(ClipboardOffer& offer) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < offer.names.size() && i < ClipboardOffer::maxNames; ++i) {
        // The peer's reader refuses the whole offer for one name that is not UTF-8.
        if (!Text::isValidUtf8(offer.names[i])) continue;
        names.push_back(Text::prefixCharacters(offer.names[i], ClipboardOffer::maxNameCharacters));
    }
    offer.names = names;
    Bytes message = offerBytes(offer);
    if (message.size() <= ClipboardOffer::maxMessageBytes) return message;

    // Long names (many bytes per character, or characters the JSON escapes) could
    // push the message over the reader's limit: find the largest byte length per
    // name that still fits. Without names it always fits.
    std::size_t longest = 0;
    for (const auto& name : names) longest = std::max(longest, name.size());
    // The search keeps `fits` as a length known to fit and `over` as one taken to be too long.
    // With a longest name of 40 bytes it tries 20; if that fits it tries 30, otherwise 10, until
    // the two are neighbours.
    std::size_t fits = 0;
    std::size_t over = longest;
    // The offer without names is the result if no tried length fits.
    offer.names.clear();
    message = offerBytes(offer);
    while (over - fits > 1) {
        const std::size_t middle = fits + (over - fits) / 2;
        ClipboardOffer candidate = offer;
        // Cut from the full names each time, not from the last candidate, so a larger length can
        // bring characters back.
        candidate.names = cutNames(names, middle);
        Bytes bytes = offerBytes(candidate);
        if (bytes.size() <= ClipboardOffer::maxMessageBytes) {
            fits = middle;
            offer = std::move(candidate);
            message = std::move(bytes);
        } else {
            over = middle;
        }
    }
    return message;
}

// Replaces whatever the previous copy still had under way, then sends the text and offers the rich
// part independently: text that is not valid UTF-8 or cannot be encoded does not stop the offer.
// The returned id is the one to hand to supply().
std::optional<std::uint16_t> ClipboardLink::copied(const std::optional<ClipboardText>& text,
                                                   const std::optional<RichPart>& rich, double now) {
    if (sender_ && !sender_->isDone()) {
        const auto done = sender_->confirmed();
        const auto total = sender_->total();
        sender_.reset();
        report(true, done, total, State::replaced);
    }
    sender_.reset();
    // With this cleared, a supply() still to come for the older copy is ignored.
    preparing_.reset();
    offered_.reset();
    offerOutbox_ = LatestMessageSender();
    // An older text still waiting for its acknowledgement must not be resent
    // after this copy: arriving late, it would overwrite the newer copy there.
    textOutbox_ = LatestMessageSender();

    if (text && Text::isValidUtf8(text->text)) {
        if (const auto message = HostMessage(HostMessage::Clipboard{*text}).encode()) {
            sendAll(textOutbox_.start(nextMessageID_(), *message, now));
        }
    }

    // The former offer is already withdrawn here, so after a copy without a usable rich part
    // requests for the old id get no answer.
    if (!rich || rich->bytes < 1 || rich->bytes > blobMax) return std::nullopt;
    ClipboardOffer offer{nextOfferID_, rich->kind, rich->bytes, rich->names};
    ++nextOfferID_;  // used up even if the offer goes nowhere
    const Bytes message = offerMessage(offer);
    // Stored before sending, so a request handled from inside `send` already finds it.
    offered_ = offer;
    sendAll(offerOutbox_.start(nextMessageID_(), message, now));
    return offer.id;
}

void ClipboardLink::receive(const HostMessage& message) {
    if (const auto* text = message.as<HostMessage::Clipboard>()) {
        onText(text->text);
    } else if (const auto* offer = message.as<HostMessage::ClipboardOffer>()) {
        // The receiver exists only once data has arrived; a fetch still waiting for its first
        // packet is dropped without a report.
        if (receiver_ && wanted_) {
            const auto done = receiver_->received();
            const auto total = receiver_->total();
            wanted_.reset();
            receiver_.reset();
            report(false, done, total, State::replaced);
        }
        wanted_.reset();
        receiver_.reset();
        onOffer(offer->offer);
    }
}

// Starts over even if a fetch is running: the old one ends without a report and its partial data
// is dropped. An offer larger than `maxBytes` is not requested at all.
void ClipboardLink::fetch(const ClipboardOffer& offer, std::int64_t maxBytes, double now) {
    if (offer.bytes <= 0 || maxBytes < offer.bytes) return;
    wanted_ = Wanted{offer, std::min(maxBytes, blobMax), now, now};
    receiver_.reset();
    send(Packet(Packet::BlobRequest{offer.id}));
}

bool ClipboardLink::handle(const Packet& packet, double now) {
    if (const auto* ack = packet.as<Packet::MessageAck>()) {
        // The id may belong to either outbox, so both are asked.
        if (textOutbox_.acknowledge(ack->messageID)) onTextConfirmed();
        offerOutbox_.acknowledge(ack->messageID);
    } else if (const auto* request = packet.as<Packet::BlobRequest>()) {
        handleRequest(request->id);
    } else if (const auto* data = packet.as<Packet::BlobData>()) {
        handleData(*data, now);
    } else if (const auto* blobAck = packet.as<Packet::BlobAck>()) {
        handleAck(*blobAck, now);
    } else {
        return false;
    }
    // True means the packet kind belongs here, even if its id was stale and nothing happened.
    return true;
}

void ClipboardLink::handleRequest(std::uint16_t id) {
    if (!offered_ || offered_->id != id) return;
    // The peer may repeat its request while it waits, so the owner is asked once per id: not again
    // while the bytes are being prepared, after a sender for them exists, or after they proved
    // unavailable. A failed sender is removed by tick(), and a later request then asks again.
    if ((sender_ && sender_->id() == id) || preparing_ == id || unavailable_ == id) return;
    // Set before the callback, because supply() accepts only the id found here and may be called
    // from inside it.
    preparing_ = id;
    onPayloadWanted(id);
}

void ClipboardLink::handleData(const Packet::BlobData& data, double now) {
    const std::int64_t total = data.total;
    // This must come before the check of `wanted_`, which is already cleared for a finished blob
    // and would drop the packet unanswered.
    if (lastCompleted_ && lastCompleted_->id == data.id && lastCompleted_->total == total) {
        // A late repeat of a finished blob: the full count lets the peer finish.
        send(Packet(Packet::BlobAck{data.id, data.total}));
        return;
    }
    // The announcement may fall short of the encoded payload by its headers;
    // the same slack applies to the fetch's limit, so that contents within the
    // limit are never refused for them.
    if (!wanted_ || wanted_->offer.id != data.id || total > wanted_->maxBytes + sizeSlack ||
        total > std::min(wanted_->offer.bytes, blobMax) + sizeSlack) {
        return;
    }
    // The first accepted packet fixes the total; later ones that name another total are ignored.
    if (!receiver_) {
        receiver_ = BlobReceiver::make(data.id, total);
        if (!receiver_) return;
    }
    if (receiver_->id() != data.id || receiver_->total() != total) return;

    const auto before = receiver_->received();
    const auto after = receiver_->add(data.offset, data.payload);
    // Sent even when the chunk was not taken. With 2328 bytes held, a chunk at 3492 is answered
    // with 2328, which tells the sender nothing new, so it goes back to that offset once its
    // resend time has passed.
    send(Packet(Packet::BlobAck{data.id, static_cast<std::uint32_t>(after)}));
    if (!wanted_ || !receiver_) return;  // the owner acted from inside `send`
    // Only growth counts as progress, so repeated chunks do not keep a stuck fetch alive.
    if (after > before) wanted_->lastProgress = now;
    if (after == total) {
        lastCompleted_ = Completed{data.id, total};
        const ClipboardOffer offer = std::move(wanted_->offer);
        Bytes bytes = receiver_->takeData();
        // Cleared before the callbacks, so that a fetch started from inside them is not wiped out
        // afterwards.
        wanted_.reset();
        receiver_.reset();
        report(false, total, total, State::finished);
        onPayload(offer, std::move(bytes));
    }
}

void ClipboardLink::handleAck(const Packet::BlobAck& ack, double now) {
    // Once the sender is done, further acknowledgements stop here, so the end is reported only
    // once.
    if (!sender_ || sender_->id() != ack.id || sender_->isDone()) return;
    sender_->acknowledge(ack.received, now);
    const auto packets = sender_->packets(now);
    // Total and end state are read before sending, since `send` may lead to a new copy that
    // removes the sender.
    const auto total = sender_->total();
    const bool done = sender_->isDone();
    sendAll(packets);
    if (done) report(true, total, total, State::finished);
}

void ClipboardLink::supply(std::uint16_t id, std::optional<Bytes> data, double now) {
    // Drops an answer that comes twice, or after a newer copy or reset() has cleared the id.
    if (preparing_ != id) return;
    preparing_.reset();
    if (!offered_ || offered_->id != id) return;
    // Data the peer would refuse for its size is as good as none: it would only
    // run into the peer's silence for 20 seconds.
    const bool usable = data && !data->empty() && static_cast<std::int64_t>(data->size()) <= blobMax &&
                        static_cast<std::int64_t>(data->size()) <= offered_->bytes + sizeSlack;
    if (!usable) {
        // Remembered so that repeated requests do not ask the owner again. The peer is sent
        // nothing.
        unavailable_ = id;
        report(true, 0, offered_->bytes, State::unavailable);
        return;
    }
    // Taken before the data is moved into the sender.
    const auto total = static_cast<std::int64_t>(data->size());
    // The window limit is fixed here for the whole transfer; a later change of `isLocal` does not
    // affect it.
    sender_.emplace(id, std::move(*data), now, isLocal ? BlobSender::localWindow : BlobSender::awayWindow);
    sendAll(sender_->packets(now));
    report(true, 0, total, State::running);
}

// Resends unacknowledged messages, moves the running transfer on and reports its progress on each
// call, changed or not.
void ClipboardLink::tick(double now) {
    sendAll(textOutbox_.due(now));
    sendAll(offerOutbox_.due(now));

    if (sender_ && !sender_->isDone()) {
        const auto packets = sender_->packets(now);
        const auto done = sender_->confirmed();
        const auto total = sender_->total();
        const bool failed = sender_->hasFailed();
        // The counts were copied above, so the report still has them after the sender is gone.
        if (failed) sender_.reset();
        sendAll(packets);
        report(true, done, total, failed ? State::failed : State::running);
    }
    tickFetch(now);
}

// Repeats the request only until the first bytes are in; from then on the sender's own resends
// fill the gaps. Without growth for longer than `stallAfter`, the fetch ends as failed.
void ClipboardLink::tickFetch(double now) {
    if (!wanted_) return;
    const bool stalled = now - wanted_->lastProgress > stallAfter;
    const std::int64_t received = receiver_ ? receiver_->received() : 0;
    if (!stalled) {
        if (received > 0) {
            report(false, received, receiver_->total(), State::running);
        } else if (now - wanted_->lastRequest >= requestEvery) {
            wanted_->lastRequest = now;
            send(Packet(Packet::BlobRequest{wanted_->offer.id}));
        }
        return;
    }
    // The announced size is reported because there may be no receiver to give a total.
    const auto announced = wanted_->offer.bytes;
    wanted_.reset();
    receiver_.reset();
    report(false, received, announced, State::failed);
}

// Ends transfers in both directions without a report. The current offer and the message outboxes
// stay, so the peer can request the same offer again and the owner is asked for its bytes anew,
// unless they were marked unavailable.
void ClipboardLink::reset() {
    sender_.reset();
    preparing_.reset();
    wanted_.reset();
    receiver_.reset();
    lastCompleted_.reset();
}

void ClipboardLink::sendAll(const std::vector<Packet>& packets) {
    for (const auto& packet : packets) send(packet);
}

void ClipboardLink::report(bool isSending, std::int64_t done, std::int64_t total, Progress::State state) {
    onProgress(Progress{isSending, done, total, state});
}

}  // namespace ostrel
