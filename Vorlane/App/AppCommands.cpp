/*
 * Runs single command-line actions and turns each outcome into an exit code: 0 for success, 1 for
 * wrong use or a failed action, 3 for an access that is not granted. The functions print or log
 * their result and return the code, leaving the exit itself to the caller.
 */
#include "Vorlane/App/AppCommands.hpp"

#include "Platform/Store/PrivateFile.hpp"
#include "Vorlane/App/StartAtLogin.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/main/StoreCommands.hpp"

namespace vorlane::appCommands {

int startAtLogin(const std::string& value, bool bundled, platform::LoginItem& agent, platform::LoginItem& mainApp) {
    if (!bundled) {
        printLine("Run this with the binary inside Tessary Host.app.");
        return 1;
    }
    if (value != "on" && value != "off" && value != "status") {
        printLine("usage: --start-at-login on|off|status");
        return 1;
    }
    if (value != "status") {
        try {
            StartAtLogin::set(value == "on", agent, mainApp);
        } catch (const std::exception& error) {
            printLine(std::string("Could not change Start at Login: ") + error.what());
            return 1;
        }
    }
    // Read after the change, so "on" and "off" report what the agent item now says; mainApp has no
    // part in this text.
    printLine("Start at Login: " + StartAtLogin::statusText(agent.status()));
    return 0;
}

int requestPermission(bool canCapture) {
    log(std::string("Screen Recording access: ") +
        (canCapture ? "granted" : "not granted yet (the host makes its displays with Xvfb: install the xvfb package, "
                                  "then relaunch)"));
    return canCapture ? 0 : 3;
}

int requestAccessibility(bool trusted) {
    log(std::string("Accessibility access: ") +
        (trusted ? "granted" : "not granted yet (the host posts input through the XTEST extension of its displays)"));
    return trusted ? 0 : 3;
}

int setupPreview(const std::filesystem::path& path, const AppFrontEnd& frontEnd) {
    // A front end without a drawing function counts like one that drew nothing: both leave `png`
    // empty and end with 1.
    const auto png = frontEnd.drawSetupPreview ? frontEnd.drawSetupPreview() : std::nullopt;
    if (!png) {
        printLine("could not draw");
        return 1;
    }
    try {
        platform::writeFilePrivately(path, *png);
    } catch (const std::exception& error) {
        printLine(std::string("could not write the picture: ") + error.what());
        return 1;
    }
    printLine("drawn: " + path.string());
    return 0;
}

}  // namespace vorlane::appCommands
