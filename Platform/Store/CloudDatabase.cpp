/*
 * Gives the error codes their names, reads the database setting and implements the database kept
 * in memory. Each operation first passes through enter, which runs the hook and throws an injected
 * fault, and then takes the lock and works on the zones. Each saved record gets the next sequence
 * number, and changes() lists and pages by these numbers.
 */
#include "Platform/Store/CloudDatabase.hpp"

#include <algorithm>
#include <cstdlib>

namespace platform {

const char* cloudErrorName(CloudErrorCode code) {
    switch (code) {
        case CloudErrorCode::unknownItem:
            return "unknown item";
        case CloudErrorCode::zoneNotFound:
            return "zone not found";
        case CloudErrorCode::quotaExceeded:
            return "quota exceeded";
        case CloudErrorCode::networkUnavailable:
            return "network unavailable";
        case CloudErrorCode::networkFailure:
            return "network failure";
        case CloudErrorCode::notAuthenticated:
            return "not authenticated";
        case CloudErrorCode::permissionFailure:
            return "permission failure";
        case CloudErrorCode::serviceUnavailable:
            return "service unavailable";
        case CloudErrorCode::serverRejected:
            return "request rejected";
        case CloudErrorCode::internalError:
            return "internal error";
    }
    // Reached only by a value outside the enumeration; the switch has no default.
    return "internal error";
}

std::optional<std::string> cloudDatabaseSetting() {
    const char* value = std::getenv("TESSARY_CLOUD_DATABASE");
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

namespace {

[[noreturn]] void throwCode(CloudErrorCode code) {
    throw CloudError(code, std::string("the cloud database failed: ") + cloudErrorName(code));
}

}  // namespace

// The hook is copied under the lock but called without it, so it may block or call this object
// without stopping other threads. The lock is free again on return, so each operation takes it
// anew.
void MemoryCloudDatabase::enter(Operation operation) {
    std::function<void(Operation)> hook;
    {
        std::lock_guard guard(lock_);
        hook = hook_;
    }
    if (hook) hook(operation);
    std::lock_guard guard(lock_);
    // A fault for all operations wins over one set for this operation.
    if (allFault_) throwCode(*allFault_);
    if (const auto fault = faults_.find(operation); fault != faults_.end()) throwCode(fault->second);
}

// The caller must hold lock_ and use the reference only while it does, since removeZone can erase
// the zone.
MemoryCloudDatabase::Zone& MemoryCloudDatabase::zoneNamed(const std::string& zone) {
    const auto found = zones_.find(zone);
    if (found == zones_.end()) throwCode(CloudErrorCode::zoneNotFound);
    return found->second;
}

void MemoryCloudDatabase::saveZone(const std::string& zone) {
    enter(Operation::saveZone);
    std::lock_guard guard(lock_);
    // Creates an empty zone when absent and leaves the records of an existing one alone.
    zones_[zone];
    ++zoneSaves_;
}

void MemoryCloudDatabase::saveRecords(const std::string& zone, const std::vector<CloudRecord>& records) {
    enter(Operation::saveRecords);
    std::lock_guard guard(lock_);
    // The zone is looked up before anything is written, so a missing one throws with nothing
    // stored.
    Zone& stored = zoneNamed(zone);
    // A replaced record gets a new number. With A saved as 1, B as 2 and A again as 3, changes
    // since 1 list B, then A, once each.
    for (const auto& record : records) stored[record.name] = Stored{record, ++sequence_};
}

void MemoryCloudDatabase::deleteRecords(const std::string& zone, const std::vector<std::string>& names) {
    enter(Operation::deleteRecords);
    std::lock_guard guard(lock_);
    Zone& stored = zoneNamed(zone);
    // A deletion takes no sequence number, so changes() does not report it; the record just stops
    // being listed.
    for (const auto& name : names) stored.erase(name);
}

CloudRecord MemoryCloudDatabase::fetchRecord(const std::string& zone, const std::string& name) {
    enter(Operation::fetchRecord);
    std::lock_guard guard(lock_);
    Zone& stored = zoneNamed(zone);
    const auto found = stored.find(name);
    if (found == stored.end()) throwCode(CloudErrorCode::unknownItem);
    return found->second.record;
}

CloudChangePage MemoryCloudDatabase::changes(const std::string& zone, std::optional<CloudToken> since,
                                             std::size_t limit) {
    enter(Operation::changes);
    std::lock_guard guard(lock_);
    Zone& stored = zoneNamed(zone);
    std::vector<const Stored*> after;
    for (const auto& [name, entry] : stored)
        if (!since || entry.change > *since) after.push_back(&entry);
    // The map is ordered by name, but a token only works when the records come in the order of
    // their saving.
    std::sort(after.begin(), after.end(), [](const Stored* a, const Stored* b) { return a->change < b->change; });
    const std::size_t most = limit == 0 ? pageSize_ : std::min(limit, pageSize_);
    CloudChangePage page;
    page.token = since.value_or(0);
    for (const Stored* entry : after) {
        // Tested before a record is added, so a page that is exactly full at the last record
        // leaves moreComing false. Changes 4, 5 and 9 with room for two give token 5 and more
        // coming; asking from 5 gives 9.
        if (page.changes.size() == most) {
            page.moreComing = true;
            break;
        }
        CloudChange change;
        change.name = entry->record.name;
        // A failing record still takes a place and moves the token on, so the next page does not
        // repeat it.
        if (failingRecords_.contains(change.name))
            change.failure = CloudErrorCode::internalError;
        else
            change.record = entry->record;
        page.changes.push_back(std::move(change));
        page.token = entry->change;
    }
    return page;
}

// Passing no code clears the fault.
void MemoryCloudDatabase::fail(Operation operation, std::optional<CloudErrorCode> code) {
    std::lock_guard guard(lock_);
    if (code)
        faults_[operation] = *code;
    else
        faults_.erase(operation);
}

void MemoryCloudDatabase::failAll(std::optional<CloudErrorCode> code) {
    std::lock_guard guard(lock_);
    allFault_ = code;
}

void MemoryCloudDatabase::failRecordInChanges(const std::string& name, bool failing) {
    std::lock_guard guard(lock_);
    if (failing)
        failingRecords_[name] = true;
    else
        failingRecords_.erase(name);
}

void MemoryCloudDatabase::onCall(std::function<void(Operation)> hook) {
    std::lock_guard guard(lock_);
    hook_ = std::move(hook);
}

void MemoryCloudDatabase::removeZone(const std::string& zone) {
    std::lock_guard guard(lock_);
    zones_.erase(zone);
}

int MemoryCloudDatabase::zoneSaves() const {
    std::lock_guard guard(lock_);
    return zoneSaves_;
}

// Does not pass through enter, so hooks and faults have no effect here. An unknown zone gives an
// empty list.
std::vector<CloudRecord> MemoryCloudDatabase::records(const std::string& zone) const {
    std::lock_guard guard(lock_);
    std::vector<CloudRecord> out;
    if (const auto found = zones_.find(zone); found != zones_.end())
        for (const auto& [name, entry] : found->second) out.push_back(entry.record);
    return out;
}

}  // namespace platform
