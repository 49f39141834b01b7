#pragma once

// The rendezvous place of normal use: the records kept in the private
// database of the person's account, one record per name in the zone
// "Tessary", each with one "body" field holding the record's JSON. Only that
// person's devices reach the database, so every record found vouches for
// itself.

#include "Ostrel/Rendezvous/RendezvousPlace.hpp"
#include "Platform/Store/CloudDatabase.hpp"

#include <functional>
#include <memory>
#include <mutex>

namespace ostrel {

class CloudRendezvous final : public RendezvousPlace {
public:
    static constexpr const char* zoneName = "Tessary";
    static constexpr const char* deviceType = "TessaryDevice";
    static constexpr const char* meetType = "TessaryMeet";
    static constexpr const char* answerType = "TessaryAnswer";

    // The process's one instance, on the user's database (TESSARY_CLOUD_DATABASE).
    static const std::shared_ptr<CloudRendezvous>& shared();

    // The database is made on the first operation.
    explicit CloudRendezvous(std::function<std::shared_ptr<platform::CloudDatabase>()> openDatabase);

    bool isFolder() const override { return false; }
    void publish(const DeviceRecord& record) override;
    std::vector<Found<DeviceRecord>> devices() override;
    void post(const MeetRequest& request) override;
    std::optional<Found<MeetRequest>> inbox(ByteView hostKey) override;
    void post(const MeetAnswer& answer) override;
    std::optional<MeetAnswer> answer(const Uuid& request) override;
    void remove(const MeetRequest& request) override;
    void remove(const MeetAnswer& answer) override;

    // Makes the database know the three record types: a probe of each is
    // saved, then all three are deleted.
    void prepareSchema();

    bool zoneIsReady() const;

private:
    // Runs `work` with the zone made; a database that answers that the zone
    // is gone has it made again on the next call.
    template <typename Work>
    auto withZone(Work&& work) -> decltype(work(std::declval<platform::CloudDatabase&>()));
    void ensureZone(platform::CloudDatabase& database);
    void save(const Json::Value& value, const char* type, const std::string& name);
    template <typename Record>
    std::optional<Record> fetch(const std::string& name);

    std::function<std::shared_ptr<platform::CloudDatabase>()> openDatabase_;
    // Calls may overlap (the host posts its answers beside its passes); the
    // lazy database and the flag are kept under this lock.
    mutable std::mutex lock_;
    std::shared_ptr<platform::CloudDatabase> database_;
    bool zoneIsReady_ = false;
};

}  // namespace ostrel
