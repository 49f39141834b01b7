#pragma once

// A PostgreSQL server of the test's own: a fresh cluster in a temporary
// folder, reachable only through a Unix socket in that folder, run as the
// "postgres" user when the test runs as root (the server refuses root). The
// server is the test process's child and is told to end when the process
// ends, also when it ends by a crash.

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tessary_test {

class PrivatePostgres {
public:
    // The folder of initdb, pg_ctl and postgres; none when not installed.
    static std::optional<std::filesystem::path> binaries();

    // Starts the server; throws std::runtime_error with the server's log
    // when it does not come up within a few seconds.
    PrivatePostgres();
    ~PrivatePostgres();
    PrivatePostgres(const PrivatePostgres&) = delete;
    PrivatePostgres& operator=(const PrivatePostgres&) = delete;

    // A new empty database, and the libpq key-value text that reaches it as
    // the cluster's owner role "tessary".
    std::string createDatabase(const std::string& name);
    std::string connection(const std::string& database, const std::string& role = "tessary") const;

    // Runs SQL in a database as the owner role through psql; its exit status.
    int sql(const std::string& database, const std::string& statement) const;

    // Stops the server (fast shutdown) and starts it again on the same data.
    void stop();
    void start();
    bool running() const { return pid_ > 0; }

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path bin_;
    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

}  // namespace tessary_test
