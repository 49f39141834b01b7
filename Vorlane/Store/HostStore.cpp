#include "Vorlane/Store/HostStore.hpp"

#include "Platform/Store/PrivateFile.hpp"
#include "Vorlane/Server/Log.hpp"

#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace vorlane {
namespace {

namespace crypto = platform::crypto;
using platform::ByteView;
using platform::Bytes;

ByteView textBytes(const std::string& text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string_view bytesText(const Bytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool fileExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

void removeQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

Bytes keyBytes(const crypto::Key32& key) { return Bytes(key.begin(), key.end()); }

}  // namespace

HostStore::HostStore(std::optional<std::filesystem::path> directory, Setup setup) : setup_(std::move(setup)) {
    if (!setup_.clock) setup_.clock = &platform::systemClock();
    usesKeychain_ = !directory && setup_.runsFromAppBundle;
    if (directory && directory->empty())
        throw std::invalid_argument("the name of the store folder is empty. Name a folder after --store-dir, or leave "
                                    "the option out to use " + defaultDirectory().string() + ".");
    if (directory) directory_ = std::filesystem::absolute(*directory);
    else directory_ = setup_.defaultFolder.empty() ? defaultDirectory() : setup_.defaultFolder;
    if (setup_.readOnly && !fileExists(directory_)) return;
    // A folder made here is private from the start; one that was there is
    // left as its owner set it, and refused when others can write into it.
    if (platform::makePrivateFolder(directory_)) return;
    if (platform::othersCanWriteInto(directory_))
        throw SharedFolder("other users can write into the folder " + directory_.string() +
                           ", so it cannot keep the host's key and its paired devices. Make it yours alone (chmod 700 "
                           "and chown to this user), or name a private folder with --store-dir.");
}

std::filesystem::path HostStore::defaultDirectory() {
    return platform::xdgFolder("XDG_DATA_HOME", ".local/share") / "Merisk" / "Host";
}

std::string HostStore::fingerprint(ByteView bytes) {
    const auto digest = crypto::sha256(bytes);
    std::string out;
    char pair[3];
    for (std::size_t i = 0; i < 6; ++i) {
        if (i) out += ':';
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        out += pair;
    }
    return out;
}

HostStore::KeyFileRead HostStore::readKeyFile(const char* name) const {
    KeyFileRead result;
    const platform::FileRead read = platform::readWholeFile(file(name));
    if (read.missing) return result;
    result.state = KeyFileState::damaged;
    if (!read.data) {
        result.problem = read.error.message();
    } else if (read.data->size() != crypto::keyLength) {
        result.problem = "it holds " + std::to_string(read.data->size()) + " bytes instead of 32";
    } else {
        // Every 32-byte string is a usable X25519 private key (it is clamped
        // when used), so the length is the whole check.
        result.state = KeyFileState::key;
        std::copy(read.data->begin(), read.data->end(), result.key.begin());
    }
    return result;
}

std::optional<Bytes> HostStore::publicKey() const {
    if (auto key = readKeyFile(keyFile); key.state == KeyFileState::key) return keyBytes(crypto::x25519PublicKey(key.key));
    const platform::FileRead pub = platform::readWholeFile(file(publicKeyFile));
    if (pub.data && pub.data->size() == crypto::keyLength) return pub.data;
    return std::nullopt;
}

crypto::Key32 HostStore::identity() { return usesKeychain_ ? identityFromKeychain() : identityFromKeyFile(); }

crypto::Key32 HostStore::identityFromKeyFile() {
    const KeyFileRead current = readKeyFile(keyFile);
    if (current.state == KeyFileState::key) return current.key;
    if (fileExists(file(publicKeyFile)))
        throw KeyUnavailable(
            "This Mac's key is kept in the Keychain of Tessary Host.app. For a separate host (checks), add "
            "--store-dir <folder>.");
    // A key file that is there but unusable is never replaced: clients paired
    // with that key would be refused without a word.
    if (current.state == KeyFileState::damaged)
        throw KeyUnavailable("The host's key file " + file(keyFile).string() + " cannot be used (" + current.problem +
                             "). Move it away to let the host make a new key.");
    const crypto::Key32 key = crypto::x25519GenerateKey();
    platform::writeFilePrivately(file(keyFile), key);
    return key;
}

HostStore::KeychainAnswer HostStore::readKeychain() const {
    if (!setup_.keychain) return {KeychainAnswer::failed, {}, platform::keychainInteractionNotAllowed};
    platform::KeychainRead read = setup_.keychain->read(keychainService, keychainAccount);
    if (read.status == platform::keychainSuccess) {
        if (read.data && read.data->size() == crypto::keyLength) return {KeychainAnswer::found, *read.data, 0};
        return {KeychainAnswer::failed, {}, platform::keychainDecodeError};
    }
    if (read.status == platform::keychainItemNotFound) return {KeychainAnswer::notFound, {}, read.status};
    return {KeychainAnswer::failed, {}, read.status};
}

void HostStore::writePublic(const crypto::Key32& privateKey) {
    const crypto::Key32 pub = crypto::x25519PublicKey(privateKey);
    const platform::FileRead current = platform::readWholeFile(file(publicKeyFile));
    if (current.data && *current.data == keyBytes(pub)) return;
    try {
        platform::writeFilePrivately(file(publicKeyFile), pub);
    } catch (const std::system_error&) {
        // The public copy only serves the commands that show the key.
    }
}

crypto::Key32 HostStore::identityFromKeychain() {
    const KeychainAnswer answer = readKeychain();
    const KeyFileRead current = readKeyFile(keyFile);
    const KeyFileRead moved = readKeyFile(movedKeyFile);
    std::optional<crypto::Key32> fileKey;
    if (current.state == KeyFileState::key) fileKey = current.key;
    else if (moved.state == KeyFileState::key) fileKey = moved.key;

    if (answer.outcome == KeychainAnswer::found) {
        crypto::Key32 key{};
        std::copy(answer.data.begin(), answer.data.end(), key.begin());
        writePublic(key);
        if (fileExists(file(movedKeyFile))) {
            removeQuietly(file(movedKeyFile));
            log("key: the old key file is deleted; the key is in the Keychain only");
        }
        if (current.state == KeyFileState::key && current.key == key) removeQuietly(file(keyFile));
        return key;
    }

    if (answer.outcome == KeychainAnswer::notFound) {
        // A damaged key file may be the only trace of the key paired clients
        // know; making a new key over it would lose them silently.
        if (!fileKey && (current.state == KeyFileState::damaged || moved.state == KeyFileState::damaged)) {
            const bool currentDamaged = current.state == KeyFileState::damaged;
            throw KeyUnavailable("The host's key file " + file(currentDamaged ? keyFile : movedKeyFile).string() +
                                 " cannot be used (" + (currentDamaged ? current.problem : moved.problem) +
                                 "). Move it away to let the host make a new key.");
        }
        const crypto::Key32 candidate = fileKey ? *fileKey : crypto::x25519GenerateKey();
        std::int32_t status = setup_.keychain
                                  ? setup_.keychain->add(keychainService, keychainAccount, keychainLabel,
                                                         keyBytes(candidate))
                                  : platform::keychainInteractionNotAllowed;
        if (status == platform::keychainSuccess) {
            const KeychainAnswer back = readKeychain();
            if (back.outcome == KeychainAnswer::found && back.data == keyBytes(candidate)) {
                writePublic(candidate);
                if (fileKey && fileExists(file(keyFile))) {
                    std::error_code ignored;
                    std::filesystem::rename(file(keyFile), file(movedKeyFile), ignored);
                    log("key: moved to the Keychain; the old file goes at the next launch");
                }
                return candidate;
            }
        }
        if (fileKey) return *fileKey;
        throw KeyUnavailable("The Keychain did not keep this Mac's new key (code " + std::to_string(status) + ").");
    }

    if (fileKey) {
        log("key: the Keychain did not answer (code " + std::to_string(answer.status) + "); using the key file");
        return *fileKey;
    }
    throw KeyUnavailable("The Keychain did not give Tessary Host its key (code " + std::to_string(answer.status) +
                         "). Unlock the Mac's login keychain and open Tessary Host again.");
}

Bytes HostStore::beginPairing(double validFor) {
    Bytes secret = crypto::randomBytes(16);
    const PendingPairing offer{crypto::base64Encode(secret), setup_.clock->wallNow() + validFor};
    platform::writeFilePrivately(file(pairingFile), textBytes(offer.toJson()));
    return secret;
}

std::optional<PendingPairing> HostStore::pendingPairing() {
    const platform::FileRead read = platform::readWholeFile(file(pairingFile));
    if (!read.data) return std::nullopt;
    const auto offer = PendingPairing::fromJson(bytesText(*read.data));
    if (offer && offer->expiresAt > setup_.clock->wallNow()) {
        const auto secret = crypto::base64Decode(offer->secret);
        if (secret && secret->size() == 16) return offer;
    }
    endPairing();
    return std::nullopt;
}

void HostStore::endPairing() { removeQuietly(file(pairingFile)); }

bool HostStore::holdsPairing(ByteView secret) {
    const auto offer = pendingPairing();
    return offer && offer->secret == crypto::base64Encode(secret);
}

void HostStore::endPairing(ByteView secret) {
    const platform::FileRead read = platform::readWholeFile(file(pairingFile));
    if (!read.data) return;
    const auto offer = PendingPairing::fromJson(bytesText(*read.data));
    if (offer && offer->secret != crypto::base64Encode(secret)) return;
    removeQuietly(file(pairingFile));
}

HostStore::PairedDevices HostStore::pairedDevices() const {
    const auto path = file(devicesFile);
    const platform::FileRead read = platform::readWholeFile(path);
    if (read.missing) return {};
    std::optional<std::vector<TrustedDevice>> devices;
    if (read.data) devices = trustedDeviceList::decode(bytesText(*read.data));
    if (devices) return {std::move(*devices), std::nullopt};
    const std::string what = read.data ? " is damaged" : " cannot be read (" + read.error.message() + ")";
    return {{},
            "The list of paired devices " + path.string() + what +
                ", so no paired device can connect. Repair it, or start a new list with --forget-devices (the old "
                "one is kept beside it)."};
}

std::vector<TrustedDevice> HostStore::loadForChange() const {
    PairedDevices list = pairedDevices();
    if (list.problem) throw DamagedFile(*list.problem);
    return std::move(list.devices);
}

std::optional<std::filesystem::path> HostStore::forgetAllDevices() {
    std::optional<std::filesystem::path> kept;
    if (pairedDevices().problem) {
        const auto path = file(devicesFile);
        for (int attempt = 1; !kept; ++attempt) {
            auto aside = path;
            aside += attempt == 1 ? ".damaged" : ".damaged-" + std::to_string(attempt);
            if (fileExists(aside)) continue;
            std::error_code error;
            std::filesystem::rename(path, aside, error);
            if (error) throw std::system_error(error, "could not move the old list aside to " + aside.string());
            kept = aside;
        }
    }
    save({});
    return kept;
}

bool HostStore::isTrusted(ByteView publicKey) const {
    const std::string text = crypto::base64Encode(publicKey);
    for (const auto& device : pairedDevices().devices)
        if (device.publicKey == text) return true;
    return false;
}

void HostStore::trust(const std::string& name, ByteView publicKey) {
    std::vector<TrustedDevice> devices = loadForChange();
    const std::string text = crypto::base64Encode(publicKey);
    std::erase_if(devices, [&](const TrustedDevice& device) { return device.publicKey == text; });
    devices.push_back({name.empty() ? "Device" : name, text, setup_.clock->wallNow()});
    save(devices);
}

void HostStore::removeTrustedDevice(const std::string& publicKeyText) {
    std::vector<TrustedDevice> devices = loadForChange();
    std::erase_if(devices, [&](const TrustedDevice& device) { return device.publicKey == publicKeyText; });
    save(devices);
}

void HostStore::save(const std::vector<TrustedDevice>& devices) {
    platform::writeFilePrivately(file(devicesFile), textBytes(trustedDeviceList::encode(devices)));
}

}  // namespace vorlane
