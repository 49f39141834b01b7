#pragma once

// The secret store for the host's private key: generic-password items found by
// service and account. Status codes follow the ones the host's callers know:
// 0 for success, keychainItemNotFound when no item matches, anything else a
// refusal (locked, denied, damaged).

#include "Platform/Codec/Bytes.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace platform {

inline constexpr std::int32_t keychainSuccess = 0;
inline constexpr std::int32_t keychainItemNotFound = -25300;
inline constexpr std::int32_t keychainDuplicateItem = -25299;
inline constexpr std::int32_t keychainInteractionNotAllowed = -25308;
inline constexpr std::int32_t keychainDecodeError = -26275;
inline constexpr std::int32_t keychainIOError = -36;

struct KeychainRead {
    std::int32_t status = keychainItemNotFound;
    std::optional<Bytes> data;  // set only with status keychainSuccess
};

class Keychain {
public:
    virtual ~Keychain() = default;
    // Looks up one item and returns its data; never prompts.
    virtual KeychainRead read(const std::string& service, const std::string& account) = 0;
    // Adds an item; an item of the same service and account gives
    // keychainDuplicateItem and stays as it was.
    virtual std::int32_t add(const std::string& service, const std::string& account, const std::string& label,
                             const Bytes& data) = 0;
};

// Items in memory, with switches that make reads and adds fail the way a locked
// or misbehaving store does.
class MemoryKeychain final : public Keychain {
public:
    KeychainRead read(const std::string& service, const std::string& account) override;
    std::int32_t add(const std::string& service, const std::string& account, const std::string& label,
                     const Bytes& data) override;

    // Every read answers with this status (and no data) until cleared.
    void failReads(std::optional<std::int32_t> status);
    // Every add answers with this status and stores nothing until cleared.
    void failAdds(std::optional<std::int32_t> status);
    // Adds report success but keep nothing (a store that loses its items).
    void dropAdds(bool drop);
    // Puts an item in place directly (any length), as another program might.
    void put(const std::string& service, const std::string& account, Bytes data);
    void erase(const std::string& service, const std::string& account);

    std::optional<Bytes> item(const std::string& service, const std::string& account) const;
    std::optional<std::string> label(const std::string& service, const std::string& account) const;
    int addCount() const;

private:
    struct Item {
        Bytes data;
        std::string label;
    };
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Item> items_;
    std::optional<std::int32_t> readFailure_;
    std::optional<std::int32_t> addFailure_;
    bool dropAdds_ = false;
    int adds_ = 0;
};

// Items as files of their own in a private folder (mode 0700, files 0600), one
// file per service and account. A stand-in for a desktop secret service.
class FileKeychain final : public Keychain {
public:
    explicit FileKeychain(std::filesystem::path folder);

    KeychainRead read(const std::string& service, const std::string& account) override;
    std::int32_t add(const std::string& service, const std::string& account, const std::string& label,
                     const Bytes& data) override;

    const std::filesystem::path& folder() const { return folder_; }

    // $XDG_DATA_HOME/Merisk/Keychain (default ~/.local/share/...).
    static std::filesystem::path defaultFolder();

private:
    std::filesystem::path itemPath(const std::string& service, const std::string& account) const;

    std::filesystem::path folder_;
};

}  // namespace platform
