/*
 * Runs a D-Bus daemon and an Avahi daemon for a test, the latter in a network namespace of its
 * own, and reads back what is announced there. start writes both configurations into one scratch
 * folder, then brings up the bus, the namespace with its link, and last the Avahi daemon, which
 * depends on both. The daemon and the browser find the bus through the address derived from that
 * folder. browse runs avahi-browse inside the same namespace and turns its output into Browsed
 * entries. restartDaemon needs an earlier successful start.
 */
#include "tests/announce/PrivateAvahi.hpp"

#include <cctype>
#include <csignal>
#include <sstream>
#include <unistd.h>

namespace announce_test {

using tessary_test::runShell;

namespace {

// avahi-browse -p writes some characters of names as \DDD (decimal).
std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // For example "Anna\039s" becomes "Anna's": 039 is read as decimal 39, the apostrophe, and
        // i moves past all four characters. A backslash without three digits after it is kept as
        // it stands. The casts are needed because isdigit is undefined for negative char values.
        const bool code = text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
                          std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
                          std::isdigit(static_cast<unsigned char>(text[i + 3]));
        if (!code) {
            out += text[i];
            continue;
        }
        out += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
        i += 3;
    }
    return out;
}

// The program's path as the shell finds it, or nothing.
std::optional<std::string> programPath(const std::string& name) {
    // The name goes into the shell command unquoted, so it must be a plain program name. A nonzero
    // exit means not found; otherwise the first line of output is the path.
    std::string output;
    if (runShell("command -v " + name, &output) != 0) return std::nullopt;
    return output.substr(0, output.find('\n'));
}

// Empty fields in the middle are kept, so positions stay right, but an empty one at the end is
// dropped: "a;;b" gives three fields and "a;b;" gives two.
std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator)) fields.push_back(field);
    return fields;
}

