#include "Ostrel/Rendezvous/CloudRendezvous.hpp"

#include "Ostrel/Rendezvous/FolderRendezvous.hpp"

namespace ostrel {
namespace {

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

template <typename Record>
std::optional<Record> decode(const platform::CloudRecord& record) {
    if (!record.body) return std::nullopt;
    const auto value = Json::parse(ByteView(*record.body));
    if (!value) return std::nullopt;
    return Record::fromJson(*value);
}

}  // namespace

const std::shared_ptr<CloudRendezvous>& CloudRendezvous::shared() {
    static const std::shared_ptr<CloudRendezvous> instance = std::make_shared<CloudRendezvous>([] {
        const auto setting = platform::cloudDatabaseSetting();
        if (!setting)
            throw platform::CloudError(platform::CloudErrorCode::notAuthenticated,
                                       "no cloud database is set (TESSARY_CLOUD_DATABASE)");
        return platform::makePostgresCloudDatabase(*setting);
    });
    return instance;
}

CloudRendezvous::CloudRendezvous(std::function<std::shared_ptr<platform::CloudDatabase>()> openDatabase)
    : openDatabase_(std::move(openDatabase)) {}

bool CloudRendezvous::zoneIsReady() const {
    std::lock_guard guard(lock_);
    return zoneIsReady_;
}

void CloudRendezvous::ensureZone(platform::CloudDatabase& database) {
    {
        std::lock_guard guard(lock_);
        if (zoneIsReady_) return;
    }
    database.saveZone(zoneName);
    std::lock_guard guard(lock_);
    zoneIsReady_ = true;
}

template <typename Work>
auto CloudRendezvous::withZone(Work&& work) -> decltype(work(std::declval<platform::CloudDatabase&>())) {
    std::shared_ptr<platform::CloudDatabase> database;
    {
        std::lock_guard guard(lock_);
        if (!database_) database_ = openDatabase_();
        database = database_;
    }
    ensureZone(*database);
    try {
        return work(*database);
    } catch (const platform::CloudError& error) {
        if (error.code() == platform::CloudErrorCode::zoneNotFound) {
            std::lock_guard guard(lock_);
            zoneIsReady_ = false;
        }
        throw;
    }
}

void CloudRendezvous::save(const Json::Value& value, const char* type, const std::string& name) {
    withZone([&](platform::CloudDatabase& database) {
        database.saveRecords(zoneName, {platform::CloudRecord{type, name, bytesOf(Json::dump(value))}});
    });
}

template <typename Record>
std::optional<Record> CloudRendezvous::fetch(const std::string& name) {
    return withZone([&](platform::CloudDatabase& database) -> std::optional<Record> {
        try {
            return decode<Record>(database.fetchRecord(zoneName, name));
        } catch (const platform::CloudError& error) {
            if (error.code() == platform::CloudErrorCode::unknownItem) return std::nullopt;
            throw;
        }
    });
}

void CloudRendezvous::publish(const DeviceRecord& record) { save(record.toJson(), deviceType, record.recordName()); }

std::vector<Found<DeviceRecord>> CloudRendezvous::devices() {
    return withZone([&](platform::CloudDatabase& database) {
        std::vector<Found<DeviceRecord>> out;
        std::optional<platform::CloudToken> token;
        for (;;) {
            const auto page = database.changes(zoneName, token, 0);
            for (const auto& change : page.changes) {
                if (change.failure || !change.record || change.record->type != deviceType) continue;
                auto record = decode<DeviceRecord>(*change.record);
                if (record && record->isValid()) out.push_back({std::move(*record), true});
            }
            if (!page.moreComing) break;
            token = page.token;
        }
        return out;
    });
}

void CloudRendezvous::post(const MeetRequest& request) { save(request.toJson(), meetType, request.recordName()); }

std::optional<Found<MeetRequest>> CloudRendezvous::inbox(ByteView hostKey) {
    auto request = fetch<MeetRequest>(Rendezvous::inboxName(hostKey));
    if (!request) return std::nullopt;
    return Found<MeetRequest>{std::move(*request), true};
}

void CloudRendezvous::post(const MeetAnswer& answer) { save(answer.toJson(), answerType, answer.recordName()); }

std::optional<MeetAnswer> CloudRendezvous::answer(const Uuid& request) {
    return fetch<MeetAnswer>(Rendezvous::answerName(request));
}

void CloudRendezvous::remove(const MeetRequest& request) {
    const auto waiting = fetch<MeetRequest>(request.recordName());
    if (!waiting || waiting->id != request.id) return;
    withZone([&](platform::CloudDatabase& database) { database.deleteRecords(zoneName, {request.recordName()}); });
}

void CloudRendezvous::remove(const MeetAnswer& answer) {
    withZone([&](platform::CloudDatabase& database) { database.deleteRecords(zoneName, {answer.recordName()}); });
}

void CloudRendezvous::prepareSchema() {
    withZone([&](platform::CloudDatabase& database) {
        std::vector<std::string> probes;
        for (const char* type : {deviceType, meetType, answerType}) {
            const std::string name = std::string("schema-probe-") + type;
            database.saveRecords(zoneName, {platform::CloudRecord{type, name, bytesOf("{}")}});
            probes.push_back(name);
        }
        database.deleteRecords(zoneName, probes);
    });
}

namespace Rendezvous {

bool builtWithICloud() { return platform::cloudDatabaseSetting().has_value(); }

std::shared_ptr<RendezvousPlace> place(const std::optional<std::string>& folder, bool iCloud) {
    if (folder && !folder->empty()) return std::make_shared<FolderRendezvous>(std::filesystem::path(*folder));
    if (iCloud) return CloudRendezvous::shared();
    return nullptr;
}

}  // namespace Rendezvous
}  // namespace ostrel
