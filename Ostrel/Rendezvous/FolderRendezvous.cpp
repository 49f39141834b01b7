#include "Ostrel/Rendezvous/FolderRendezvous.hpp"

#include "Platform/Store/RecordFolder.hpp"

namespace ostrel {

namespace folder = platform::recordFolder;

FolderRendezvous::FolderRendezvous(std::filesystem::path directory) : directory_(std::move(directory)) {
    folder::prepare(directory_);
}

void FolderRendezvous::write(const std::string& recordName, const Json::Value& value) {
    const std::string text = Json::dump(value);
    folder::writeWhole(directory_, recordName + ".json",
                       ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

template <typename Record>
std::optional<Found<Record>> FolderRendezvous::read(const std::string& recordName) {
    const auto file = folder::readCapped(directory_, recordName + ".json", maxFileBytes);
    if (!file) return std::nullopt;
    const auto value = Json::parse(ByteView(file->data));
    if (!value) return std::nullopt;
    auto record = Record::fromJson(*value);
    if (!record) return std::nullopt;
    return Found<Record>{std::move(*record), file->ownedSafely};
}

void FolderRendezvous::publish(const DeviceRecord& record) { write(record.recordName(), record.toJson()); }

std::vector<Found<DeviceRecord>> FolderRendezvous::devices() {
    std::vector<Found<DeviceRecord>> out;
    constexpr std::string_view prefix = "device-", suffix = ".json";
    for (const auto& name : folder::names(directory_)) {
        if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size())
            continue;
        auto found = read<DeviceRecord>(name.substr(0, name.size() - suffix.size()));
        if (found && found->record.isValid()) out.push_back(std::move(*found));
    }
    return out;
}

void FolderRendezvous::post(const MeetRequest& request) { write(request.recordName(), request.toJson()); }

std::optional<Found<MeetRequest>> FolderRendezvous::inbox(ByteView hostKey) {
    return read<MeetRequest>(Rendezvous::inboxName(hostKey));
}

void FolderRendezvous::post(const MeetAnswer& answer) { write(answer.recordName(), answer.toJson()); }

std::optional<MeetAnswer> FolderRendezvous::answer(const Uuid& request) {
    auto found = read<MeetAnswer>(Rendezvous::answerName(request));
    if (!found) return std::nullopt;
    return std::move(found->record);
}

void FolderRendezvous::remove(const MeetRequest& request) {
    const auto waiting = read<MeetRequest>(request.recordName());
    if (waiting && waiting->record.id == request.id) folder::remove(directory_, request.recordName() + ".json");
}

void FolderRendezvous::remove(const MeetAnswer& answer) { folder::remove(directory_, answer.recordName() + ".json"); }

}  // namespace ostrel
