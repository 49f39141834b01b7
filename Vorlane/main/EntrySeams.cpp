#include "Vorlane/main/EntrySeams.hpp"

#include "Platform/Network/Announcer.hpp"
#include "Platform/Audio/Audio.hpp"
#include "Platform/Dispatch/AsioDispatcher.hpp"
#include "Platform/Network/AsioNetwork.hpp"
#include "Platform/Store/Defaults.hpp"
#include "Platform/Display/Display.hpp"
#include "Platform/Desktop/Power.hpp"
#include "Platform/Desktop/Gnome/GnomeIdleInhibitor.hpp"
#include "Platform/Display/DisplayRegistry.hpp"
#include "Platform/System/SessionBus.hpp"
#include "Vorlane/Power/KeepAwake.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/App/PairedDeviceWatch.hpp"
#include "Vorlane/Reach/NetworkReport.hpp"
#include "Vorlane/Rendezvous/RendezvousStart.hpp"
#include "Vorlane/Screen/VirtualDisplay.hpp"
#include "Vorlane/Server/HostServer.hpp"
#include "Vorlane/Session/DesktopChoice.hpp"
#include "Vorlane/Session/GnomeSessionEnvironment.hpp"
#include "Vorlane/Session/X11DesktopSessionEnvironment.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/main/DiagnosticCommands.hpp"
#include "Vorlane/Sound/SoundCommands.hpp"
#include "Vorlane/Sound/SoundOutput.hpp"
#include "Vorlane/main/HostApp.hpp"
#include "Vorlane/main/LiveProbes.hpp"
#include "Vorlane/main/HostOptions.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vorlane::entrySeams {

namespace {

// The GNOME session manager's idle inhibitor beside the X screen savers.
platform::IdleHolds idleHolds(DesktopKind kind) {
    if (kind != DesktopKind::gnome) return {};
    return [] {
        return platform::gnome_idle::take(KeepAwake::assertionName, [](std::string_view line) { vorlane::log(line); });
    };
}

class AsioServerParts final : public HostServerParts {
public:
    explicit AsioServerParts(platform::AsioDispatcher& dispatcher)
        : dispatcher_(dispatcher),
          network_(dispatcher),
          announcer_([](const std::string& line) { log(line); }),
          defaults_(platform::FileDefaults::defaultFile()),
          choice_(chooseDesktop(desktopFacts(&defaults_))),
          audio_(platform::makeSoundServerAudio()),
          soundOutput_(std::make_shared<SoundOutput>(audio_, defaults_)) {
        // An earlier run that ended while a client listened left the output switched.
        soundOutput_->putBackIfRecorded();
        // Earlier runs that were killed left their private buses' folders,
        // their displays' files and maybe the displays' power saving off.
        platform::SessionBus::removeLeftovers();
        platform::DisplayRegistry::removeLeftovers();
        platform::LinuxPowerAssertions::putBackLeftovers(platform::LinuxPowerAssertions::defaultRecords(),
                                                         [](std::string_view line) { log(line); });
        SoundOutput::setProcessOutput(soundOutput_);
        // Where the sessions' displays live, decided once for the run.
        auto separate = std::make_shared<LinuxSessionEnvironment>(
            dispatcher_, SessionEnvironment::SoundParts{audio_, soundOutput_, &defaults_}, true, &defaults_);
        const auto& choice = choice_;
        log(choice.line);
        if (choice.kind == DesktopKind::gnome) {
            environment_ = std::make_shared<GnomeSessionEnvironment>(dispatcher_, separate);
        } else if (choice.kind == DesktopKind::x11) {
            std::string reason;
            environment_ = makeX11DesktopEnvironment(
                dispatcher_, SessionEnvironment::SoundParts{audio_, soundOutput_, &defaults_}, reason);
            if (!environment_) log("desktop: the X11 desktop takes no monitors (" + reason + "); sessions get separate displays");
        }
        if (!environment_) {
            // The device that comes back after a restart finds its display
            // ready; the test pattern needs none.
            if (!HostOptions::testPattern) separate->prepareRememberedDisplay();
            environment_ = std::move(separate);
        }
    }

