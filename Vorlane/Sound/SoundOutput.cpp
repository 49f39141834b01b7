#include "Vorlane/Sound/SoundOutput.hpp"

#include "Vorlane/Server/Log.hpp"
#include "Vorlane/Sound/SoundDevices.hpp"

#include <atomic>
#include <mutex>

namespace vorlane {

namespace {

std::mutex processLock;
std::weak_ptr<SoundOutput> processOutputHeld;

}  // namespace

SoundOutput::SoundOutput(std::shared_ptr<platform::AudioSystem> system, platform::Defaults& defaults)
    : system_(std::move(system)), defaults_(defaults) {}

std::uint64_t SoundOutput::newOwner() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}

void SoundOutput::setProcessOutput(std::weak_ptr<SoundOutput> output) {
    std::lock_guard guard(processLock);
    processOutputHeld = std::move(output);
}

std::shared_ptr<SoundOutput> SoundOutput::processOutput() {
    std::lock_guard guard(processLock);
    return processOutputHeld.lock();
}

std::vector<SoundOutput::Device> SoundOutput::devices() {
    std::vector<Device> out;
    for (const auto& device : system_->devices()) {
        if (!device.outputStreams || *device.outputStreams == 0) continue;
        // A device that cannot answer the question is not left out.
        if (device.canBeDefault && !*device.canBeDefault) continue;
        if (!device.uid || !device.name) continue;
        out.push_back(Device{device.id, *device.uid, *device.name});
    }
    return out;
}

std::string SoundOutput::choice() const {
    auto stored = defaults_.stringValue(duringKey);
    if (stored && !stored->empty()) return *stored;
    return soundDevices::speakersUID;
}

std::optional<std::string> SoundOutput::uid(std::uint32_t id) { return system_->deviceUID(id); }
std::optional<std::string> SoundOutput::name(std::uint32_t id) { return system_->deviceName(id); }

void SoundOutput::apply() {
    const std::string chosen = choice();
    if (chosen == unchanged) return;
    std::optional<Device> target;
    for (auto& device : devices())
        if (device.uid == chosen) {
            target = device;
            break;
        }
    if (!target) {
        log(std::string("sound output: left as it is; ") +
            (chosen == soundDevices::speakersUID
                 ? "this Mac has no Tessary Speakers device (Install Tessary Microphone, in the Tessary Host menu, adds it)"
                 : "the device chosen for sessions is not connected"));
        return;
    }
    const auto current = system_->defaultOutput();
    if (!current || *current == 0 || *current == target->id) return;
    bool wroteBefore = false;
    if (!defaults_.stringValue(beforeKey)) {
        if (const auto currentUID = uid(*current)) wroteBefore = defaults_.set(beforeKey, *currentUID);
    }
    if (!system_->setDefaultOutput(target->id)) {
        // Only a record this call made goes: an older one names the user's real
        // output from before an earlier switch and must survive.
        if (wroteBefore) defaults_.remove(beforeKey);
        log("sound output: could not be switched to " + outsideText(target->name));
        return;
    }
    (void)system_->setSystemOutput(target->id);
    defaults_.set(setKey, target->uid);
    const auto former = name(*current);
    log("sound output: " + outsideText(target->name) + " while the client listens (was " +
        (former ? outsideText(*former) : std::string("unknown")) + ")");
}

void SoundOutput::putBack() {
    const auto before = defaults_.stringValue(beforeKey);
    if (!before) return;
    const auto setFor = defaults_.stringValue(setKey);
    defaults_.remove(beforeKey);
    defaults_.remove(setKey);
    const auto current = system_->defaultOutput();
    if (!current || *current == 0) return;
    const auto currentUID = uid(*current);
    if (!currentUID) return;
    if (!setFor || *setFor != *currentUID) {
        const auto currentName = name(*current);
        log("sound output: left on " + (currentName ? outsideText(*currentName) : std::string("the current device")) +
            ", chosen meanwhile");
        return;
    }
    std::optional<Device> former;
    for (auto& device : devices())
        if (device.uid == *before) {
            former = device;
            break;
        }
    if (!former) {
        log("sound output: the device used before is no longer connected; left as it is");
        return;
    }
    if (!system_->setDefaultOutput(former->id)) {
        log("sound output: could not be put back to " + outsideText(former->name));
        return;
    }
    (void)system_->setSystemOutput(former->id);
    log("sound output: back to " + outsideText(former->name));
}

void SoundOutput::startListening(std::uint64_t owner) {
    if (owner_) {
        owner_ = owner;
        return;
    }
    owner_ = owner;
    apply();
}

void SoundOutput::stopListening(std::uint64_t owner) {
    if (!owner_ || *owner_ != owner) return;
    owner_.reset();
    putBack();
}

void SoundOutput::choiceChanged() {
    if (!owner_) return;
    putBack();
    apply();
}

void SoundOutput::putBackIfRecorded() {
    if (defaults_.stringValue(beforeKey)) putBack();
}

}  // namespace vorlane
