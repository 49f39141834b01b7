/*
 * Brings up a throwaway X desktop in a fixed order: display, environment, window manager, session
 * bus, accessibility launcher. Each step relies on the ones before it, and the first failure stops
 * the sequence with its reason kept as text. Starting the window then runs a Python script and
 * reads its output line by line until it reports that it is ready. Children find the display and
 * bus through this process's environment, so variables are set before the spawn that needs them
 * and restored at the end.
 */
#include "tests/support/AccessibleDesktop.hpp"

#include "Platform/Desktop/DesktopSession.hpp"
#include "tests/support/PrivateBus.hpp"
#include "tests/support/Shell.hpp"
#include "tests/support/TestData.hpp"

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tessary_test {

namespace {

using namespace std::chrono_literals;

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::optional<std::string> onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    // Falls back to the two usual folders when PATH is unset; the first match in order wins.
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (executable(folder + "/" + name)) return folder + "/" + name;
    return std::nullopt;
}

// Every process below `root`, found through their parents.
std::vector<pid_t> descendants(pid_t root) {
    // The whole table is read first, because a child may be listed before its parent.
    std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            // atoi gives 0 for entries such as "self", which are not processes.
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
            std::string line;
            // A process can end between the listing and this read.
            if (!std::getline(stat, line)) continue;
            // The command name stands in parentheses and may hold spaces or a ")" itself, so the
            // last one marks its end. From "42 (a) b) S 7 ..." the rest is "S 7 ...", giving state
            // S and parent 7.
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            all.emplace_back(pid, parent);
        }
        ::closedir(proc);
    }
    std::vector<pid_t> found;
    std::set<pid_t> known{root};
    // Passes repeat until one adds nothing. With root 10 and the pairs (30, 20), (20, 10), the
    // first pass finds 20, the second 30, and the third ends the loop. The root itself is not in
    // the result.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : all)
            if (known.count(parent) && !known.count(pid)) {
                known.insert(pid);
                found.push_back(pid);
                grew = true;
            }
    }
    return found;
}

// Whether a window manager has taken the display of $DISPLAY, within 10 s.
bool windowManagerRuns() {
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        std::string said;
        // The exit status alone is not enough; the output must also name a window id, which the
        // property holds once a manager has set it.
        if (runShell("xprop -root _NET_SUPPORTING_WM_CHECK", &said) == 0 && said.find("window id") != std::string::npos)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

void endAll(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) ::kill(pid, SIGTERM);
    // One deadline is shared by all the processes, so several stubborn ones cost 3 s together, not
    // 3 s each. Signal 0 sends nothing and only asks whether the pid exists.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    for (pid_t pid : pids)
        while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
}

}  // namespace

AccessibleDesktop::AccessibleDesktop() {
    // Everything absent is gathered before returning, so one skipped run names it all, for example
    // "Xvfb, xprop".
    for (const char* program : {"Xvfb", "openbox", "dbus-daemon", "xdotool", "xprop"})
        if (!onPath(program)) missing_ += std::string(missing_.empty() ? "" : ", ") + program;
    if (!executable("/usr/libexec/at-spi-bus-launcher")) missing_ += missing_.empty() ? "at-spi2-core" : ", at-spi2-core";
    // Only a real import shows that both the bindings and the GTK 3 typelib are there.
    if (runShell("/usr/bin/python3 -c \"import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk\"") != 0)
        missing_ += missing_.empty() ? "python3-gi with GTK 3" : ", python3-gi with GTK 3";
    if (!missing_.empty()) return;

    xvfb_ = std::make_unique<XvfbServer>(1024, 768);
    if (xvfb_->display().empty()) {
        error_ = "Xvfb: " + xvfb_->error();
        return;
    }
    // The XDG rules want the runtime folder open to its owner alone.
    const std::string runtime = (folder_ / "runtime").string();
    ::mkdir(runtime.c_str(), 0700);
    // Records the former value before each change. A saved nullopt means the variable was unset,
    // so end() removes it again instead of leaving it empty. A nullopt passed as the value unsets
    // the variable, which keeps an inherited AT_SPI_BUS_ADDRESS from leading children to another
    // bus.
    auto set = [this](const char* name, std::optional<std::string> value) {
        const char* before = std::getenv(name);
        savedEnvironment_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    };
    set("DISPLAY", xvfb_->display());
    set("XDG_RUNTIME_DIR", runtime);
    set("GSETTINGS_BACKEND", std::string("memory"));
    set("GTK_MODULES", std::string("gail:atk-bridge"));
    set("NO_AT_BRIDGE", std::nullopt);
    set("AT_SPI_BUS_ADDRESS", std::nullopt);

    std::string failure;
    platform::Process::Options quiet;
    quiet.diesWithParent = true;
    // onPath() can be dereferenced here because a missing openbox has already ended the
    // constructor.
    openbox_ = platform::Process::spawn(*onPath("openbox"), {"--sm-disable"}, quiet, failure);
    if (!openbox_) {
        error_ = "openbox: " + failure;
        return;
    }
    // Windows mapped before the window manager runs are never made active.
    if (!windowManagerRuns()) {
        error_ = "openbox did not take the display";
        return;
    }

    // The bus address must be in the environment before the launcher is spawned, since the
    // launcher inherits it from there.
    sessionBus_ = std::make_unique<PrivateBus>();
    if (sessionBus_->address().empty()) {
        error_ = sessionBus_->error();
        return;
    }
    set("DBUS_SESSION_BUS_ADDRESS", sessionBus_->address());

    launcher_ = platform::Process::spawn("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"}, quiet, failure);
    if (!launcher_) error_ = "at-spi-bus-launcher: " + failure;
}

