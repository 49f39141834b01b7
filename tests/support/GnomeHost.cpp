/*
 * Runs the host program against a GNOME session on a free UDP port, with its store, home and
 * display registry in one scratch folder. A second, short-lived process on the same store then
 * supplies the pairing link. A host that does not listen, or a missing link, is left as text in
 * error_. Clients reuse the port and the folder.
 */
#include "tests/support/GnomeHost.hpp"

#include "tests/support/FreePort.hpp"

namespace tessary_test {

GnomeHost::GnomeHost(const GnomeSession& session) : port_(freeUdpPort()) {
    std::map<std::string, std::string> environment;
    for (const auto& [name, value] : session.environment())
        if (name == "XDG_RUNTIME_DIR" || name == "DBUS_SESSION_BUS_ADDRESS" || name == "WAYLAND_DISPLAY" ||
            name == "PIPEWIRE_RUNTIME_DIR" || name == "PULSE_SERVER")
            environment[name] = value;
    environment["TESSARY_DISPLAY_REGISTRY"] = (folder_ / "displays").string();
    const auto store = (folder_ / "store").string();
    // host_ is declared after folder_, so it is destroyed first and the process is gone before its
    // folder.
    host_.emplace(std::vector<std::string>{"--store-dir", store, "--port", port_}, folder_ / "home", environment);
    if (!host_->waitForOutput("listening on UDP " + port_, 20)) {
        error_ = "the host did not listen: " + host_->output();
        return;
    }
    std::string said;
    const auto link = pairingLink(store, folder_ / "home", &said);
    if (!link) error_ = "no pairing link: " + said;
    else link_ = *link;
}

std::unique_ptr<HostProcess> GnomeHost::client(const std::vector<std::string>& arguments) const {
    std::vector<std::string> all = {"--host", "127.0.0.1", "--port", port_, "--keys", (folder_ / "keys").string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return std::make_unique<HostProcess>(all, folder_ / "home", std::map<std::string, std::string>{},
                                         hostExecutable().parent_path() / "tessary-test-client");
}

}  // namespace tessary_test
