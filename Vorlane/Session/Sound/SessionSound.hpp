#pragma once

// A session's sound, both ways: the Mac's sound to the client while it asks
// for it (the output switched for the session, the output's sound captured,
// encoded and sent; a test tone with the test pattern), and the client's
// microphone played into the virtual microphone while it offers it, asked for
// only while an app on the Mac records from that device.
//
// Setters, the demand timer and the packet entry run on MAIN; the player and
// its counters belong to the "tessary.host.microphone" queue; the sender is
// fed on "vantel.capture.audio" and is handed over under `senderLock_`.

#include "Ostrel/Messages/HostMessage.hpp"
#include "Ostrel/Wire/Packet.hpp"
#include "Platform/Audio/Audio.hpp"
#include "Platform/Store/Defaults.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Vorlane/Sound/AudioPlayer.hpp"
#include "Vorlane/Sound/AudioSender.hpp"
#include "Vorlane/Session/SessionEnvironment.hpp"
#include "Vorlane/Session/SessionRoom.hpp"
#include "Vorlane/Sound/SoundOutput.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vorlane {

class SessionSound : public std::enable_shared_from_this<SessionSound> {
public:
    // What is particular to the sound room; the rest comes with the room's
    // context, the sound system, output switch and defaults from its
    // environment.
    struct Setup {
        bool isSecondary = false;  // second display or keyboard use
        bool testPattern = false;
        // Whether this kind of session captures the Mac's sound at all.
        bool capturesSound = true;
        std::int32_t ownPid = 0;
    };

    static std::shared_ptr<SessionSound> make(const RoomContext& room, Setup setup);
    ~SessionSound();

    // MAIN.
    void setAudioWanted(bool on);
    void handleMicrophone(std::uint32_t sequence, std::uint64_t captureNanos, const ostrel::Bytes& payload);
    void setMicrophoneOffered(bool on);
    void microphoneDemandTick();
    // Also on resume. Runs on the microphone queue.
    void stopMicrophone();
    // The session's stop: timers, capture, sender, player, output switch.
    void stop();

    // The sender's statistics since the last call; nothing without a sender.
    std::optional<AudioSender::Counters> takeSenderCounters();
    bool hasSender() const;
    bool capturesNow() const;
    std::optional<bool> microphoneWantedNow() const { return microphoneWantedNow_; }

    static constexpr const char* microphoneQueueName = "tessary.host.microphone";
    static constexpr const char* soundQueueName = "vantel.capture.audio";

private:
    SessionSound(const RoomContext& room, Setup setup);
    bool microphoneOnlyWhileRecorded() const;
    bool capturable() const;
    void startCapture();
    // While the client wants sound and nothing is captured, starts the
    // capture again every few seconds until it runs.
    void retryCapture();
    void stopCaptureRetry();
    void tone();
    void microphonePacket(std::uint32_t sequence, const ostrel::Bytes& payload, std::optional<int> age,
                          double arrivedAt);

    Setup setup_;
    // From the environment: no sound system (audio null) on a host without
    // one; no output switch (output null) when it is never switched.
    const SessionEnvironment::SoundParts parts_;
    platform::Dispatcher& dispatcher_;
    const std::shared_ptr<ClientLink> client_;
    platform::Executor& main_;
    // The session's own serial queues, for the client's microphone and the
    // sound sent to it.
    const std::shared_ptr<platform::Executor> microphoneQueue_;
    const std::shared_ptr<platform::Executor> soundQueue_;
    const std::uint64_t owner_;

    mutable std::mutex senderLock_;  // guards sender_
    std::shared_ptr<AudioSender> sender_;

    // MAIN.
    std::shared_ptr<platform::Timer> toneTimer_;
    std::unique_ptr<platform::SoundCapture> capture_;
    std::shared_ptr<platform::Timer> captureRetryTimer_;
    // A line said the capture is missing; the next success says it is back.
    bool captureProblemLogged_ = false;
    std::shared_ptr<platform::Timer> demandTimer_;
    std::optional<bool> microphoneWantedNow_;
    double microphoneLastRecorded_ = -1e300;
    std::int64_t microphoneDemandTicks_ = 0;

    // The microphone queue.
    std::shared_ptr<AudioPlayer> microphoneOutput_;
    std::int64_t microphonePackets_ = 0;
    bool microphoneProblemLogged_ = false;
    double microphoneReadyAt_ = 0;
};

}  // namespace vorlane
