#pragma once

// A send path on virtual time: the session's send-side fields, an encoder on
// a scripted compression session whose outputs the test releases, and a
// connection that keeps what was sent and opens it again.

#include "Ostrel/Security/SecureReceiver.hpp"
#include "Ostrel/Wire/Envelope.hpp"
#include "Ostrel/Wire/Packet.hpp"
#include "Platform/VirtualDispatcher.hpp"
#include "Vorlane/Session/VideoSendPath.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

namespace sendpath_test {

struct Submitted {
    std::shared_ptr<const platform::PixelBuffer> picture;
    platform::MediaTime time;
    bool forceKeyframe = false;
    platform::CompressionSession::OutputHandler handler;
};

// What the scripted compression session saw; shared with the test.
struct Script {
    std::mutex lock;
    std::vector<Submitted> submitted;
    std::vector<std::int64_t> averageBitRates;
};

class ScriptedSession final : public platform::CompressionSession {
public:
    explicit ScriptedSession(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    std::int32_t set(platform::CompressionProperty property, const platform::PropertyValue& value) override {
        std::lock_guard guard(script_->lock);
        if (property == platform::CompressionProperty::averageBitRate)
            script_->averageBitRates.push_back(std::get<std::int64_t>(value));
        return 0;
    }
    std::int32_t prepareToEncodeFrames() override { return 0; }
    std::int32_t encodeFrame(std::shared_ptr<const platform::PixelBuffer> picture, platform::MediaTime time, bool forceKeyFrame,
                             OutputHandler handler) override {
        std::lock_guard guard(script_->lock);
        script_->submitted.push_back({std::move(picture), time, forceKeyFrame, std::move(handler)});
        return 0;
    }
    std::int32_t completeFrames() override { return 0; }
    void invalidate() override {}

private:
    std::shared_ptr<Script> script_;
};

class RecordingConnection final : public platform::Connection {
public:
    const platform::Endpoint& remote() const override { return remote_; }
    std::optional<std::uint16_t> localPort() const override { return 7810; }
    platform::ConnectionState state() const override { return platform::ConnectionState::ready; }
    void setStateHandler(StateHandler) override {}
    void start(platform::Executor&) override {}
    void receive(ReceiveHandler) override {}
    std::error_code send(platform::ByteView datagram) override {
        std::lock_guard guard(lock_);
        sent_.emplace_back(datagram.begin(), datagram.end());
        return {};
    }
    void cancel() override {}

    std::vector<ostrel::Bytes> take() {
        std::lock_guard guard(lock_);
        return std::exchange(sent_, {});
    }

private:
    platform::Endpoint remote_{};
    std::mutex lock_;
    std::vector<ostrel::Bytes> sent_;
};

inline const platform::crypto::Key32 testKey = [] {
    platform::crypto::Key32 key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return key;
}();

// The session's send-side fields.
struct Fields {
    explicit Fields(double uptime) : budget(8000, uptime) {}
    std::mutex sendLock;
    std::shared_ptr<platform::Connection> connection;
    std::shared_ptr<ostrel::SecureSender> sender = std::make_shared<ostrel::SecureSender>(testKey);
    ostrel::SendBudget budget;
    ostrel::BitrateController bitrate{20000, 8000, 500};
    std::vector<ostrel::ClientReport> clientReports;
    std::int64_t bytesSinceReport = 0;
    std::optional<double> lastReportTime;
    bool parked = false;
    bool isStopped = false;

    vorlane::SendSide side() {
        return {sendLock, connection, sender, budget, bitrate, clientReports, bytesSinceReport, lastReportTime, parked, isStopped};
    }
};

class SendPathTest : public ::testing::Test {
protected:
    void SetUp() override { makePath({}); }

    void makePath(vorlane::VideoSendPath::Options options) {
        fields.connection = connection;
        path = vorlane::VideoSendPath::make(fields.side(), dispatcher.queue("vantel.pacer"), dispatcher.clock(),
                                            [this] { return encoder; }, std::move(options));
        encoder->setOnEncoded([this](const vorlane::HEVCEncoder::Frame& frame, bool isKeyframe, std::uint64_t capture) {
            path->sendFrame(frame, isKeyframe, capture);
        });
    }

    std::shared_ptr<platform::PixelBuffer> picture(int width = 64, int height = 48) { return std::make_shared<platform::PixelBuffer>(width, height); }

    std::vector<Submitted> submitted() {
        std::lock_guard guard(script->lock);
        return script->submitted;
    }

    // Lets the encoder's output for submission `index` come back.
    void complete(std::size_t index, std::size_t nalBytes = 100) {
        Submitted entry;
        {
            std::lock_guard guard(script->lock);
            entry = script->submitted.at(index);
        }
        platform::CompressedSample sample;
        sample.notSync = !entry.forceKeyframe;
        if (entry.forceKeyframe) sample.parameterSets = {{0x40, 1}, {0x42, 1}, {0x44, 1}};
        sample.data.assign(nalBytes, 0x26);
        entry.handler(0, std::move(sample));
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
            [s = script](std::int64_t, std::int64_t, const std::optional<platform::EncoderRequirements>&) {
                return platform::CompressionSession::Created{0, std::make_unique<ScriptedSession>(s)};
            },
            64, 48, 60, 7200, false);
    }

    double uptime() const { return dispatcher.clock().uptimeNow(); }

    platform::VirtualDispatcher dispatcher;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<vorlane::HEVCEncoder> encoder = makeEncoder();
    std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>();
    ostrel::SecureReceiver receiver{testKey};
    Fields fields{dispatcher.clock().uptimeNow()};
    std::shared_ptr<vorlane::VideoSendPath> path;
};

}  // namespace sendpath_test
