/*
 * Creates a throwaway PostgreSQL cluster, runs its server as a child process and reaches it by
 * running psql over a Unix socket. The constructor finds the programs, makes the folder, runs
 * initdb to its end and then calls start(), which returns once a query succeeds. pid_ tells
 * whether there is a server to stop, and a stopped one can be started again on the same folder.
 * The destructor stops the server before it removes the files.
 */
#include "tests/support/PrivatePostgres.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <pwd.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tessary_test {
namespace {

// With TCP off, the port only becomes part of the socket's file name, so servers in different
// folders don't collide.
constexpr int port = 5432;

// The user the server runs as: "postgres" for a root test, else the test's own.
std::optional<passwd> serverUser() {
    // No value tells spawn() to leave the user as it is.
    if (::geteuid() != 0) return std::nullopt;
    const passwd* entry = ::getpwnam("postgres");
    if (!entry) throw std::runtime_error("running as root, but there is no postgres user to run the server as");
    return *entry;
}

// Forks and runs the program as the server's user; with `dieWithParent` the
// child gets SIGQUIT (immediate shutdown) when this process ends.
pid_t spawn(const std::vector<std::string>& arguments, const std::filesystem::path& logFile, bool dieWithParent) {
    const auto user = serverUser();
    // Pointers into `arguments`, gathered before the fork so that the child has nothing to
    // allocate for them. execv needs the null at the end.
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid > 0) return pid;
    // Opened before the change of user, with the test's own rights. O_CLOEXEC closes this
    // descriptor at exec, while the copies on 1 and 2 stay open.
    const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
    }
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    // Groups first and the user last: once setuid has given up root, the other two calls would be
    // refused.
    if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0))
        ::_exit(126);
    // After the change of user, which would clear it.
    if (dieWithParent) {
        ::prctl(PR_SET_PDEATHSIG, SIGQUIT);
        // A parent that ended before prctl took effect sends no signal any more; the changed
        // parent id shows that case.
        if (::getppid() != parent) ::_exit(1);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Waits again when a signal interrupts the call. A child killed by SIGKILL (9) gives 137.
int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::optional<std::filesystem::path> PrivatePostgres::binaries() {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    // With the error code, a missing folder gives an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        const auto bin = entry.path() / "bin";
        if (std::filesystem::exists(bin / "initdb") && std::filesystem::exists(bin / "postgres") &&
            std::filesystem::exists(bin / "psql"))
            found.push_back(bin);
    }
    if (found.empty()) return std::nullopt;
    // Paths compare as text: with 15 and 16 installed, the last one is 16's.
    std::sort(found.begin(), found.end());
    return found.back();
}

PrivatePostgres::PrivatePostgres() {
    const auto bin = binaries();
    if (!bin) throw std::runtime_error("PostgreSQL is not installed");
    bin_ = *bin;
    std::string pattern = (std::filesystem::temp_directory_path() / "tessary-pg-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    // mkdtemp has replaced the X's in place, so `pattern` now holds the real name.
    folder_ = pattern;
    // The new folder belongs to root and is closed to others, so the server's user must own it
    // before initdb can write there.
    if (const auto user = serverUser()) {
        if (::chown(folder_.c_str(), user->pw_uid, user->pw_gid) != 0)
            throw std::runtime_error("cannot give the folder to the postgres user");
    }
    const auto log = folder_ / "initdb.log";
    // "trust" lets psql connect without a password, and "tessary" is the role that connection()
    // names by default.
    const int status = waitFor(spawn({(bin_ / "initdb").string(), "-D", (folder_ / "data").string(), "-U", "tessary",
                                      "-A", "trust", "--no-sync", "-E", "UTF8", "--locale=C"},
                                     log, false));
    if (status != 0) throw std::runtime_error("initdb failed: " + readAll(log));
    start();
}

PrivatePostgres::~PrivatePostgres() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void PrivatePostgres::start() {
    if (pid_ > 0) return;
    const auto log = folder_ / "server.log";
    // An empty listen_addresses turns TCP off. fsync and full_page_writes guard against a system
    // crash, which data thrown away after the test doesn't need.
    pid_ = spawn({(bin_ / "postgres").string(), "-D", (folder_ / "data").string(), "-c", "listen_addresses=", "-c",
                  "unix_socket_directories=" + folder_.string(), "-c", "port=" + std::to_string(port), "-c",
                  "fsync=off", "-c", "full_page_writes=off", "-c", "max_connections=40"},
                 log, true);
    // Ready once psql gets an answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A server that has already ended is reaped here, and pid_ cleared so that stop() can't
        // signal a process id that is no longer its own.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the test's PostgreSQL ended at start: " + readAll(log));
        }
        // Fails until the socket accepts connections; the "postgres" database exists from initdb
        // on.
        if (sql("postgres", "SELECT 1") == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
    throw std::runtime_error("the test's PostgreSQL did not come up within 15 s: " + readAll(log));
}

void PrivatePostgres::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);  // fast shutdown: sessions are ended, data kept
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    // 0 means still running, asked every 20 ms. After 10 s SIGKILL ends it, and the blocking wait
    // then reaps it.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Makes running() false and lets start() launch a new server.
    pid_ = -1;
}

std::string PrivatePostgres::connection(const std::string& database, const std::string& role) const {
    // libpq takes a host that begins with a slash as the folder of the socket.
    return "host=" + folder_.string() + " port=" + std::to_string(port) + " dbname=" + database + " user=" + role;
}

// Forks by itself instead of through spawn(), so psql keeps the test's user and its output is
// dropped. Gives 0 on success, 127 when psql can't be run and -1 when the fork fails.
int PrivatePostgres::sql(const std::string& database, const std::string& statement) const {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        const std::string psql = (bin_ / "psql").string();
        const std::string target = connection(database);
        ::execl(psql.c_str(), psql.c_str(), "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", target.c_str(), "-c",
                statement.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return waitFor(pid);
}

std::string PrivatePostgres::createDatabase(const std::string& name) {
    // Sent while connected to "postgres", since the new database can't be connected to yet. The
    // quotes keep the name's case; a name already taken ends in the exception.
    if (sql("postgres", "CREATE DATABASE \"" + name + "\"") != 0)
        throw std::runtime_error("could not create the database " + name);
    return connection(name);
}

}  // namespace tessary_test
