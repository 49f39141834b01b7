#pragma once

// The account's private record database, as the rendezvous place uses it:
// zones of named, typed records with one bytes field, saved and deleted
// atomically, fetched one at a time and read as changes since a token in
// pages. Calls block; callers keep them off MAIN. Every failure is thrown as
// CloudError with a code the callers can tell apart.
//
// Backends: PostgreSQL through libpq (one schema per zone, reached with the
// user's own credentials) and one in memory with fault injection.

#include "Platform/Codec/Bytes.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class CloudErrorCode {
    unknownItem,         // no record of that name
    zoneNotFound,        // the zone was never made or was removed
    quotaExceeded,       // the database has no room
    networkUnavailable,  // the database cannot be reached
    networkFailure,      // the connection broke or a call ran out of time
    notAuthenticated,    // the credentials were refused
    permissionFailure,   // the credentials give no right to this
    serviceUnavailable,  // the database is busy or shutting down; try later
    serverRejected,      // the request was refused as malformed
    internalError,       // anything else
};

// A short name of the code, for messages and tests ("network unavailable").
const char* cloudErrorName(CloudErrorCode code);

// The code of a PostgreSQL SQLSTATE (five characters) that failed a statement.
CloudErrorCode cloudErrorOfState(std::string_view sqlState);

class CloudError : public std::runtime_error {
public:
    CloudError(CloudErrorCode code, const std::string& text) : std::runtime_error(text), code_(code) {}
    CloudErrorCode code() const { return code_; }

private:
    CloudErrorCode code_;
};

struct CloudRecord {
    std::string type;
    std::string name;
    std::optional<Bytes> body;  // none: the record has no "body" field

    friend bool operator==(const CloudRecord&, const CloudRecord&) = default;
};

// A change token: the database's change sequence number.
using CloudToken = std::int64_t;

struct CloudChange {
    std::string name;
    std::optional<CloudRecord> record;      // the record as it is now
    std::optional<CloudErrorCode> failure;  // this record's own result failed
};

struct CloudChangePage {
    std::vector<CloudChange> changes;  // records saved since the token, oldest first
    CloudToken token = 0;              // ask from here for the next page
    bool moreComing = false;
};

class CloudDatabase {
public:
    virtual ~CloudDatabase() = default;

    // Makes the zone; saving one that exists succeeds.
    virtual void saveZone(const std::string& zone) = 0;
    // Writes all records whole, replacing any of the same name whatever they
    // hold; all or none.
    virtual void saveRecords(const std::string& zone, const std::vector<CloudRecord>& records) = 0;
    // Removes the records of these names (absent ones are no failure); all or none.
    virtual void deleteRecords(const std::string& zone, const std::vector<std::string>& names) = 0;
    // Throws CloudError unknownItem when there is no record of that name.
    virtual CloudRecord fetchRecord(const std::string& zone, const std::string& name) = 0;
    // Saved records after `since` (all with none), at most `limit` (0: the
    // database's own page size).
    virtual CloudChangePage changes(const std::string& zone, std::optional<CloudToken> since, std::size_t limit) = 0;
};

// The connection text of the user's database from TESSARY_CLOUD_DATABASE (a
// libpq URI or key-value text); none when unset or empty.
std::optional<std::string> cloudDatabaseSetting();

// A PostgreSQL database; connects on the first call and again after a broken
// connection. `pageSize` bounds a page of changes. Calls are serialised.
std::shared_ptr<CloudDatabase> makePostgresCloudDatabase(const std::string& connection, std::size_t pageSize = 200);

// A faithful in-memory database for tests: zones, records, a change
// sequence, pages, and failures injected per operation.
class MemoryCloudDatabase final : public CloudDatabase {
public:
    enum class Operation { saveZone, saveRecords, deleteRecords, fetchRecord, changes };

    explicit MemoryCloudDatabase(std::size_t pageSize = 200) : pageSize_(pageSize) {}

    void saveZone(const std::string& zone) override;
    void saveRecords(const std::string& zone, const std::vector<CloudRecord>& records) override;
    void deleteRecords(const std::string& zone, const std::vector<std::string>& names) override;
    CloudRecord fetchRecord(const std::string& zone, const std::string& name) override;
    CloudChangePage changes(const std::string& zone, std::optional<CloudToken> since, std::size_t limit) override;

    // Each call of the operation fails with `code` while the fault is set.
    void fail(Operation operation, std::optional<CloudErrorCode> code);
    // Every operation fails with `code` (a database that went away).
    void failAll(std::optional<CloudErrorCode> code);
    // Listing reports this record's own result as failed.
    void failRecordInChanges(const std::string& name, bool failing);
    // Called at the start of every operation, before anything else (to make a
    // call hang or count calls).
    void onCall(std::function<void(Operation)> hook);
    // Removes a zone with its records, as another device might.
    void removeZone(const std::string& zone);

    int zoneSaves() const;
    std::vector<CloudRecord> records(const std::string& zone) const;

private:
    struct Stored {
        CloudRecord record;
        CloudToken change = 0;
    };
    using Zone = std::map<std::string, Stored>;
    void enter(Operation operation);
    Zone& zoneNamed(const std::string& zone);

    mutable std::mutex lock_;
    std::size_t pageSize_;
    std::map<std::string, Zone> zones_;
    CloudToken sequence_ = 0;
    int zoneSaves_ = 0;
    std::map<Operation, CloudErrorCode> faults_;
    std::optional<CloudErrorCode> allFault_;
    std::map<std::string, bool> failingRecords_;
    std::function<void(Operation)> hook_;
};

}  // namespace platform
