#pragma once

#include "Platform/Codec/Bytes.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Codec/Crypto.hpp"
#include "Platform/Store/Keychain.hpp"
#include "Vorlane/Store/PendingPairing.hpp"
#include "Vorlane/Store/TrustedDevice.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlane {

// How a HostStore finds its key and its clock.
struct HostStoreSetup {
    // The executable runs from its app bundle: with no folder given, the
    // private key then lives in the keychain.
    bool runsFromAppBundle = false;
    std::shared_ptr<platform::Keychain> keychain;  // needed in keychain mode
    const platform::Clock* clock = &platform::systemClock();
    // Where "no folder" leads; empty means defaultDirectory().
    std::filesystem::path defaultFolder;
    // For commands that only look: a missing folder is an empty store and is
    // not made.
    bool readOnly = false;
};

// What the host keeps between launches: its private key, the paired devices and
// the one open pairing offer, in one private folder. Every operation reads its
// files again, so another copy of the program sees changes at once. Main thread.
class HostStore {
public:
    // identity() could not give a usable key; `what()` is a sentence for the user.
    class KeyUnavailable : public std::runtime_error {
    public:
        explicit KeyUnavailable(const std::string& reason) : std::runtime_error(reason) {}
        std::string reason() const { return what(); }
    };

    // A store file exists but cannot be read or decoded; it is left as it is.
    class DamagedFile : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // The store folder is one that others can put files into (a key or a
    // device list of theirs); it is refused as it is.
    class SharedFolder : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // The device list as the file holds it now. `problem` says, as a sentence
    // for the user, that the file is damaged or unreadable, where it is and
    // what to do; the list is then empty.
    struct PairedDevices {
        std::vector<TrustedDevice> devices;
        std::optional<std::string> problem;
    };

    using Setup = HostStoreSetup;

    static constexpr const char* devicesFile = "trusted-devices.json";
    static constexpr const char* pairingFile = "pairing.json";
    static constexpr const char* keyFile = "identity.key";
    static constexpr const char* publicKeyFile = "identity.pub";
    static constexpr const char* movedKeyFile = "identity.key.moved";
    static constexpr const char* pairingImageFile = "pairing-code.png";

    static constexpr const char* keychainService = "com.pellworth.merisk.host.identity";
    static constexpr const char* keychainAccount = "host-key";
    static constexpr const char* keychainLabel = "Tessary Host key";

    // Opens the folder, making it with mode 0700 when it is missing; an
    // existing folder keeps its mode. Throws std::invalid_argument for an
    // empty name, SharedFolder, or std::system_error.
    explicit HostStore(std::optional<std::filesystem::path> directory, Setup setup = {});

    const std::filesystem::path& directory() const { return directory_; }
    bool usesKeychain() const { return usesKeychain_; }

    // The host's private key. Throws KeyUnavailable or std::system_error.
    platform::crypto::Key32 identity();
    // The raw public key from the files alone, never asking the keychain.
    std::optional<platform::Bytes> publicKey() const;

    // A new offer valid for `validFor` seconds, replacing any earlier one;
    // returns its 16-byte secret. Throws std::system_error.
    platform::Bytes beginPairing(double validFor);
    // The open offer while it is valid; an expired or damaged one is deleted.
    std::optional<PendingPairing> pendingPairing();
    void endPairing();
    // Whether the open offer is the one with this secret: another program may
    // have replaced it with its own.
    bool holdsPairing(platform::ByteView secret);
    // Withdraws the open offer only when it is the one with this secret.
    void endPairing(platform::ByteView secret);

    bool isTrusted(platform::ByteView publicKey) const;
    // Adds the device at the end, dropping earlier entries of the same key.
    // Throws DamagedFile or std::system_error.
    void trust(const std::string& name, platform::ByteView publicKey);
    // Throws DamagedFile or std::system_error.
    void removeTrustedDevice(const std::string& publicKeyText);
    // Writes the list whole. Throws std::system_error.
    void save(const std::vector<TrustedDevice>& devices);
    PairedDevices pairedDevices() const;
    // Saves an empty list. A damaged or unreadable list is first moved aside
    // to a free name beside it, which is returned. Throws std::system_error.
    std::optional<std::filesystem::path> forgetAllDevices();

    // First 6 bytes of SHA-256, lower-case hex pairs joined by ":".
    static std::string fingerprint(platform::ByteView bytes);

    // $XDG_DATA_HOME/Merisk/Host (default ~/.local/share/Merisk/Host).
    static std::filesystem::path defaultDirectory();

private:
    enum class KeyFileState { key, missing, damaged };
    struct KeyFileRead {
        KeyFileState state = KeyFileState::missing;
        platform::crypto::Key32 key{};
        std::string problem;
    };
    struct KeychainAnswer {
        enum { found, failed, notFound } outcome;
        platform::Bytes data;
        std::int32_t status = 0;
    };

    std::filesystem::path file(const char* name) const { return directory_ / name; }
    KeyFileRead readKeyFile(const char* name) const;
    platform::crypto::Key32 identityFromKeyFile();
    platform::crypto::Key32 identityFromKeychain();
    KeychainAnswer readKeychain() const;
    void writePublic(const platform::crypto::Key32& privateKey);
    // The device list for a change: missing is empty, damaged throws.
    std::vector<TrustedDevice> loadForChange() const;

    std::filesystem::path directory_;
    bool usesKeychain_ = false;
    Setup setup_;
};

}  // namespace vorlane
