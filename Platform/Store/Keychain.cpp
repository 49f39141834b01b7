/*
 * Stores secret items by service and account, in a map or as files, and reports the outcome of
 * reads and adds as status codes. The in-memory store checks its failure switches before its
 * items, while its direct accessors bypass them. The file store turns each service and account
 * into a hashed path, which read and add derive the same way, and leaves the file work to the
 * private-file helpers.
 */
#include "Platform/Store/Keychain.hpp"

#include "Platform/Codec/Crypto.hpp"
#include "Platform/Store/PrivateFile.hpp"

#include <cstdio>

namespace platform {

KeychainRead MemoryKeychain::read(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    if (readFailure_) return {*readFailure_, std::nullopt};
    auto found = items_.find({service, account});
    if (found == items_.end()) return {keychainItemNotFound, std::nullopt};
    return {keychainSuccess, found->second.data};
}

std::int32_t MemoryKeychain::add(const std::string& service, const std::string& account, const std::string& label,
                                 const Bytes& data) {
    std::lock_guard lock(mutex_);
    // Counts attempts, so refused, duplicate and dropped adds are included.
    ++adds_;
    // The forced status comes before the duplicate check, so it wins even when the item exists.
    if (addFailure_) return *addFailure_;
    if (items_.count({service, account})) return keychainDuplicateItem;
    if (!dropAdds_) items_[{service, account}] = Item{data, label};
    return keychainSuccess;
}

void MemoryKeychain::failReads(std::optional<std::int32_t> status) {
    std::lock_guard lock(mutex_);
    readFailure_ = status;
}

void MemoryKeychain::failAdds(std::optional<std::int32_t> status) {
    std::lock_guard lock(mutex_);
    addFailure_ = status;
}

void MemoryKeychain::dropAdds(bool drop) {
    std::lock_guard lock(mutex_);
    dropAdds_ = drop;
}

void MemoryKeychain::put(const std::string& service, const std::string& account, Bytes data) {
    std::lock_guard lock(mutex_);
    // Overwrites an existing item and leaves its label empty; the failure switches and the add
    // count play no part.
    items_[{service, account}] = Item{std::move(data), {}};
}

void MemoryKeychain::erase(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    items_.erase({service, account});
}

std::optional<Bytes> MemoryKeychain::item(const std::string& service, const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto found = items_.find({service, account});
    if (found == items_.end()) return std::nullopt;
    return found->second.data;
}

std::optional<std::string> MemoryKeychain::label(const std::string& service, const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto found = items_.find({service, account});
    if (found == items_.end()) return std::nullopt;
    return found->second.label;
}

int MemoryKeychain::addCount() const {
    std::lock_guard lock(mutex_);
    return adds_;
}

FileKeychain::FileKeychain(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path FileKeychain::defaultFolder() {
    return xdgFolder("XDG_DATA_HOME", ".local/share") / "Merisk" / "Keychain";
}

// The newline between the parts keeps "ab" with "c" apart from "a" with "bc". Hashing gives a name
// without slashes whatever the parts contain. The first 16 digest bytes become 32 hex digits, so
// the file name has 37 characters with its suffix.
std::filesystem::path FileKeychain::itemPath(const std::string& service, const std::string& account) const {
    std::string key = service;
    key += '\n';
    key += account;
    const auto digest = crypto::sha256(ByteView(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
    std::string name;
    char pair[3];
    for (std::size_t i = 0; i < 16; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        name += pair;
    }
    return folder_ / (name + ".item");
}

KeychainRead FileKeychain::read(const std::string& service, const std::string& account) {
    FileRead file = readWholeFile(itemPath(service, account));
    // Only a missing file counts as not found; a permission or read error gives keychainIOError.
    // An empty file is a success with empty data.
    if (file.missing) return {keychainItemNotFound, std::nullopt};
    if (!file.data) return {keychainIOError, std::nullopt};
    return {keychainSuccess, std::move(file.data)};
}

// The label is ignored, as the file holds the data alone.
std::int32_t FileKeychain::add(const std::string& service, const std::string& account, const std::string&,
                               const Bytes& data) {
    const auto path = itemPath(service, account);
    try {
        makePrivateFolder(folder_);
        std::error_code error;
        // The write below renames over whatever is there, so an existing item has to be caught
        // before it.
        if (std::filesystem::exists(path, error)) return keychainDuplicateItem;
        writeFilePrivately(path, data);
    } catch (const std::system_error&) {
        return keychainIOError;
    }
    return keychainSuccess;
}

}  // namespace platform
