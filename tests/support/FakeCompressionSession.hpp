/*
 * Splits the fake in two: a script that holds the state and a thin session that writes into it.
 * The test, the session maker and each session made share the script, so it can be read after the
 * encoder has let its session go. A submitted picture is appended with its handler and waits there
 * until an answer marks it and calls that handler. Entries are never removed, so an index into the
 * submissions stays valid for the script's whole life.
 */
#pragma once

// A compression session whose outputs the test decides: it keeps every
// picture submitted and every property set, refuses what the script says, and
// answers a picture only when the test (or completeFrames) does.

#include "Platform/Display/Video.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tessary_test {

struct FakeCompressionScript {
    struct Submitted {
        std::shared_ptr<const platform::PixelBuffer> picture;
        platform::MediaTime time;
        bool forceKeyframe = false;
        platform::CompressionSession::OutputHandler handler;
        bool answered = false;
    };

    // Guards every field; the encoder may call from its queues.
    mutable std::mutex lock;
    std::vector<std::pair<platform::CompressionProperty, platform::PropertyValue>> properties;
    // The status that setting a property returns; a property not listed here gets 0. A refused
    // setting is still recorded in the properties, so a test sees the attempt.
    std::map<platform::CompressionProperty, std::int32_t> refusals;
    std::vector<Submitted> submitted;
    // One entry for each session asked for, refused ones included; empty where none were required.
    std::vector<std::optional<platform::EncoderRequirements>> requirementsSeen;
    std::int32_t createStatus = 0;
    // A session asked for with low-latency requirements is refused.
    bool refuseLowLatency = false;
    bool destroyed = false;

    std::vector<std::int64_t> averageBitRates() const {
        std::lock_guard guard(lock);
        // In the order they were set, with repeats kept and refused ones included.
        std::vector<std::int64_t> rates;
        for (const auto& [property, value] : properties)
            if (property == platform::CompressionProperty::averageBitRate) rates.push_back(std::get<std::int64_t>(value));
        return rates;
    }
    std::vector<Submitted> pictures() const {
        std::lock_guard guard(lock);
        return submitted;
    }
    std::size_t pendingCount() const {
        std::lock_guard guard(lock);
        std::size_t count = 0;
        for (const auto& each : submitted) count += each.answered ? 0 : 1;
        return count;
    }
    // The oldest picture not answered yet; none when all are.
    std::optional<std::size_t> nextPending() const {
        std::lock_guard guard(lock);
        for (std::size_t i = 0; i < submitted.size(); ++i)
            if (!submitted[i].answered) return i;
        return std::nullopt;
    }
    bool nextPendingForced() const {
        // Must come before the guard: nextPending takes the same lock, which is not recursive, so
        // calling it with the lock held would deadlock.
        const auto index = nextPending();
        std::lock_guard guard(lock);
        return index && submitted[*index].forceKeyframe;
    }
    // Lets the output of submission `index` come back (outside the lock).
    void answer(std::size_t index, std::int32_t status, std::optional<platform::CompressedSample> sample) {
        platform::CompressionSession::OutputHandler handler;
        {
            std::lock_guard guard(lock);
            // An index past the end throws instead of answering a wrong picture. The entry is
            // marked before its handler runs, so the handler already sees it as no longer pending.
            auto& entry = submitted.at(index);
            entry.answered = true;
            // Copied out because the handler may submit another picture, which takes the lock
            // again and can move the entries in memory.
            handler = entry.handler;
        }
        handler(status, std::move(sample));
    }
    void answerNext(std::int32_t status, std::optional<platform::CompressedSample> sample) {
        // Does nothing when no picture is waiting.
        if (const auto index = nextPending()) answer(*index, status, std::move(sample));
    }
    // What completeFrames does: every pending picture comes out as an
    // ordinary picture.
    void answerAll() {
        while (const auto index = nextPending()) answer(*index, 0, platform::CompressedSample{{0, 0, 0, 1, 2}, true, {}});
    }
};

class FakeCompressionSession final : public platform::CompressionSession {
public:
    explicit FakeCompressionSession(std::shared_ptr<FakeCompressionScript> script) : script_(std::move(script)) {}
    ~FakeCompressionSession() override {
        std::lock_guard guard(script_->lock);
        script_->destroyed = true;
    }
    std::int32_t set(platform::CompressionProperty property, const platform::PropertyValue& value) override {
        std::lock_guard guard(script_->lock);
        script_->properties.emplace_back(property, value);
        auto refused = script_->refusals.find(property);
        return refused == script_->refusals.end() ? 0 : refused->second;
    }
    std::int32_t prepareToEncodeFrames() override { return 0; }
    std::int32_t encodeFrame(std::shared_ptr<const platform::PixelBuffer> picture, platform::MediaTime time, bool forceKeyFrame,
                             OutputHandler handler) override {
        std::lock_guard guard(script_->lock);
        // Keeps the picture alive as long as the script, and only queues it: the handler is never
        // called from inside this call.
        script_->submitted.push_back({std::move(picture), time, forceKeyFrame, std::move(handler), false});
        return 0;
    }
    std::int32_t completeFrames() override {
        // Called without the lock, since each answer takes it. The next pending picture is looked
        // up afresh each time, so one submitted by a handler during the loop is answered too
        // before this returns.
        script_->answerAll();
        return 0;
    }
    void invalidate() override {}

private:
    std::shared_ptr<FakeCompressionScript> script_;
};

// The encoder's session maker on this script.
inline auto fakeSessionMaker(std::shared_ptr<FakeCompressionScript> script) {
    // The script is captured by shared ownership, so the maker can be called many times and all
    // its sessions report to one script. The two sizes passed in are ignored.
    return [script](std::int64_t, std::int64_t, const std::optional<platform::EncoderRequirements>& requirements) {
        platform::CompressionSession::Created created;
        {
            std::lock_guard guard(script->lock);
            script->requirementsSeen.push_back(requirements);
            // Any requirements at all count as low latency here. With the refusal on, a request
            // that has them gets -12 and no session, while a second try without them falls through
            // to createStatus and succeeds if that is 0.
            if (requirements && script->refuseLowLatency) {
                created.status = -12;
                return created;
            }
            created.status = script->createStatus;
        }
        if (created.status == 0) created.session = std::make_unique<FakeCompressionSession>(script);
        return created;
    };
}

}  // namespace tessary_test