    std::shared_ptr<HostServer> makeServer(const TerminalServerContext& context) override {
        HostServerSetup setup;
        setup.port = context.port;
        setup.store = &context.store;
        setup.identity = context.identity;
        setup.hostName = context.hostName;
        setup.networkHostName = HostApp::networkHostName();
        setup.dispatcher = &dispatcher_;
        setup.network = &network_;
        setup.announcer = &announcer_;
        setup.defaults = &defaults_;
        setup.keepAwake = &keepAwake_;
        setup.accessibility = std::make_shared<platform::SettableAccessibility>(accessibilityTrusted());
        setup.exitProcess = [](int status) {
            giveBackOnTheWayOut();
            std::fflush(nullptr);
            std::_Exit(status);
        };
        setup.testPattern = HostOptions::testPattern;
        setup.clipboardName = HostOptions::clipboardName;
        setup.maxKbps = HostOptions::maxKbps;
        setup.maxPixelRate = HostOptions::maxPixelRate;
        setup.limitKbps = HostOptions::limitKbps;
        setup.limitQueueMilliseconds = HostOptions::limitQueueMilliseconds;
        setup.sessionEnvironment = environment_;
        return HostServer::make(std::move(setup));
    }
    platform::Defaults& defaults() override { return defaults_; }

private:
    platform::AsioDispatcher& dispatcher_;
    platform::AsioNetwork network_;
    platform::AvahiAnnouncer announcer_;
    platform::FileDefaults defaults_;
    // Where the sessions' displays live, decided once for the run.
    const DesktopChoice choice_;
    // One for the process: the assertions outlive a server made anew. On
    // the GNOME desktop its session manager keeps the screen on too.
    KeepAwake keepAwake_{std::make_shared<platform::LinuxPowerAssertions>(
                             &platform::LinuxPowerAssertions::userAndVirtualDisplays,
                             [](std::string_view line) { vorlane::log(line); },
                             platform::LinuxPowerAssertions::defaultRecords(), platform::LinuxPowerAssertions::x11Dpms(),
                             idleHolds(choice_.kind)),
                         &defaults_};
    std::shared_ptr<platform::AudioSystem> audio_;
    std::shared_ptr<SoundOutput> soundOutput_;
    std::shared_ptr<SessionEnvironment> environment_;
};

// The host server with what it speaks through, kept together for the run.
class HostTerminalServer final : public TerminalServer {
public:
    HostTerminalServer(const TerminalServerContext& context, platform::AsioDispatcher& dispatcher)
        : parts_(dispatcher) {
        server_ = parts_.makeServer(context);
        // Started here so that a port in use is reported as the entry expects,
        // before the main loop runs.
        server_->start();
        if (server_->listenerState() == platform::ListenerState::failed)
            throw std::runtime_error("the port is in use or cannot be opened");
        // Devices forgotten from another process lose their sessions at once.
        std::weak_ptr<HostServer> weak = server_;
        watch_ = std::make_unique<PairedDeviceWatch>(
            dispatcher.main(), context.store.directory() / HostStore::devicesFile,
            [weak](const std::set<std::string>& keys) {
                auto server = weak.lock();
                if (!server) return;
                for (const auto& text : keys)
                    if (auto key = platform::crypto::base64Decode(text))
                        server->endSession(*key, "the device was forgotten");
            });
        agent_ = startRendezvous(
            HostOptions::rendezvousFolder, [weak = std::weak_ptr<HostServer>(server_)] { return weak.lock(); },
            context.store, context.identity, context.hostName, dispatcher);
    }

    void start() override {}

private:
    AsioServerParts parts_;
    std::shared_ptr<HostServer> server_;
    std::unique_ptr<PairedDeviceWatch> watch_;
    std::shared_ptr<RendezvousAgent> agent_;
};

}  // namespace

std::unique_ptr<HostServerParts> makeHostServerParts(platform::Dispatcher& dispatcher) {
    auto* asio = dynamic_cast<platform::AsioDispatcher*>(&dispatcher);
    if (!asio) throw std::runtime_error("the host server needs the process's event loop");
    return std::make_unique<AsioServerParts>(*asio);
}

std::shared_ptr<TerminalServer> makeTerminalServer(const TerminalServerContext& context) {
    auto* dispatcher = dynamic_cast<platform::AsioDispatcher*>(&context.dispatcher);
    if (!dispatcher) throw std::runtime_error("the terminal server needs the process's event loop");
    return std::make_shared<HostTerminalServer>(context, *dispatcher);
}

void prepareServerProcess() {
    std::string note;
    if (!platform::SessionBus::ensure(note) || !note.empty()) log("virtual display: " + note);
}

void giveBackOnTheWayOut() {
    platform::SessionBus::end();
    platform::LinuxPowerAssertions::putBackLeftovers(platform::LinuxPowerAssertions::defaultRecords(),
                                                     [](std::string_view line) { log(line); }, true);
}

int runDisplayHelper(const std::vector<std::string>& arguments) { VirtualDisplay::runHelper(arguments); }

int runCommand(const std::string& command, const CommandContext& context) {
    if (command == "--cloud-check") return runCloudCheck(context.commandLine.has("schema"));
    if (command == "--plan-check") return diagnosticCommands::planCheck();
    if (command == "--band-check") return diagnosticCommands::bandCheck();
    if (command == "--throughput") return diagnosticCommands::throughput(context);
    if (command == "--selftest") return diagnosticCommands::selfTest(context, accessibilityTrusted());
    if (command == "--resize-test") return liveProbes::resizeTest();
    if (command == "--menubar-probe") return liveProbes::menubarProbe(*context.commandLine.valueAfter("--menubar-probe"));
    if (command == "--press") return liveProbes::press(*context.commandLine.valueAfter("--press"), accessibilityTrusted(), context);
    if (command == "--pointer-shape") return liveProbes::pointerShape(context.commandLine.valueAfter("--pointer-shape"));
    if (command == "--menus") return liveProbes::menus(delayFrom(context.commandLine));
    if (command == "--menu-choose") return liveProbes::menuChoose(*context.commandLine.valueAfter("--menu-choose"));
    if (command == "--network-report") {
        for (const auto& line : NetworkReport::lines()) std::printf("%s\n", line.c_str());
        return 0;
    }
    platform::FileDefaults defaults(platform::FileDefaults::defaultFile());
    if (auto status = soundCommands::run(command, platform::makeSoundServerAudio, defaults)) return *status;
    std::printf("%s is not available in this build yet\n", command.c_str());
    return 1;
}

// The host captures only the displays it makes itself, so capture is possible
// exactly when it can make displays that can be read.
bool canCapture() { return platform::Display::canBeCaptured(); }
// Input is posted through XTest on displays the host reaches with its own
// cookie; no permission stands in the way, and a display that cannot be
// reached is reported by the session that wanted it.
bool accessibilityTrusted() { return true; }

}  // namespace vorlane::entrySeams
