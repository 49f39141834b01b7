/*
 * Checks how `SoundOutput` switches the Mac's default output while a client listens and puts the
 * former device back afterwards. `startListening` records the former device and the one it set
 * under two settings keys, and `stopListening` uses both to decide whether to go back. The records
 * live in the settings, so a later launch can finish what a crashed run left undone. Each listener
 * has an owner token, and only the latest owner may end the switch.
 */
#include "Platform/Audio/SimulatedAudioSystem.hpp"
#include "Platform/Store/Defaults.hpp"
#include "Vorlane/Sound/SoundOutput.hpp"
#include "tests/support/LogCapture.hpp"

#include <gtest/gtest.h>

namespace {

using platform::AudioDevice;
using vorlane::SoundOutput;

constexpr std::uint32_t speakers = 1, tessary = 2, headphones = 3;

// A system with three outputs, the speakers being the default. `output` uses `system` and
// `defaults`, so it has to stay below them in the order of declaration.
struct Fixture {
    std::shared_ptr<platform::SimulatedAudioSystem> system = platform::SimulatedAudioSystem::make();
    platform::MemoryDefaults defaults;
    std::shared_ptr<SoundOutput> output = std::make_shared<SoundOutput>(system, defaults);
    tessary_test::LogCapture log;

    // Passing false leaves out the device that sessions switch to when nothing else is chosen.
    explicit Fixture(bool withTessary = true) {
        system->addDevice(AudioDevice{speakers, "BuiltIn_UID", "MacBook Speakers", 1, true});
        if (withTessary) system->addDevice(AudioDevice{tessary, "TessarySpeakers_UID", "Tessary Speakers", 1, true});
        system->addDevice(AudioDevice{headphones, "Phones_UID", "Headphones", 1, true});
        system->setDefault(speakers);
    }
    std::optional<std::string> value(const char* key) const { return defaults.stringValue(key); }
};

TEST(SoundOutput, DevicesLeaveOutWhatCannotBeTheDefault) {
    auto system = platform::SimulatedAudioSystem::make();
    system->addDevice(AudioDevice{1, "A", "Output A", 1, true});
    system->addDevice(AudioDevice{2, "B", "Input only", 0, true});
    system->addDevice(AudioDevice{3, "C", "Refuses default", 1, false});
    system->addDevice(AudioDevice{4, "D", "Cannot tell", 1, std::nullopt});
    system->addDevice(AudioDevice{5, std::nullopt, "No UID", 1, true});
    system->addDevice(AudioDevice{6, "F", std::nullopt, 1, true});
    system->addDevice(AudioDevice{7, "G", "No streams known", std::nullopt, true});
    platform::MemoryDefaults defaults;
    SoundOutput output(system, defaults);
    // A device needs a UID, a name and a stream count known to be above zero. A definite no to
    // being the default rules it out, but an unknown answer does not, which is why device 4 stays.
    const std::vector<SoundOutput::Device> expected{{1, "A", "Output A"}, {4, "D", "Cannot tell"}};
    EXPECT_EQ(output.devices(), expected);
}

// Runs each case through one full start and stop. A case has two hooks: `before` sets up the state
// the switch meets, and `during` changes something the putting back has to notice.
TEST(SoundOutput, SwitchAndPutBackOutcomes) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> before;  // before the switch
        std::function<void(Fixture&)> during;  // while the client listens
        std::vector<std::string> lines;
        std::uint32_t finalDefault;
    };
    const std::vector<Case> cases{
        {"switched and put back", {}, {},
         {"sound output: Tessary Speakers while the client listens (was MacBook Speakers)",
          "sound output: back to MacBook Speakers"},
         speakers},
        {"an empty choice: the speakers", [](Fixture& f) { f.defaults.set(SoundOutput::duringKey, std::string()); }, {},
         {"sound output: Tessary Speakers while the client listens (was MacBook Speakers)",
          "sound output: back to MacBook Speakers"},
         speakers},
        {"choice unchanged", [](Fixture& f) { f.defaults.set(SoundOutput::duringKey, std::string("unchanged")); }, {},
         {}, speakers},
        {"already the default", [](Fixture& f) { f.system->setDefault(tessary); }, {}, {}, tessary},
        {"chosen meanwhile", {}, [](Fixture& f) { f.system->setDefault(headphones); },
         {"sound output: Tessary Speakers while the client listens (was MacBook Speakers)",
          "sound output: left on Headphones, chosen meanwhile"},
         headphones},
        {"former unplugged", {}, [](Fixture& f) { f.system->removeDevice(speakers); },
         {"sound output: Tessary Speakers while the client listens (was MacBook Speakers)",
          "sound output: the device used before is no longer connected; left as it is"},
         tessary},
        {"chosen device not connected", [](Fixture& f) { f.defaults.set(SoundOutput::duringKey, std::string("Gone_UID")); },
         {}, {"sound output: left as it is; the device chosen for sessions is not connected"}, speakers},
        {"switch refused", [](Fixture& f) { f.system->failSetDefault = true; }, {},
         {"sound output: could not be switched to Tessary Speakers"}, speakers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // An empty `std::function` throws when called, so cases without a hook have to be skipped
        // here and below.
        if (c.before) c.before(f);
        const auto owner = SoundOutput::newOwner();
        f.output->startListening(owner);
        if (c.during) c.during(f);
        // Goes back only if the default is still the device that was set. A default picked by the
        // user in the meantime stays, and so does the present one when the former device is gone.
        f.output->stopListening(owner);
        EXPECT_EQ(f.log.lines(), c.lines);
        EXPECT_EQ(f.system->defaultOutput(), c.finalDefault);
        // No record may outlive the stop, whatever the outcome. A leftover would make a later
        // launch move the output for no reason.
        EXPECT_FALSE(f.value(SoundOutput::beforeKey));
        EXPECT_FALSE(f.value(SoundOutput::setKey));
    }
}

