// Replays published handshake vectors (cacophony format) byte for byte: the
// shared ones, and every file named in TESSARY_NOISE_VECTORS (colon-separated).
#include "Ostrel/Security/NoiseIK.hpp"
#include "Ostrel/Security/NoisePrimitives.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/TestData.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ostrel {
namespace {

namespace crypto = platform::crypto;
using crypto::X25519KeyPair;
using nlohmann::json;
using tessary_test::arrayFromHex;
using tessary_test::fromHex;

// Lists the shared JSON files in sorted order, then the files from the environment variable in the
// order given there. Named files are not checked for existence here; the test fails when it cannot
// open one.
std::vector<std::filesystem::path> vectorFiles() {
    std::vector<std::filesystem::path> files;
    const auto folder = tessary_test::sharedPath("test-vectors/noise");
    // Iterating over a missing folder would throw. Skipping it still allows a run on named files
    // alone.
    if (std::filesystem::is_directory(folder)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() == ".json") files.push_back(entry.path());
        }
    }
    // Directory order is unspecified, so sorting keeps the order of the replay the same between
    // runs.
    std::sort(files.begin(), files.end());
    if (const char* named = std::getenv("TESSARY_NOISE_VECTORS"); named && *named) {
        std::string list = named;
        std::size_t start = 0;
        // Empty parts are skipped. For "a.json::b.json", 14 characters long, the parts start at 0,
        // 7 and 8; the middle one is empty, and the next start, 15, ends the loop.
        while (start <= list.size()) {
            // Without a further colon, find gives npos, the largest value, and min turns that into
            // the end of the list.
            const std::size_t end = std::min(list.find(':', start), list.size());
            if (end > start) files.emplace_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    return files;
}

std::string nameOf(const json& vector) {
    if (vector.contains("protocol_name")) return vector["protocol_name"].get<std::string>();
    if (vector.contains("name")) return vector["name"].get<std::string>();
    // An empty name never equals the protocol name, so a vector without a name is passed over.
    return {};
}

// A missing field reads as empty bytes, so a vector may leave out an empty prologue or payload.
Bytes hexField(const json& vector, const char* field) {
    return vector.contains(field) ? fromHex(vector[field].get<std::string>()) : Bytes{};
}

X25519KeyPair keyField(const json& vector, const char* field) {
    // Unlike hexField, a missing key throws through at(), because no default could stand in for
    // it. The file gives the private half and the public half is derived.
    return X25519KeyPair::fromPrivate(arrayFromHex<crypto::Key32>(vector.at(field).get<std::string>()));
}

// One cipher state of the transport after the split: nonces count from 0, no
// associated data.
struct Direction {
    crypto::Key32 key;
    // Must go up by one with each message in this direction, because the nonce is built from it.
    std::uint64_t n = 0;
};

// Plays one vector through both roles, comparing each message with the recorded bytes, then checks
// the transport messages with the resulting keys. The ASSERT below leaves only this function, so
// the caller goes on to the next vector.
void replay(const json& vector) {
    const Bytes initPrologue = hexField(vector, "init_prologue");
    const Bytes respPrologue = hexField(vector, "resp_prologue");
    const X25519KeyPair respStatic = keyField(vector, "resp_static");
    const X25519KeyPair initStatic = keyField(vector, "init_static");
    const auto remoteStatic = arrayFromHex<crypto::Key32>(vector.at("init_remote_static").get<std::string>());

    // The ephemeral keys come from the vector and are not generated; without that the messages
    // would differ in each run and could not be compared.
    NoiseIK::Initiator initiator(initStatic, remoteStatic, initPrologue, keyField(vector, "init_ephemeral"));
    NoiseIK::Responder responder(respStatic, respPrologue, keyField(vector, "resp_ephemeral"));

    const auto& messages = vector.at("messages");
    ASSERT_GE(messages.size(), 2u);
    const Bytes payload0 = hexField(messages[0], "payload");
    const Bytes cipher0 = hexField(messages[0], "ciphertext");
    EXPECT_EQ(initiator.writeMessage1(payload0), cipher0) << "message 1";
    // Reads the recorded message and not the initiator's output, so a fault in writing does not
    // also appear as one in reading.
    const auto read1 = responder.readMessage1(cipher0);
    EXPECT_EQ(read1.payload, payload0);
    EXPECT_EQ(read1.remoteStatic, initStatic.publicKey);

    const Bytes payload1 = hexField(messages[1], "payload");
    const Bytes cipher1 = hexField(messages[1], "ciphertext");
    const auto written2 = responder.writeMessage2(payload1);
    EXPECT_EQ(written2.message, cipher1) << "message 2";
    const auto read2 = initiator.readMessage2(cipher1);
    EXPECT_EQ(read2.payload, payload1);

    EXPECT_EQ(read2.keys.send, written2.keys.receive);
    EXPECT_EQ(read2.keys.receive, written2.keys.send);
    EXPECT_EQ(read2.keys.handshakeHash, written2.keys.handshakeHash);
    // The hash is optional in a vector; without this check a missing one would be compared as
    // empty bytes and fail.
    if (vector.contains("handshake_hash")) {
        const Bytes hash(read2.keys.handshakeHash.begin(), read2.keys.handshakeHash.end());
        EXPECT_EQ(hash, hexField(vector, "handshake_hash")) << "handshake hash";
    }

    // Each direction seals with its sender's key, while the loop opens with the receiver's own
    // copy, so both results of the split are tested.
    Direction toResponder{read2.keys.send};
    Direction toInitiator{written2.keys.send};
    for (std::size_t i = 2; i < messages.size(); ++i) {
        SCOPED_TRACE("transport message " + std::to_string(i));
        // Senders take turns, starting with the initiator at index 2. Messages 2 and 3 both use
        // nonce 0 in their own direction, 4 and 5 use 1. The reference is needed so that the count
        // stays in the Direction.
        Direction& direction = i % 2 == 0 ? toResponder : toInitiator;
        const auto& openingKey = i % 2 == 0 ? written2.keys.receive : read2.keys.receive;
        const Bytes payload = hexField(messages[i], "payload");
        const Bytes ciphertext = hexField(messages[i], "ciphertext");
        // Counted once per message: sealing and opening share this nonce.
        const auto nonce = NoisePrimitives::nonce(direction.n++);
        EXPECT_EQ(crypto::aeadSeal(direction.key, nonce, {}, payload), ciphertext);
        EXPECT_EQ(crypto::aeadOpen(openingKey, nonce, {}, ciphertext), payload);
    }
}

TEST(NoiseVectors, ReplayEveryIKVector) {
    const auto files = vectorFiles();
    // With no files the loop would do nothing and the test would pass without checking a single
    // vector.
    ASSERT_FALSE(files.empty()) << "no vector files under " << tessary_test::sharedPath("test-vectors/noise");
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file);
        ASSERT_TRUE(in) << "cannot read " << file;
        json document;
        ASSERT_NO_THROW(document = json::parse(in)) << "not JSON: " << file;
        // Accepts an object with a "vectors" list or a bare list. An object without that key is
        // kept whole and stopped by the array check that follows.
        const json& vectors = document.is_object() && document.contains("vectors") ? document["vectors"] : document;
        ASSERT_TRUE(vectors.is_array()) << "no list of vectors in " << file;
        std::size_t replayed = 0;
        for (const auto& vector : vectors) {
            // Pre-shared-key and fallback variants carry other names or extra keys.
            if (nameOf(vector) != NoiseIK::protocolName || vector.contains("init_psks") ||
                vector.contains("resp_psks") || vector.contains("fallback") || vector.contains("hybrid")) {
                continue;
            }
            // The number counts replayed vectors, so it is not the position in the file when
            // others were skipped before it.
            SCOPED_TRACE("vector " + std::to_string(replayed));
            replay(vector);
            ++replayed;
        }
        // A file whose vectors were all skipped counts as a failure, since otherwise it would pass
        // unnoticed.
        EXPECT_GT(replayed, 0u) << file << " holds no " << NoiseIK::protocolName << " vector";
    }
}

}  // namespace
}  // namespace ostrel
