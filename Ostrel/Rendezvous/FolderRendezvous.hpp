#pragma once

// The rendezvous place as a folder of JSON files, one per record, named by
// the record's name and ".json". For checks, or for devices that share a
// synchronised folder.

#include "Ostrel/Rendezvous/RendezvousPlace.hpp"

#include <filesystem>

namespace ostrel {

class FolderRendezvous final : public RendezvousPlace {
public:
    // Larger files are not read: no record comes near this.
    static constexpr std::size_t maxFileBytes = 64 * 1024;

    // Creates the folder when missing; a failure shows later as failed
    // writes and empty reads.
    explicit FolderRendezvous(std::filesystem::path directory);

    const std::filesystem::path& directory() const { return directory_; }

    bool isFolder() const override { return true; }
    void publish(const DeviceRecord& record) override;
    std::vector<Found<DeviceRecord>> devices() override;
    void post(const MeetRequest& request) override;
    std::optional<Found<MeetRequest>> inbox(ByteView hostKey) override;
    void post(const MeetAnswer& answer) override;
    std::optional<MeetAnswer> answer(const Uuid& request) override;
    void remove(const MeetRequest& request) override;
    void remove(const MeetAnswer& answer) override;

private:
    void write(const std::string& recordName, const Json::Value& value);
    template <typename Record>
    std::optional<Found<Record>> read(const std::string& recordName);

    std::filesystem::path directory_;
};

}  // namespace ostrel