AccessibleDesktop::~AccessibleDesktop() { end(); }

// Takes things down roughly in reverse: the window and its reader first, the display after its
// clients, the environment last. Members that were never started are null and skipped, so this
// also serves a constructor that stopped halfway.
void AccessibleDesktop::end() {
    windowOutput_.reset();
    if (window_) window_->end(2000ms);
    window_.reset();
    if (otherOpenbox_) otherOpenbox_->end(2000ms);
    otherOpenbox_.reset();
    if (launcher_) {
        // Collected while the launcher still runs: once it ends, its children get another parent
        // and could no longer be traced to it.
        auto below = descendants(launcher_->pid());
        launcher_->end(2000ms);
        endAll(below);
    }
    launcher_.reset();
    sessionBus_.reset();
    if (openbox_) openbox_->end(2000ms);
    openbox_.reset();
    xvfb_.reset();
    // Going backwards lets the oldest saved value win if a name was set twice.
    for (auto it = savedEnvironment_.rbegin(); it != savedEnvironment_.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
    }
    savedEnvironment_.clear();
}

// Once error_ is set, by the constructor or by an earlier failed start, further calls return false
// at once.
bool AccessibleDesktop::startWindow(const std::string& otherDisplay, const std::string& authFile, int scale) {
    if (!missing_.empty() || !error_.empty()) return false;
    std::string failure;
    // The children read their display from the environment.
    struct Pointed {
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
        void set(const char* name, const std::string& value) {
            const char* before = std::getenv(name);
            saved.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
            ::setenv(name, value.c_str(), 1);
        }
        ~Pointed() {
            for (auto& [name, value] : saved) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        }
    } pointed;
    if (!otherDisplay.empty()) {
        pointed.set("DISPLAY", otherDisplay);
        if (!authFile.empty()) pointed.set("XAUTHORITY", authFile);
        platform::Process::Options quiet;
        quiet.diesWithParent = true;
        otherOpenbox_ = platform::Process::spawn(*onPath("openbox"), {"--sm-disable"}, quiet, failure);
        windowManagerRuns();
    }
    platform::Process::Options options;
    // The window reports its geometry and events on its output, which the reader below takes over.
    options.pipeOutput = true;
    options.diesWithParent = true;
    options.environment = platform::DesktopSession::scaleEnvironment(scale);
    const std::string script = (projectRoot() / "tests" / "accessibility" / "menu_window.py").string();
    window_ = platform::Process::spawn("/usr/bin/python3", {script}, options, failure);
    if (!window_) {
        error_ = "the test window: " + failure;
        return false;
    }
    windowOutput_ = std::make_unique<platform::LineReader>(window_->releaseOutputFd());
    // "ENTRY 10 20 200 30" gives x 10, y 20, width 200 and height 30.
    auto rect = [](std::istringstream& words) {
        platform::Rect r;
        words >> r.x >> r.y >> r.width >> r.height;
        return r;
    };
    // The 15 s apply to each line, not to the whole start. Lines with other first words are passed
    // over.
    for (auto line = nextLine(15000ms); line; line = nextLine(15000ms)) {
        std::istringstream words(*line);
        std::string word;
        words >> word;
        if (word == "ENTRY") entry = rect(words);
        if (word == "PASSWORD") password = rect(words);
        if (word == "LABEL") label = rect(words);
        if (word == "INK") words >> inkHeight;
        // Reading stops here, so the geometry must be printed before READY. Later lines are left
        // for nextLine().
        if (word == "READY") return true;
    }
    error_ = "the test window did not come up";
    return false;
}

std::optional<std::string> AccessibleDesktop::nextLine(std::chrono::milliseconds timeout) {
    // No value means either that no window was started or that the reader had no line to give.
    if (!windowOutput_) return std::nullopt;
    return windowOutput_->next(timeout);
}

// Fractions are cut off, so 10.9 clicks at 10. xdotool takes its display from the environment,
// which points at this desktop's own display again once startWindow() has returned.
bool AccessibleDesktop::click(platform::Point at) {
    return runShell("xdotool mousemove " + std::to_string(static_cast<int>(at.x)) + " " +
                    std::to_string(static_cast<int>(at.y)) + " click 1") == 0;
}

// True means that xdotool succeeded, not that the window has handled the keys yet; they are sent
// 20 ms apart.
bool AccessibleDesktop::type(const std::string& text) {
    return runShell("xdotool type --delay 20 '" + text + "'") == 0;
}

}  // namespace tessary_test
