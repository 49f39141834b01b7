#pragma once

// A send path on virtual time: a session's send state, an encoder on a fake
// compression session whose outputs the test releases, and a connection that
// keeps what was sent and opens it again.

#include "Ostrel/Security/SecureReceiver.hpp"
#include "Ostrel/Wire/Envelope.hpp"
#include "Ostrel/Wire/Packet.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Session/VideoSendPath.hpp"
#include "tests/support/FakeCompressionSession.hpp"
#include "tests/support/FakeConnection.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

namespace sendpath_test {

using Submitted = tessary_test::FakeCompressionScript::Submitted;
using Script = tessary_test::FakeCompressionScript;

inline const platform::crypto::Key32 testKey = [] {
    platform::crypto::Key32 key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return key;
}();

// A session's send state on the fake connection, at 8000 kbit/s between 500 and 20000.
inline std::shared_ptr<vorlane::SendState> makeSendState(std::shared_ptr<platform::Connection> connection, double uptime) {
    vorlane::SendKeys keys;
    keys.connection = std::move(connection);
    keys.sender = std::make_shared<ostrel::SecureSender>(testKey);
    return std::make_shared<vorlane::SendState>(std::move(keys), ostrel::BitrateController{20000, 8000, 500}, uptime, nullptr);
}

class SendPathTest : public ::testing::Test {
protected:
    void SetUp() override { makePath({}); }

    void makePath(vorlane::VideoSendPath::Options options) {
        current->exchange(encoder);
        path = vorlane::VideoSendPath::make(state, pacer, dispatcher.clock(), current,
                                            std::move(options));
        encoder->setOnEncoded([this](const vorlane::HEVCEncoder::Frame& frame, bool isKeyframe, std::uint64_t capture) {
            path->sendFrame(frame, isKeyframe, capture);
        });
    }

    std::shared_ptr<platform::PixelBuffer> picture(int width = 64, int height = 48) { return std::make_shared<platform::PixelBuffer>(width, height); }

    std::vector<Submitted> submitted() { return script->pictures(); }

    // Lets the encoder's output for submission `index` come back.
    void complete(std::size_t index, std::size_t nalBytes = 100) {
        const bool forced = submitted().at(index).forceKeyframe;
        platform::CompressedSample sample;
        sample.notSync = !forced;
        if (forced) sample.parameterSets = {{0x40, 1}, {0x42, 1}, {0x44, 1}};
        sample.data.assign(nalBytes, 0x26);
        script->answer(index, 0, std::move(sample));
    }

    // Runs `work` on the pacer queue, as the path's callers do.
    void onPacer(std::function<void()> work) {
        pacer->post(std::move(work));
        dispatcher.runUntilIdle();
    }
    void offer(vorlane::VideoSendPath& to, std::shared_ptr<const platform::PixelBuffer> picture, platform::MediaTime time,
               std::uint64_t captureNanos) {
        onPacer([&] { to.offer(std::move(picture), time, captureNanos); });
    }

    // The video fragments in the datagrams sent since the last call.
    std::vector<ostrel::VideoFragment> sentFragments() {
        std::vector<ostrel::VideoFragment> fragments;
        for (const auto& datagram : connection->take()) {
            const auto envelope = ostrel::Envelope::decode(datagram);
            EXPECT_TRUE(envelope && envelope->kind == ostrel::Envelope::Kind::transport);
            if (!envelope) continue;
            const auto opened = receiver.open(envelope->body);
            EXPECT_TRUE(opened.has_value());
            if (!opened) continue;
            const auto packet = ostrel::Packet::decode(*opened);
            if (packet && packet->as<ostrel::Packet::Video>()) fragments.push_back(packet->as<ostrel::Packet::Video>()->fragment);
        }
        return fragments;
    }

    // A fresh encoder on a fresh script.
    std::shared_ptr<vorlane::HEVCEncoder> makeEncoder() {
        script = std::make_shared<Script>();
        return vorlane::HEVCEncoder::make(
            dispatcher,
            tessary_test::fakeSessionMaker(script), 64, 48, 60, 7200, false);
    }

    double uptime() const { return dispatcher.clock().uptimeNow(); }
    double wallNow() const { return dispatcher.clock().wallNow(); }

    platform::VirtualDispatcher dispatcher;
    // The session's pacer; every path of a test runs on it, as in a session.
    std::shared_ptr<platform::Executor> pacer = dispatcher.makeQueue("vantel.pacer");
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<vorlane::HEVCEncoder> encoder = makeEncoder();
    std::shared_ptr<tessary_test::FakeConnection> connection = std::make_shared<tessary_test::FakeConnection>();
    ostrel::SecureReceiver receiver{testKey};
    std::shared_ptr<vorlane::SendState> state = makeSendState(connection, dispatcher.clock().uptimeNow());
    std::shared_ptr<vorlane::CurrentEncoder> current = std::make_shared<vorlane::CurrentEncoder>();
    std::shared_ptr<vorlane::VideoSendPath> path;
};

}  // namespace sendpath_test
