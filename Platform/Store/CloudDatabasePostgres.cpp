// The private record database on PostgreSQL. Each zone is a schema of its own
// holding one table of records and the change sequence; every statement takes
// record names, types and bodies as parameters, and the only names written
// into statement text are the zone's, escaped as identifiers. Who may see a
// zone is the database's business: the schema belongs to the role that made
// it and PUBLIC gets no right on it.

#include "Platform/Store/CloudDatabase.hpp"

#include <libpq-fe.h>

#include <array>
#include <cstring>
#include <string_view>

namespace platform {
namespace {

// A call waits at most this long for the server, so that a database that
// stops answering gives a failure instead of a call that never returns.
constexpr const char* connectTimeoutSeconds = "10";
// PostgreSQL counts this in milliseconds, so 15 seconds. A statement cancelled for it fails with
// state 57014, which cloudErrorOfState turns into networkFailure.
constexpr const char* statementTimeout = "SET statement_timeout = 15000";

// libpq messages end in a newline and can run over several lines; only the first goes into an
// error's text. Null gives an empty string.
std::string firstLine(const char* text) {
    std::string line = text ? text : "";
    if (const auto end = line.find('\n'); end != std::string::npos) line.erase(end);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// PQfinish is due even for a connection that failed to open, so the pointer owns it from the
// moment it is made.
struct ConnectionDeleter {
    void operator()(PGconn* connection) const { PQfinish(connection); }
};
using Connection = std::unique_ptr<PGconn, ConnectionDeleter>;

// One statement parameter: text, or bytes sent in binary.
struct Parameter {
    std::string value;
    bool binary = false;
    // Sent as a null pointer, which the server reads as SQL NULL whatever the value holds.
    bool null = false;
};

// All calls share one connection, which two threads must not use at once. So each public method
// holds lock_ from start to end, and the private methods that reach the connection expect it held.
class PostgresCloudDatabase final : public CloudDatabase {
public:
    // A page size of 0 would give pages that hold nothing and never move the token, so it becomes
    // 200.
    PostgresCloudDatabase(std::string connection, std::size_t pageSize)
        : connectionText_(std::move(connection)), pageSize_(pageSize == 0 ? 200 : pageSize) {}

    void saveZone(const std::string& zone) override {
        std::lock_guard guard(lock_);
        const std::string schema = identifier(zone);
        // Two devices making the zone at once would trip over each other's
        // catalogue rows; the lock makes them take turns.
        transaction([&] {
            // The lock belongs to the transaction, so COMMIT or ROLLBACK frees it. Two zones whose
            // names hash alike merely wait for each other.
            run("SELECT pg_advisory_xact_lock(hashtext($1))", {{"tessary zone " + zone}});
            // The schema comes first because the sequence and the table are made inside it.
            run("CREATE SCHEMA IF NOT EXISTS " + schema, {});
            run("REVOKE ALL ON SCHEMA " + schema + " FROM PUBLIC", {});
            // Each zone counts its own changes, so a token from one zone means nothing in another.
            run("CREATE SEQUENCE IF NOT EXISTS " + schema + ".changes", {});
            run("CREATE TABLE IF NOT EXISTS " + schema +
                    ".records (name text PRIMARY KEY, type text NOT NULL, body bytea, change bigint NOT NULL)",
                {});
        });
    }

    void saveRecords(const std::string& zone, const std::vector<CloudRecord>& records) override {
        std::lock_guard guard(lock_);
        const std::string schema = identifier(zone);
        // nextval takes the sequence's name as text and parses it like an identifier, so the
        // quoted schema name is quoted again as a literal: zone home becomes '"home".changes'. A
        // replaced row takes a new number too, which makes it show up again in changes().
        const std::string statement = "INSERT INTO " + schema +
                                      ".records (name, type, body, change) VALUES ($1, $2, $3, nextval(" +
                                      literal(schema + ".changes") +
                                      ")) ON CONFLICT (name) DO UPDATE SET type = EXCLUDED.type, body = "
                                      "EXCLUDED.body, change = EXCLUDED.change";
        transaction([&] {
            for (const auto& record : records) {
                // A missing body is stored as NULL and an empty one as zero bytes; recordAt keeps
                // the two apart when reading.
                Parameter body;
                if (record.body)
                    body = {std::string(record.body->begin(), record.body->end()), true};
                else
                    body.null = true;
                run(statement, {{record.name}, {record.type}, body});
            }
        });
    }

    void deleteRecords(const std::string& zone, const std::vector<std::string>& names) override {
        std::lock_guard guard(lock_);
        const std::string statement = "DELETE FROM " + identifier(zone) + ".records WHERE name = $1";
        // A name without a row deletes nothing and still succeeds, while a real failure undoes the
        // deletions before it.
        transaction([&] {
            for (const auto& name : names) run(statement, {{name}});
        });
    }

    CloudRecord fetchRecord(const std::string& zone, const std::string& name) override {
        std::lock_guard guard(lock_);
        // The name is the primary key, so there is at most one row. The column order is the one
        // recordAt expects.
        const Result result =
            run("SELECT name, type, body FROM " + identifier(zone) + ".records WHERE name = $1", {{name}});
        if (PQntuples(result.get()) == 0) throw CloudError(CloudErrorCode::unknownItem, "no record named " + name);
        return recordAt(result.get(), 0);
    }

    CloudChangePage changes(const std::string& zone, std::optional<CloudToken> since, std::size_t limit) override {
        std::lock_guard guard(lock_);
        const std::size_t most = limit == 0 ? pageSize_ : std::min(limit, pageSize_);
        // One row more than the page tells whether more are coming.
        const Result result = run("SELECT name, type, body, change FROM " + identifier(zone) +
                                      ".records WHERE change > $1 ORDER BY change LIMIT $2",
                                  {{std::to_string(since.value_or(0))}, {std::to_string(most + 1)}});
        CloudChangePage page;
        page.token = since.value_or(0);
        const int rows = PQntuples(result.get());
        for (int row = 0; row < rows; ++row) {
            // With room for 200 the query asks for 201 rows. The 201st only sets moreComing; it is
            // not added, and the token stays at the 200th so that the next page starts with it.
            if (page.changes.size() == most) {
                page.moreComing = true;
                break;
            }
            CloudChange change;
            change.record = recordAt(result.get(), row);
            change.name = change.record->name;
            page.changes.push_back(std::move(change));
            // Column 3 is the change number, the last one selected above.
            page.token = bigintAt(result.get(), row, 3);
        }
        return page;
    }

private:
    // Gives the open connection, or makes one on first use and after a break. The reference is
    // valid only until connection_ is reset.
    PGconn& connection() {
        if (connection_ && PQstatus(connection_.get()) != CONNECTION_OK) connection_.reset();
        if (connection_) return *connection_;
        // The user's text comes second, so what it says wins over the default time-out.
        const std::array<const char*, 3> keys{"connect_timeout", "dbname", nullptr};
        const std::array<const char*, 3> values{connectTimeoutSeconds, connectionText_.c_str(), nullptr};
        // The final 1 lets dbname hold a whole URI or key-value text instead of just a database
        // name.
        Connection made(PQconnectdbParams(keys.data(), values.data(), 1));
        if (!made) throw CloudError(CloudErrorCode::internalError, "the cloud database could not be set up");
        if (PQstatus(made.get()) != CONNECTION_OK) {
            const std::string text = firstLine(PQerrorMessage(made.get()));
            // A server that answered refused this user (unknown role or
            // database, failed authentication) unless it is starting or
            // stopping; with no answer the database is out of reach.
            const bool answered = text.find("FATAL:") != std::string::npos || PQconnectionNeedsPassword(made.get());
            // A starting server also answers with "FATAL:", as in "FATAL:  the database system is
            // starting up", so busy has to be tested before answered below.
            const bool busy = text.find("the database system is") != std::string::npos;
            const CloudErrorCode code = busy       ? CloudErrorCode::serviceUnavailable
                                        : answered ? CloudErrorCode::notAuthenticated
                                                   : CloudErrorCode::networkUnavailable;
            throw CloudError(code, "the cloud database cannot be reached: " + text);
        }
        connection_ = std::move(made);
        // The server's notices ("already exists, skipping") are no news to anyone.
        PQsetNoticeProcessor(
            connection_.get(), [](void*, const char*) {}, nullptr);
        // The setting belongs to the session, so it is sent again on each new connection.
        Result set(PQexec(connection_.get(), statementTimeout));
        return *connection_;
    }

    // Escaping depends on the connection's encoding, so this may connect, and throw, before any
    // statement is run.
    std::string identifier(const std::string& name) { return escaped(name, PQescapeIdentifier); }
    std::string literal(const std::string& text) { return escaped(text, PQescapeLiteral); }

    // The escaped text comes back with its quotes, in memory that libpq allocated and PQfreemem
    // must release.
    std::string escaped(const std::string& text, char* (*escape)(PGconn*, const char*, size_t)) {
        char* done = escape(&connection(), text.c_str(), text.size());
        if (!done) throw CloudError(CloudErrorCode::serverRejected, "the zone's name cannot be used");
        std::string out(done);
        PQfreemem(done);
        return out;
    }

    // Runs one statement with its parameters; results come in binary.
    Result run(const std::string& statement, const std::vector<Parameter>& parameters) {
        PGconn& db = connection();
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (const auto& parameter : parameters) {
            // These pointers lead into the caller's parameters, which outlive the call below.
            values.push_back(parameter.null ? nullptr : parameter.value.data());
            // libpq uses the length for binary values only; text is read up to its terminating
            // zero.
            lengths.push_back(static_cast<int>(parameter.value.size()));
            formats.push_back(parameter.binary ? 1 : 0);
        }
        // The null type list leaves the server to infer each parameter's type. The last argument
        // asks for binary results, which bigintAt and recordAt rely on.
        Result result(PQexecParams(&db, statement.c_str(), static_cast<int>(parameters.size()), nullptr, values.data(),
                                   lengths.data(), formats.data(), 1));
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        // A SELECT that finds no rows also counts as success here; fetchRecord checks the row
        // count itself.
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
        const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
        // Copied before the reset below, because the connection's message is freed together with
        // it.
        const std::string text = firstLine(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(&db));
        const bool broken = PQstatus(&db) != CONNECTION_OK;
        if (broken) connection_.reset();
        // Without a SQLSTATE the error did not come from the server's answer, so it counts as a
        // connection failure, as does a broken connection whatever the state says.
        const CloudErrorCode code = broken || !state ? CloudErrorCode::networkFailure : cloudErrorOfState(state);
        throw CloudError(code, "the cloud database refused the call: " + (text.empty() ? "no answer" : text));
    }

    template <typename Work>
    void transaction(Work&& work) {
        // Stands outside the try: when BEGIN fails there is nothing to roll back.
        run("BEGIN", {});
        try {
            work();
            run("COMMIT", {});
        } catch (...) {
            // Uses PQexec directly, because run could throw and replace the error on its way to
            // the caller. On a broken connection the server drops the open transaction by itself.
            if (connection_ && PQstatus(connection_.get()) == CONNECTION_OK)
                Result undone(PQexec(connection_.get(), "ROLLBACK"));
            throw;
        }
    }

    // Takes the length from libpq instead of looking for a terminating zero.
    static std::string textAt(PGresult* result, int row, int column) {
        return std::string(PQgetvalue(result, row, column), static_cast<std::size_t>(PQgetlength(result, row, column)));
    }

    // A binary bigint is eight bytes, highest first: six zeros, then 1 and 2 give 1 * 256 + 2 =
    // 258. A value of another length gives 0.
    static CloudToken bigintAt(PGresult* result, int row, int column) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(PQgetvalue(result, row, column));
        if (PQgetlength(result, row, column) != 8) return 0;
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value = value << 8 | bytes[i];
        return static_cast<CloudToken>(value);
    }

    // Expects name, type and body as columns 0, 1 and 2, so both queries must select them in this
    // order.
    static CloudRecord recordAt(PGresult* result, int row) {
        CloudRecord record;
        record.name = textAt(result, row, 0);
        record.type = textAt(result, row, 1);
        if (!PQgetisnull(result, row, 2)) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(PQgetvalue(result, row, 2));
            record.body = Bytes(bytes, bytes + PQgetlength(result, row, 2));
        }
        return record;
    }

