/*
 * Moves sound both ways for one session. Outgoing sound begins as captured buffers or a generated
 * tone, is handled on the sound queue and goes through an AudioSender, whose packets leave over
 * the client link. Incoming microphone packets are timed on the main executor and then posted to
 * the microphone queue, where a player is made once packets arrive. The sender is used from more
 * than one thread, so code that feeds it first copies the shared pointer under the lock and then
 * works without the lock. Timers and posted tasks hold weak pointers, so a pending one does not
 * keep the session alive.
 */
#include "Vorlane/Session/Sound/SessionSound.hpp"

#include "Ostrel/Audio/AudioFormat.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/Sound/MicrophoneDemand.hpp"
#include "Vorlane/Sound/SoundDevices.hpp"

#include <cmath>
#include <limits>

namespace vorlane {

namespace {

constexpr const char* noMicrophone =
    "this Mac has no Tessary Microphone device (Install Tessary Microphone, in the Tessary Host menu, adds it)";
constexpr double toneStep = 0.05759586531581288;  // 2π × 440 / 48000
// Seconds the microphone stays wanted after the last tick that saw a recorder. Last seen at 10.0,
// it is still wanted at 12.5 but no longer at 13.0, as the comparison is strict.
constexpr double recordedHold = 3.0;
// A capture that ended or could not start is tried again at the pace the
// client's wishes are repeated, while the client still wants sound.
constexpr double captureRetryEvery = 2.0;

// Clamps before converting, because casting a double outside the integer's range is undefined. The
// ceiling is the signed maximum, so a caller may cast the result to int64 without it turning
// negative.
std::uint64_t wallNanos(const platform::Clock& clock) {
    const double nanos = clock.wallNow() * 1e9;
    if (nanos <= 0) return 0;
    // The signed maximum has no exact double and rounds up to 2^63. With >= that value takes the
    // clamp too.
    if (nanos >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::uint64_t>(nanos);
}

}  // namespace

// The constructor is private, which std::make_shared cannot reach. The object has to live in a
// shared_ptr, since the callbacks below are built from weak_from_this().
std::shared_ptr<SessionSound> SessionSound::make(const RoomContext& room, Setup setup) {
    return std::shared_ptr<SessionSound>(new SessionSound(room, std::move(setup)));
}

// Starts nothing. Without an environment the parts stay empty, which the methods below read as no
// sound system, no output switch and no stored settings.
SessionSound::SessionSound(const RoomContext& room, Setup setup)
    : setup_(std::move(setup)),
      parts_(room.environment ? room.environment->soundParts() : SessionEnvironment::SoundParts{}),
      dispatcher_(*room.dispatcher),
      client_(room.link),
      main_(dispatcher_.main()),
      microphoneQueue_(dispatcher_.makeQueue(microphoneQueueName)),
      soundQueue_(dispatcher_.makeQueue(soundQueueName)),
      owner_(SoundOutput::newOwner()) {}

// Cancels the timers only; the output switch is given back in stop(), not here.
SessionSound::~SessionSound() {
    if (toneTimer_) toneTimer_->cancel();
    if (demandTimer_) demandTimer_->cancel();
    if (captureRetryTimer_) captureRetryTimer_->cancel();
}


// Read afresh on each call, so a changed setting counts from the next demand tick. A missing store
// or value means true.
bool SessionSound::microphoneOnlyWhileRecorded() const {
    if (!parts_.defaults) return true;
    return parts_.defaults->boolValue("microphoneOnDemand").value_or(true);
}

bool SessionSound::hasSender() const {
    std::lock_guard guard(senderLock_);
    return sender_ != nullptr;
}

// A capture can exist without running yet. The retry logic looks at the pointer alone, while this
// answer needs both.
bool SessionSound::capturesNow() const { return capture_ && capture_->isRunning(); }

std::optional<AudioSender::Counters> SessionSound::takeSenderCounters() {
    std::shared_ptr<AudioSender> sender;
    {
        std::lock_guard guard(senderLock_);
        sender = sender_;
    }
    // The local copy keeps the sender alive should the main executor drop it meanwhile, and the
    // counting happens outside the lock.
    if (!sender) return std::nullopt;
    return sender->takeCounters();
}

// Whether a sender exists is the record of sound being on, so repeating the same wish changes
// nothing.
void SessionSound::setAudioWanted(bool on) {
    TESSARY_EXPECT_ON(main_);
    if (hasSender()) {
        if (on) return;
        {
            std::lock_guard guard(senderLock_);
            // Buffers already posted to the sound queue find no sender from here on and are
            // dropped.
            sender_.reset();
        }
        if (toneTimer_) {
            toneTimer_->cancel();
            toneTimer_.reset();
        }
        stopCaptureRetry();
        capture_.reset();
        captureProblemLogged_ = false;
        log("sound: no longer sent");
        if (parts_.output) parts_.output->stopListening(owner_);
        return;
    }
    if (!on) return;
    std::weak_ptr<SessionSound> weak = weak_from_this();
    const platform::Clock& clock = dispatcher_.clock();
    // The session owns the sender, so its callback holds the session weakly; a strong pointer
    // would make a cycle. The clock is held by reference and has to outlive the sender.
    std::shared_ptr<AudioSender> sender = AudioSender::make(
        [weak](const ostrel::Packet& packet) {
            if (auto self = weak.lock()) self->client_->send(packet);
        },
        [&clock] { return wallNanos(clock); });
    if (!sender) {
        log("sound: the encoder could not be made; no sound is sent");
        return;
    }
    {
        std::lock_guard guard(senderLock_);
        sender_ = sender;
    }
    if (!setup_.testPattern) {
        // Listening comes before the capture, because startCapture() judges and captures whatever
        // output is the default at that moment.
        if (parts_.output) parts_.output->startListening(owner_);
        startCapture();
        log(std::string("sound: sent to the client") +
            (capturesNow() ? "" : " once the capture delivers it (it does not at the moment)"));
        if (!capture_) retryCapture();
        return;
    }
    // Runs on the sound queue, where tone() advances the phase: one packet at once, then one every
    // 20 ms.
    toneTimer_ = platform::Timer::start(*soundQueue_, 0, 0.02, [weak] {
        if (auto self = weak.lock()) self->tone();
    });
    log("sound: a test tone is sent to the client");
}

bool SessionSound::capturable() const { return setup_.capturesSound && parts_.audio && !setup_.testPattern; }

// Makes at most one attempt and leaves capture_ null when it fails; scheduling another is up to
// the caller. captureProblemLogged_ keeps the repeated attempts from writing the same line every
// two seconds.
void SessionSound::startCapture() {
    TESSARY_EXPECT_ON(main_);
    if (!capturable() || capture_) return;
    // The virtual microphone plays the client's own voice: sending its sound
    // back would make an echo.
    const auto output = parts_.audio->defaultOutput();
    // The test for a value matters: two empty optionals compare equal, so a host with neither a
    // default output nor the microphone device would otherwise count as a match.
    if (output && output == parts_.audio->deviceWithUID(soundDevices::microphoneUID)) {
        if (!captureProblemLogged_)
            log("sound: the output is the Tessary Microphone, whose sound is not sent back to the client");
        captureProblemLogged_ = true;
        return;
    }
    std::weak_ptr<SessionSound> weak = weak_from_this();
    std::string error;
    // The output the session switched to is now the default one; with switching
    // off it is the user's own.
    capture_ = parts_.audio->captureOutput(
        std::nullopt,
        [weak, queue = soundQueue_](platform::SoundBuffer buffer) {
            // The buffer is moved to the sound queue, so the capture's callback does not wait for
            // the encoder and buffers are taken one after another.
            queue->post([weak, buffer = std::move(buffer)] {
                auto self = weak.lock();
                if (!self) return;
                TESSARY_EXPECT_ON(*self->soundQueue_);
                std::shared_ptr<AudioSender> sender;
                {
                    std::lock_guard guard(self->senderLock_);
                    sender = self->sender_;
                }
                if (sender) sender->take(buffer);
            });
        },
        [weak, &main = main_] {
            // The server went away or ended the recording: one line, and the
            // capture is tried again while the client wants sound.
            main.post([weak] {
                auto self = weak.lock();
                // The capture may have been dropped on purpose before this task ran; then there is
                // nothing to report or retry. Posting also avoids destroying the capture inside
                // its own callback.
                if (!self || !self->capture_) return;
                self->capture_.reset();
                log("sound: the Mac's sound is no longer captured (the sound server ended the recording)");
                // Set so that failing retries stay silent and the next success logs that sound is
                // back.
                self->captureProblemLogged_ = true;
                self->retryCapture();
            });
        },
        error);
    if (!capture_) {
        if (!captureProblemLogged_) log("sound: the Mac's sound cannot be captured (" + outsideText(error) + ")");
        captureProblemLogged_ = true;
        return;
    }
    if (captureProblemLogged_) log("sound: the Mac's sound is captured again");
    captureProblemLogged_ = false;
}

// Keeps at most one timer, and none where capturing is impossible or unwanted. The first try comes
// after a full period, since an attempt has just failed or a capture has just ended.
void SessionSound::retryCapture() {
    TESSARY_EXPECT_ON(main_);
    if (captureRetryTimer_ || capture_ || !capturable() || !hasSender()) return;
    std::weak_ptr<SessionSound> weak = weak_from_this();
    captureRetryTimer_ = platform::Timer::start(main_, captureRetryEvery, captureRetryEvery, [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (!self->hasSender()) {
            self->stopCaptureRetry();
            return;
        }
        self->startCapture();
        if (self->capture_) self->stopCaptureRetry();
    });
}

void SessionSound::stopCaptureRetry() {
    if (!captureRetryTimer_) return;
    captureRetryTimer_->cancel();
    captureRetryTimer_.reset();
}

// Makes one packet of a sine, the same in both channels. The phase lives in the sender, so the
// wave continues without a jump from one packet to the next.
void SessionSound::tone() {
    TESSARY_EXPECT_ON(*soundQueue_);
    std::shared_ptr<AudioSender> sender;
    {
        std::lock_guard guard(senderLock_);
        sender = sender_;
    }
    if (!sender) return;
    auto buffer = ostrel::PcmBuffer::make(ostrel::AudioFormat::pcm, ostrel::AudioFormat::packetFrames);
    if (!buffer) return;
    buffer->setFrameLength(ostrel::AudioFormat::packetFrames);
    auto left = buffer->floatData(0);
    auto right = buffer->floatData(1);
    for (std::size_t i = 0; i < ostrel::AudioFormat::packetFrames; ++i) {
        const float sample = static_cast<float>(std::sin(sender->phase)) * 0.25f;
        left[i] = sample;
        right[i] = sample;
        sender->phase += toneStep;
    }
    // Dropping whole turns leaves the sine unchanged and keeps the phase small, so it does not
    // lose precision over a long session. A phase of 7.0 becomes about 0.717.
    sender->phase = std::fmod(sender->phase, 2 * M_PI);
    sender->take(*buffer);
}

// Arrival time and age are taken here, before the packet waits in the microphone queue, so that
// wait does not count as network delay.
void SessionSound::handleMicrophone(std::uint32_t sequence, std::uint64_t captureNanos, const ostrel::Bytes& payload) {
    TESSARY_EXPECT_ON(main_);
    if (setup_.isSecondary) return;
    const platform::Clock& clock = dispatcher_.clock();
    const double arrivedAt = clock.uptimeNow();
    const auto wall = static_cast<std::int64_t>(wallNanos(clock));
    // The client's value is capped before the cast, so a huge one cannot become negative. Both
    // operands below are then non-negative and their difference cannot overflow.
    const auto capture = static_cast<std::int64_t>(
        std::min<std::uint64_t>(captureNanos, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    std::optional<int> age;
    // An age is passed on only from 0 to just under 5 seconds; a capture time ahead of this host's
    // clock gives none. A difference of 120,500,000 ns becomes 120 ms.
    if (const std::int64_t nanos = wall - capture; nanos >= 0 && nanos <= 4'999'999'999)
        age = static_cast<int>(nanos / 1'000'000);
    std::weak_ptr<SessionSound> weak = weak_from_this();
    microphoneQueue_->post([weak, sequence, payload, age, arrivedAt] {
        if (auto self = weak.lock()) self->microphonePacket(sequence, payload, age, arrivedAt);
    });
}

void SessionSound::microphonePacket(std::uint32_t sequence, const ostrel::Bytes& payload, std::optional<int> age,
                                    double arrivedAt) {
    TESSARY_EXPECT_ON(*microphoneQueue_);
    microphonePackets_ += 1;
    // Without a player, packets 1, 251, 501 and so on try to make one, so a missing device is not
    // looked up for every packet.
    if (!microphoneOutput_ && microphonePackets_ % 250 == 1) {
        std::optional<std::string> problem;
        if (setup_.testPattern) {
            if (!microphoneProblemLogged_)
                log("microphone: the client sends its microphone (a test host does not play it)");
            microphoneProblemLogged_ = true;
        } else if (!parts_.audio || !AudioPlayer::device(*parts_.audio, soundDevices::microphoneUID)) {
            problem = noMicrophone;
        } else {
            auto player =
                AudioPlayer::make(parts_.audio, std::string(soundDevices::microphoneUID), "microphone", parts_.defaults);
            if (player->start()) {
                microphoneOutput_ = std::move(player);
                // Taken after the start succeeded; packets that queued up while the device was
                // opening compare as older and are skipped.
                microphoneReadyAt_ = dispatcher_.clock().uptimeNow();
                microphoneProblemLogged_ = false;
                log("microphone: the client's microphone is played into Tessary Microphone");
            } else {
                problem = "the Tessary Microphone device could not be started";
            }
        }
        if (problem && !microphoneProblemLogged_) {
            log("microphone: the client sends its microphone, but " + *problem);
            microphoneProblemLogged_ = true;
        }
    }
    if (!microphoneOutput_) return;
    // Packets that came before the player was ready are old by now.
    if (arrivedAt >= microphoneReadyAt_) microphoneOutput_->received(sequence, payload, age);
    if (microphonePackets_ % 500 == 0)
        if (auto report = microphoneOutput_->takeReport()) log(*report);
}

void SessionSound::setMicrophoneOffered(bool on) {
    TESSARY_EXPECT_ON(main_);
    const bool wasRunning = demandTimer_ != nullptr;
    if (demandTimer_) {
        demandTimer_->cancel();
        demandTimer_.reset();
    }
    // With no remembered decision the next tick counts as a change, so the client is told even if
    // the answer is the same as before.
    microphoneWantedNow_.reset();
    if (!on) {
        if (wasRunning) log("microphone: the client no longer offers its microphone");
        stopMicrophone();
        return;
    }
    log("microphone: the client offers its microphone");
    std::weak_ptr<SessionSound> weak = weak_from_this();
    demandTimer_ = platform::Timer::start(main_, 0, 0.5, [weak] {
        if (auto self = weak.lock()) self->microphoneDemandTick();
    });
}

void SessionSound::microphoneDemandTick() {
    TESSARY_EXPECT_ON(main_);
    microphoneDemandTicks_ += 1;
    bool wanted = false;
    std::string reason;
    const double now = dispatcher_.clock().uptimeNow();
    std::optional<std::uint32_t> device;
    // The device is looked up only when the answer can depend on it.
    if (parts_.audio && !setup_.testPattern && microphoneOnlyWhileRecorded())
        device = AudioPlayer::device(*parts_.audio, soundDevices::microphoneUID);
    if (setup_.testPattern) {
        wanted = true;
        reason = "a test host always asks for it";
    } else if (!microphoneOnlyWhileRecorded()) {
        wanted = true;
        reason = "set in the menu to be sent all along";
    } else if (!device) {
        reason = noMicrophone;
    } else if (auto listeners = MicrophoneDemand::listeners(*parts_.audio, *device, setup_.ownPid); !listeners) {
        // An unknown answer counts as wanted, so a recording app is not left without sound.
        wanted = true;
        reason = "macOS does not say who records";
    } else {
        if (!listeners->empty()) {
            microphoneLastRecorded_ = now;
            for (const auto& listener : *listeners) {
                if (!reason.empty()) reason += ", ";
                reason += outsideText(listener.name);
            }
            reason += " records";
        }
        // The last-recorded time starts far in the past, so a session that never saw a recorder
        // gets false here.
        wanted = now - microphoneLastRecorded_ < recordedHold;
    }
    bool send = false;
    if (!microphoneWantedNow_ || *microphoneWantedNow_ != wanted) {
        microphoneWantedNow_ = wanted;
        if (wanted) {
            log("microphone: asking the client for its microphone (" + reason + ")");
        } else {
            log("microphone: not asking the client for its microphone" +
                (reason.empty() ? std::string(" (nobody records)") : " (" + reason + ")"));
            stopMicrophone();
        }
        send = true;
    } else {
        // An unchanged decision is repeated on every fourth tick, two seconds apart at the timer's
        // pace.
        send = microphoneDemandTicks_ % 4 == 0;
    }
    if (send)
        client_->sendMessage(ostrel::HostMessage{ostrel::HostMessage::MicrophoneWanted{wanted}}, 1);
}

void SessionSound::stopMicrophone() {
    std::weak_ptr<SessionSound> weak = weak_from_this();
    // Posted rather than done directly, because the player belongs to that queue. Packets queued
    // earlier are handled first.
    microphoneQueue_->post([weak] {
        auto self = weak.lock();
        if (!self) return;
        TESSARY_EXPECT_ON(*self->microphoneQueue_);
        if (self->microphoneOutput_) {
            self->microphoneOutput_->stop();
            self->microphoneOutput_.reset();
        }
        // Counting starts over, so the next packet is number 1 and tries for a player at once.
        self->microphonePackets_ = 0;
    });
}

void SessionSound::stop() {
    TESSARY_EXPECT_ON(main_);
    if (toneTimer_) {
        toneTimer_->cancel();
        toneTimer_.reset();
    }
    if (demandTimer_) {
        demandTimer_->cancel();
        demandTimer_.reset();
    }
    stopCaptureRetry();
    // Only the owner of the switch puts it back, so any kind may ask.
    if (parts_.output) parts_.output->stopListening(owner_);
    // An end-of-recording task still waiting on the main executor finds this null and starts no
    // retry.
    capture_.reset();
    captureProblemLogged_ = false;
    {
        std::lock_guard guard(senderLock_);
        sender_.reset();
    }
    stopMicrophone();
}

}  // namespace vorlane
