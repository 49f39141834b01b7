#pragma once

// Switches the default output to the device chosen for sessions (the discarding
// "Tessary Speakers" unless the user chose otherwise) while a client listens,
// and puts the former device back afterwards unless the user picked another
// one meanwhile. What was switched is kept in the user defaults, so a later
// launch still puts it back. One per process; MAIN only.
//
// The switch belongs to the session that asked for it last: a session that
// stops after another one took the switch over leaves it alone.

#include "Platform/Audio/Audio.hpp"
#include "Platform/Store/Defaults.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlane {

class SoundOutput {
public:
    struct Device {
        std::uint32_t id = 0;
        std::string uid;
        std::string name;
        friend bool operator==(const Device&, const Device&) = default;
    };

    static constexpr const char* beforeKey = "soundOutputBeforeSession";
    static constexpr const char* duringKey = "soundOutputDuringSession";
    static constexpr const char* setKey = "soundOutputSetForSession";
    static constexpr const char* unchanged = "unchanged";

    SoundOutput(std::shared_ptr<platform::AudioSystem> system, platform::Defaults& defaults);

    // The devices that can be the default output, in the system's order.
    std::vector<Device> devices();
    // The UID chosen for sessions, or "unchanged".
    std::string choice() const;

    void apply();
    void putBack();

    // A number that names one listener (a session) for the calls below.
    static std::uint64_t newOwner();
    // Switches unless already switched; when another owner holds the switch,
    // this one takes it over.
    void startListening(std::uint64_t owner);
    // Puts back, but only for the owner that holds the switch.
    void stopListening(std::uint64_t owner);
    bool isListening() const { return owner_.has_value(); }
    const std::shared_ptr<platform::AudioSystem>& system() const { return system_; }
    // The menu's new choice while a client listens: put back, then apply it.
    void choiceChanged();
    // At launch and on the way out: undoes a switch that is still recorded.
    void putBackIfRecorded();

    // The process's one switch, for the way out; set by whoever made it.
    static void setProcessOutput(std::weak_ptr<SoundOutput> output);
    static std::shared_ptr<SoundOutput> processOutput();

private:
    std::optional<std::string> uid(std::uint32_t id);
    std::optional<std::string> name(std::uint32_t id);

    std::shared_ptr<platform::AudioSystem> system_;
    platform::Defaults& defaults_;
    std::optional<std::uint64_t> owner_;
};

}  // namespace vorlane