// The TXT field: quoted items separated by blanks.
std::vector<std::string> textItems(const std::string& field) {
    std::vector<std::string> items;
    std::size_t at = 0;
    // For a field such as "id=1" "host=x" the search resumes behind each closing quote and yields
    // id=1 and host=x. A quote that is never closed ends the list.
    while ((at = field.find('"', at)) != std::string::npos) {
        const auto end = field.find('"', at + 1);
        if (end == std::string::npos) break;
        items.push_back(field.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return items;
}

}  // namespace

// The process id keeps test processes running side by side from using the same namespace name.
PrivateAvahi::PrivateAvahi() : space_("tsy-avahi-" + std::to_string(::getpid())) {}

PrivateAvahi::~PrivateAvahi() {
    // SIGTERM first, so each ends as it would on a machine.
    for (auto* process : {&daemon_, &bus_}) {
        // Null when start was not called or failed before this process. The Avahi daemon is ended
        // before the bus it is connected to.
        if (!*process) continue;
        (*process)->sendSignal(SIGTERM);
        (*process)->wait(5);
    }
}

// Gives the first reason the tests cannot run here, or nothing when they can; callers skip with
// the text.
std::optional<std::string> PrivateAvahi::unavailable() {
    if (::geteuid() != 0) return "needs root for a network namespace of its own";
    for (const char* program : {"dbus-daemon", "avahi-daemon", "avahi-browse", "unshare"})
        if (!programPath(program)) return std::string(program) + " is not installed (scripts/install-deps)";
    return std::nullopt;
}

std::string PrivateAvahi::busAddress() const { return "unix:path=" + (folder_ / "bus").string(); }

bool PrivateAvahi::start(std::string& problem) {
    // The bus refuses what no rule allows, so without this policy the Avahi daemon could not take
    // its name and clients could not call it.
    tessary_test::writeText(folder_ / "bus.conf",
                            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                            "<busconfig>\n"
                            "  <type>system</type>\n"
                            "  <listen>" + busAddress() + "</listen>\n"
                            "  <auth>EXTERNAL</auth>\n"
                            "  <policy context=\"default\">\n"
                            "    <allow user=\"*\"/>\n"
                            "    <allow own=\"*\"/>\n"
                            "    <allow send_destination=\"*\"/>\n"
                            "    <allow receive_sender=\"*\"/>\n"
                            "  </policy>\n"
                            "</busconfig>\n");
    // Only the namespace's own link: nothing is announced anywhere else.
    tessary_test::writeText(folder_ / "avahi-daemon.conf",
                            "[server]\nhost-name=tessary-test\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=av0\n"
                            "enable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                            "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
    // With --nofork the bus stays the process started here, so signals reach it. --print-address
    // makes it print its address, which is the sign of readiness awaited below.
    bus_ = std::make_unique<tessary_test::HostProcess>(
        std::vector<std::string>{"--config-file=" + (folder_ / "bus.conf").string(), "--nofork", "--print-address"},
        folder_.path(), std::map<std::string, std::string>{}, programPath("dbus-daemon").value_or("dbus-daemon"));
    if (!bus_->waitForOutput("unix:path=", 10)) {
        problem = "the private bus did not start: " + bus_->output();
        return false;
    }
    // A veth pair inside the namespace: a link that carries multicast.
    if (!spaces_.add(space_, problem) ||
        !spaces_.in(space_, "ip link add av0 type veth peer name av1", problem) ||
        !spaces_.in(space_, "ip link set av0 up", problem) || !spaces_.in(space_, "ip link set av1 up", problem) ||
        !spaces_.in(space_, "ip addr add 10.77.0.1/24 dev av0", problem))
        return false;
    // Comes last because the daemon's configuration names av0, which must exist by then.
    return startDaemon(problem);
}

bool PrivateAvahi::restartDaemon(std::string& problem) {
    // Only the daemon is replaced. The bus and the namespace stay, so clients keep their
    // connection and see the daemon leave and return. Waiting for its end also keeps two daemons
    // from running at once.
    daemon_->sendSignal(SIGTERM);
    if (daemon_->wait(10) != 0) {
        problem = "the private avahi-daemon did not end: " + daemon_->output();
        return false;
    }
    return startDaemon(problem);
}

bool PrivateAvahi::startDaemon(std::string& problem) {
    // A private /run of its own for the daemon's pid file and socket.
    daemon_ = tessary_test::startInNamespace(
        space_, programPath("unshare").value_or("unshare"),
        {"-m", "sh", "-c",
         "mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && exec avahi-daemon -f '" +
             (folder_ / "avahi-daemon.conf").string() + "' --no-drop-root --no-chroot --no-rlimits"},
        folder_.path(), {{"DBUS_SYSTEM_BUS_ADDRESS", busAddress()}});
    // Success is reported only after the daemon's own startup line, so that callers do not browse
    // or announce too early. The exec in the command above puts avahi-daemon in the shell's place,
    // so a later SIGTERM reaches it directly.
    if (!daemon_->waitForOutput("Server startup complete", 10)) {
        problem = "the private avahi-daemon did not start: " + daemon_->output();
        return false;
    }
    return true;
}

std::vector<Browsed> PrivateAvahi::browse(const std::string& type) {
    std::string output;
    // -r resolves the services, -p prints parsable lines and -t ends after the current list. The
    // exit code is not looked at, so a failed run appears as an empty list.
    runShell(tessary_test::ipTool + " netns exec " + space_ + " env DBUS_SYSTEM_BUS_ADDRESS=" + busAddress() +
                 " avahi-browse -rpt " + type,
             &output);
    std::vector<Browsed> found;
    for (const auto& line : split(output, '\n')) {
        // =;interface;protocol;name;type;domain;host;address;port;txt
        const auto fields = split(line, ';');
        // Only resolved services start with "="; the others lack host, port and text. The size
        // check comes first because fields up to index 9 are read below.
        if (fields.size() < 10 || fields[0] != "=") continue;
        found.push_back({fields[1], unescaped(fields[3]), fields[4], fields[8], textItems(fields[9])});
    }
    return found;
}

}  // namespace announce_test