    std::mutex lock_;
    std::string connectionText_;
    std::size_t pageSize_;
    // Null before the first call and after a break; connection() then makes a new one.
    Connection connection_;
};

}  // namespace

// Whole states are compared before the two-character classes, since several of them are exceptions
// within their class.
CloudErrorCode cloudErrorOfState(std::string_view state) {
    if (state.size() != 5) return CloudErrorCode::networkFailure;
    // The schema or the table is missing. Tested later, 42P01 would fall under class 42 and come
    // out as serverRejected.
    if (state == "3F000" || state == "42P01") return CloudErrorCode::zoneNotFound;
    if (state == "42501") return CloudErrorCode::permissionFailure;
    // A full disk, 53100, is told apart from the rest of class 53, which counts as a passing
    // shortage.
    if (state == "53100" || state == "54000") return CloudErrorCode::quotaExceeded;
    if (state == "57014") return CloudErrorCode::networkFailure;  // the statement ran out of time
    const std::string_view kind = state.substr(0, 2);
    if (kind == "08") return CloudErrorCode::networkFailure;
    if (kind == "28") return CloudErrorCode::notAuthenticated;
    // Conditions that may pass, such as 40001, a serialization failure, or 55P03, a lock not
    // available.
    if (kind == "53" || kind == "57" || kind == "40" || kind == "55") return CloudErrorCode::serviceUnavailable;
    // The statement or its data was at fault: 23502, a null where none is allowed, ends here.
    if (kind == "22" || kind == "23" || kind == "42") return CloudErrorCode::serverRejected;
    return CloudErrorCode::internalError;
}

// Nothing connects here, so a wrong connection text shows only at the first call, as a CloudError.
std::shared_ptr<CloudDatabase> makePostgresCloudDatabase(const std::string& connection, std::size_t pageSize) {
    return std::make_shared<PostgresCloudDatabase>(connection, pageSize);
}

}  // namespace platform
