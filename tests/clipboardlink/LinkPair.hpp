/*
 * Advances one simulated clock for both links and carries their packets across. What a link sends
 * enters the channel to its peer; a later step takes it out, joins and acknowledges messages or
 * hands the packet to the other link. Payloads asked for wait in supplies_ until the deliveries of
 * the step are done, and every thirteenth step ticks both links. Only step moves the clock, so a
 * test gets anywhere only through step, runFor or runUntil.
 */
#pragma once

// Two clipboard links wired back to back through lossy channels, each with a
// small owner that records what its link reports, fetches what is offered and
// supplies payloads a moment later (as the host does from its read queue).

#include "tests/blob/LossyChannel.hpp"

#include "Ostrel/Clipboard/ClipboardLink.hpp"
#include "Ostrel/Messages/HostMessage.hpp"
#include "Ostrel/Messages/MessageAssembler.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::testing {

using Progress = ClipboardLink::Progress;
using State = ClipboardLink::Progress::State;

struct Side {
    // The link's id source captures this, so a Side must not be copied or moved.
    Side(std::string name, std::uint16_t firstMessageID)
        : name(std::move(name)), messageID(firstMessageID), link([this] { return messageID++; }) {}

    std::string name;
    std::uint16_t messageID;
    ClipboardLink link;
    MessageAssembler assembler;

    // What the owner saw.
    std::vector<ClipboardText> texts;
    std::vector<ClipboardOffer> offers;
    std::vector<std::pair<ClipboardOffer, Bytes>> payloads;
    std::vector<std::uint16_t> wanted;
    std::vector<Progress> progress;
    int textsConfirmed = 0;
    std::vector<Packet> sent;  // every packet its link sent

    // How the owner behaves.
    std::map<std::uint16_t, std::optional<Bytes>> contents;  // by offer id
    bool fetchesOffers = true;
    std::int64_t fetchLimit = 100'000'000;
    // Packets are still noted in sent, and the side still receives; they just never enter the
    // channel.
    bool silent = false;  // sends nothing at all

    // Gives only the reports that end a transfer in one direction, in order, so a test can check
    // that each transfer ended once.
    std::vector<Progress> progressIn(bool sending) const {
        std::vector<Progress> out;
        for (const auto& p : progress) {
            if (p.isSending == sending && p.state != State::running) out.push_back(p);
        }
        return out;
    }
};

class LinkPair {
public:
    // A step is therefore about 15 milliseconds.
    static constexpr int stepsPerTick = 13;  // about 200 milliseconds

    // The client's message ids start just below the top of 16 bits, so they wrap to 0 after six
    // messages. Each direction has its own seed, so the faults of one do not mirror those of the
    // other.
    explicit LinkPair(std::uint32_t seed = 1, ChannelFaults faults = {})
        : host("host", 500), client("client", 65530), toClient(seed, faults), toHost(seed + 1000, faults) {
        wire(host, client, toClient);
        wire(client, host, toHost);
    }

    void step() {
        now += tickStep;
        ++steps;
        deliver(toClient, client, toHost);
        deliver(toHost, host, toClient);
        for (Side* side : {&host, &client}) {
            // The list is taken out and emptied before supplying, so an id added meanwhile waits
            // for the next step and does not disturb the loop.
            auto pending = std::move(supplies_[side]);
            supplies_[side].clear();
            for (const auto id : pending) {
                const auto found = side->contents.find(id);
                // The contents are copied and stay in the map, so the same offer can be supplied
                // again after a reset.
                side->link.supply(id, found == side->contents.end() ? std::nullopt : found->second, now);
            }
        }
        if (steps % stepsPerTick == 0) {
            host.link.tick(now);
            client.link.tick(now);
        }
    }

    void runFor(double seconds) {
        const double end = now + seconds;
        while (now < end) step();
    }

    // The condition is tested before the time, so one that already holds takes no step, and the
    // result of the last step still counts. The limit is in simulated seconds.
    template <typename Done>
    bool runUntil(Done done, double limit = 120) {
        const double end = now + limit;
        while (!done()) {
            if (now >= end) return false;
            step();
        }
        return true;
    }

    Side host;
    Side client;
    LossyChannel toClient;
    LossyChannel toHost;
    double now = 0;
    int steps = 0;

private:
    void wire(Side& from, Side& to, LossyChannel& channel) {
        auto& link = from.link;
        link.send = [this, &from, &channel](const Packet& packet) {
            // Sends each packet through its encoded form and back, so a value that the wire format
            // cannot carry fails here, close to its cause.
            const auto again = Packet::decode(packet.encode());
            EXPECT_TRUE(again && *again == packet) << from.name << " sent a packet its peer cannot read";
            from.sent.push_back(packet);
            if (!from.silent) channel.send(packet, now);
        };
        link.onText = [&from](const ClipboardText& text) { from.texts.push_back(text); };
        link.onOffer = [this, &from](const ClipboardOffer& offer) {
            from.offers.push_back(offer);
            // Called from inside the link's own callback, so the link has to allow a fetch at that
            // point.
            if (from.fetchesOffers) from.link.fetch(offer, from.fetchLimit, now);
        };
        link.onPayload = [&from](const ClipboardOffer& offer, Bytes data) {
            from.payloads.emplace_back(offer, std::move(data));
        };
        link.onPayloadWanted = [this, &from](std::uint16_t id) {
            from.wanted.push_back(id);
            supplies_[&from].push_back(id);
        };
        link.onProgress = [&from](const Progress& p) { from.progress.push_back(p); };
        link.onTextConfirmed = [&from] { ++from.textsConfirmed; };
        (void)to;
    }

    // The receiving session's part: fragments are joined and acknowledged, the
    // whole message must pass the decoder, and the other clipboard packets go
    // to the link.
    void deliver(LossyChannel& channel, Side& side, LossyChannel& back) {
        for (const auto& packet : channel.deliver(now)) {
            if (const auto* message = packet.as<Packet::Message>()) {
                const auto id = message->fragment.messageID;
                // Asked before add, which may itself complete the message. A repeat is
                // acknowledged again, as the first acknowledgement may have been lost, but gives
                // no whole message and so reaches the link only once.
                const bool repeat = side.assembler.hasCompleted(id);
                const auto whole = side.assembler.add(message->fragment);
                if (repeat || whole) {
                    if (!side.silent) back.send(Packet(Packet::MessageAck{id}), now);
                }
                if (!whole) continue;
                const auto decoded = HostMessage::decode(*whole);
                EXPECT_TRUE(decoded.has_value()) << side.name << " could not read a message of tag " << int((*whole)[0]);
                if (decoded) side.link.receive(*decoded);
            } else {
                // Whatever is not a message must be claimed by the link, since only links and
                // message acknowledgements feed these channels.
                EXPECT_TRUE(side.link.handle(packet, now)) << side.name;
            }
        }
    }

    std::map<Side*, std::vector<std::uint16_t>> supplies_;
};

}  // namespace ostrel::testing