TEST(SoundOutput, WithoutTheSpeakersDeviceNothingChanges) {
    Fixture f(false);
    f.output->startListening(SoundOutput::newOwner());
    EXPECT_EQ(f.log.lines(), std::vector<std::string>{"sound output: left as it is; this Mac has no Tessary Speakers "
                                                      "device (Install Tessary Microphone, in the Tessary Host menu, adds it)"});
    EXPECT_EQ(f.system->defaultOutput(), speakers);
    // Nothing was switched, so nothing is recorded that would have to be put back.
    EXPECT_FALSE(f.value(SoundOutput::beforeKey));
}

TEST(SoundOutput, SwitchSetsTheAlertOutputAndRecordsBothKeys) {
    Fixture f;
    // Nobody stops listening in this test, so both records can be read while the switch is in
    // force.
    f.output->startListening(SoundOutput::newOwner());
    EXPECT_EQ(f.system->systemOutput(), tessary);
    // The keys hold UIDs, not the numeric device ids that the audio system uses.
    EXPECT_EQ(f.value(SoundOutput::beforeKey), "BuiltIn_UID");
    EXPECT_EQ(f.value(SoundOutput::setKey), "TessarySpeakers_UID");
}

TEST(SoundOutput, EarliestRecordWinsAfterACrashAndAFailedSwitchKeepsIt) {
    Fixture f;
    // An earlier run switched from the speakers and ended without putting back.
    f.defaults.set(SoundOutput::beforeKey, std::string("BuiltIn_UID"));
    // The default now differs from the recorded device, so a record that was overwritten would
    // read "Phones_UID".
    f.system->setDefault(headphones);
    f.system->failSetDefault = true;
    f.output->apply();
    EXPECT_EQ(f.value(SoundOutput::beforeKey), "BuiltIn_UID") << "the user's real output must not be forgotten";
    f.system->failSetDefault = false;
    // This switch succeeds, and again the existing record is kept instead of being replaced by the
    // headphones.
    f.output->apply();
    EXPECT_EQ(f.value(SoundOutput::beforeKey), "BuiltIn_UID");
    // The next launch puts the earliest device back.
    f.output->putBackIfRecorded();
    EXPECT_EQ(f.system->defaultOutput(), speakers);
}

TEST(SoundOutput, ASessionThatLostTheSwitchDoesNotPutItBack) {
    Fixture f;
    // Each call of `newOwner` gives a different token, which is how a late stop is told from a
    // current one.
    const auto replaced = SoundOutput::newOwner(), next = SoundOutput::newOwner();
    f.output->startListening(replaced);
    f.output->startListening(next);  // the new session asks while the old one is still stopping
    // The switch already belongs to `next`, so this stop has no effect on the output or on the
    // listening state.
    f.output->stopListening(replaced);
    EXPECT_EQ(f.system->defaultOutput(), tessary) << "the new session's listener lost its switch";
    EXPECT_TRUE(f.output->isListening());
    f.output->stopListening(next);
    EXPECT_EQ(f.system->defaultOutput(), speakers);
    EXPECT_FALSE(f.output->isListening());
}

TEST(SoundOutput, NewChoiceWhileListeningTakesEffectAtOnce) {
    Fixture f;
    const auto owner = SoundOutput::newOwner();
    f.output->startListening(owner);
    f.defaults.set(SoundOutput::duringKey, std::string("Phones_UID"));
    // The output moves straight from the first session device to the headphones. The record must
    // keep the speakers, not the device in between, or the stop below would put back the wrong
    // one.
    f.output->choiceChanged();
    EXPECT_EQ(f.system->defaultOutput(), headphones);
    f.output->stopListening(owner);
    EXPECT_EQ(f.system->defaultOutput(), speakers);
    // With nobody listening a new choice waits for the next session.
    f.defaults.set(SoundOutput::duringKey, std::string("TessarySpeakers_UID"));
    // Without a listener the choice is only stored: no switch takes place and no record is made.
    f.output->choiceChanged();
    EXPECT_EQ(f.system->defaultOutput(), speakers);
    EXPECT_FALSE(f.value(SoundOutput::beforeKey));
}

TEST(SoundOutput, DeviceNamesAreEscapedInTheLog) {
    Fixture f;
    f.system->removeDevice(tessary);
    // A device name comes from outside the program. A raw newline in it would start a second line
    // in the log that looks like a genuine entry.
    f.system->addDevice(AudioDevice{9, "TessarySpeakers_UID", "Evil\n[00:00:00.000] forged", 1, true});
    f.output->startListening(SoundOutput::newOwner());
    // One single line shows that the newline did not get through. The expected text below has a
    // backslash and the letter n in its place.
    ASSERT_EQ(f.log.lines().size(), 1u);
    EXPECT_EQ(f.log.lines()[0],
              "sound output: Evil\\n[00:00:00.000] forged while the client listens (was MacBook Speakers)");
}

}  // namespace
