/*
 * Checks the pairing link in both directions: base64 text to bytes, link text to a PairingOffer,
 * and an offer back to link text. The shared key and secret hold bytes whose encoding differs
 * between the standard and the URL-safe alphabet, so a mix-up of the two changes the text. The
 * link writer and the fingerprint are also judged from outside: runOn hands a temporary file to
 * python3 or sha256sum, and the output must agree with the library. Those tests therefore need a
 * POSIX shell with both programs.
 */
#include "Ostrel/Json/Json.hpp"
#include "Ostrel/Pairing/Base64URL.hpp"
#include "Ostrel/Pairing/Discovery.hpp"
#include "Ostrel/Pairing/PairingOffer.hpp"
#include "Ostrel/Text/Text.hpp"
#include "tests/support/TestData.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace ostrel {
namespace {

const Bytes key(32, 0xFB);     // base64 "+/v7..." standard, "-_v7..." URL-safe
const Bytes secret(16, 0x3E);  // base64 "Pj4+..." standard, "Pj4-..." URL-safe
// Objects at namespace scope in one file are initialised in the order they are defined, so the
// bytes must stay above their encodings, and both encodings above base.
const std::string k = Base64URL::encode(key);
const std::string s = Base64URL::encode(secret);
const std::string base = "tessary://pair?v=1&k=" + k + "&s=" + s;
const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";

// Swaps the two characters that differ between the alphabets, then fills up to a multiple of four:
// the 43 characters of the key gain one '=', the 22 of the secret gain two.
std::string standardBase64(ByteView data) {
    std::string out = Base64URL::encode(data);
    for (char& c : out) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (out.size() % 4) out += '=';
    return out;
}

TEST(Base64URL, EncodesWithoutPaddingAndReadsBothAlphabets) {
    // 32 bytes are 256 bits, which fill 42 characters of six bits and leave 4 bits for a 43rd. The
    // secret's 128 bits fill 21 and leave 2 bits for a 22nd.
    EXPECT_EQ(k.size(), 43u);
    EXPECT_EQ(s.size(), 22u);
    EXPECT_EQ(k.substr(0, 4), "-_v7");
    EXPECT_EQ(Base64URL::decode(k), key);
    EXPECT_EQ(Base64URL::decode(standardBase64(key)), key);
    // Empty text is valid and gives zero bytes, which is not the same as a refusal, an empty
    // optional.
    EXPECT_EQ(Base64URL::decode(""), Bytes{});
    EXPECT_FALSE(Base64URL::decode("abcde"));  // one character too many to fill
    // Fill is accepted at the end, as the padded key shows, but not with data after it.
    EXPECT_FALSE(Base64URL::decode("ab=c"));
    EXPECT_FALSE(Base64URL::decode("a*cd"));
}

TEST(PairingLinkReader, Table) {
    const std::string addr = "&a=studio.local";
    struct Case {
        const char* name;
        std::string link;
        std::optional<std::pair<std::string, std::string>> nameAndAddress;  // nothing: refused
    };
    const std::pair<std::string, std::string> plain{"Studio", "studio.local"};
    const std::string std64k = standardBase64(key);
    std::string padded = standardBase64(secret);  // "Pj4+...==" with its fill
    // Rows state only name and address, because the loop holds an accepted link to the shared key
    // and secret as well. A long name is cut where a long address is refused: 100 characters come
    // back as 64, and an address of 255 standing in for the name is cut to 64 yet kept whole as
    // the address. The k with an added A has 44 characters, which carry 33 bytes, one more than a
    // key. A '+' must stay a '+', or the padded s would no longer be base64.
    const Case cases[] = {
        {"bare", base + addr + "&n=Studio", plain},
        {"pasted with blanks and newline", "  \t" + base + addr + "&n=Studio\n", plain},
        {"merisk scheme", "merisk://pair?v=1&k=" + k + "&s=" + s + addr + "&n=Studio", plain},
        {"scheme in capitals", "TESSARY://pair?v=1&k=" + k + "&s=" + s + addr, std::nullopt},
        {"host in capitals", "tessary://PAIR?v=1&k=" + k + "&s=" + s + addr, std::nullopt},
        {"other scheme", "https://pair?v=1&k=" + k + "&s=" + s + addr, std::nullopt},
        {"no scheme", "pair?v=1&k=" + k + "&s=" + s + addr, std::nullopt},
        {"no host", "tessary:pair?v=1&k=" + k + "&s=" + s + addr, std::nullopt},
        {"not a URL", base + addr + "&n=Stu dio", std::nullopt},
        {"fragment ignored", base + addr + "&n=Studio#x", plain},
        {"no query", "tessary://pair", std::nullopt},
        {"version 2", "tessary://pair?v=2&k=" + k + "&s=" + s + addr, std::nullopt},
        {"version missing", "tessary://pair?k=" + k + "&s=" + s + addr, std::nullopt},
        {"later k wins", "tessary://pair?v=1&k=AAAA&k=" + k + "&s=" + s + addr + "&n=Studio", plain},
        {"bare k removes it", base + addr + "&k", std::nullopt},
        {"k of 31 bytes", "tessary://pair?v=1&k=" + Base64URL::encode(Bytes(31, 1)) + "&s=" + s + addr, std::nullopt},
        {"k of 33 bytes", "tessary://pair?v=1&k=" + Base64URL::encode(Bytes(33, 1)) + "&s=" + s + addr, std::nullopt},
        {"s of 15 bytes", "tessary://pair?v=1&k=" + k + "&s=" + Base64URL::encode(Bytes(15, 1)) + addr, std::nullopt},
        {"s of 17 bytes", "tessary://pair?v=1&k=" + k + "&s=" + Base64URL::encode(Bytes(17, 1)) + addr, std::nullopt},
        {"k in standard base64 with fill", "tessary://pair?v=1&k=" + std64k + "&s=" + s + addr + "&n=Studio", plain},
        {"s padded, + kept as +", "tessary://pair?v=1&k=" + k + "&s=" + padded + addr + "&n=Studio", plain},
        {"k with a bad length", "tessary://pair?v=1&k=" + k + "A&s=" + s + addr, std::nullopt},
        {"no name: the address", base + addr, std::pair<std::string, std::string>{"studio.local", "studio.local"}},
        {"empty name stays empty", base + addr + "&n=", std::pair<std::string, std::string>{"", "studio.local"}},
        {"name of 100 characters", base + addr + "&n=" + std::string(100, 'x'),
         std::pair<std::string, std::string>{std::string(64, 'x'), "studio.local"}},
        {"empty address", base + "&a=&n=Studio", std::nullopt},
        {"no address", base + "&n=Studio", std::nullopt},
        {"address of 255", base + "&a=" + std::string(255, 'h'),
         std::pair<std::string, std::string>{std::string(64, 'h'), std::string(255, 'h')}},
        {"address of 256", base + "&a=" + std::string(256, 'h'), std::nullopt},
        {"percent escapes", base + "&a=mac%2Elocal&n=Caf%C3%A9%20%26%2B", std::pair<std::string, std::string>{"Caf\xC3\xA9 &+", "mac.local"}},
        {"plus is no space", base + addr + "&n=a+b", std::pair<std::string, std::string>{"a+b", "studio.local"}},
        {"bad escape", base + addr + "&n=%G1", std::nullopt},
        {"cut escape", base + addr + "&n=%4", std::nullopt},
        {"escape not UTF-8", base + addr + "&n=%C3", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto offer = PairingOffer::fromString(c.link);
        // A refused row has no fields to compare, and reading them would dereference an empty
        // optional.
        if (!c.nameAndAddress) {
            EXPECT_FALSE(offer) << c.name;
            continue;
        }
        ASSERT_TRUE(offer) << c.name;
        EXPECT_EQ(offer->hostName, c.nameAndAddress->first) << c.name;
        EXPECT_EQ(offer->address, c.nameAndAddress->second) << c.name;
        EXPECT_EQ(offer->hostPublicKey, key) << c.name;
        EXPECT_EQ(offer->secret, secret) << c.name;
    }
}

// Writes text to a fresh file and runs a command on it, giving its output.
std::optional<std::string> runOn(const std::string& command, const std::string& content) {
    // The process id keeps test programs that run side by side off each other's file. Calls within
    // one process reuse the name in turn, each truncating what is there.
    const auto path = std::filesystem::temp_directory_path() / ("pairing-" + std::to_string(::getpid()) + ".txt");
    {
        // The inner block closes the stream, and so flushes it, before the command reads the file.
        // Binary mode keeps the bytes as given.
        std::ofstream out(path, std::ios::binary);
        out << content;
    }
    const std::string line = command + " '" + path.string() + "' 2>/dev/null";
    std::FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char buffer[4096];
    while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // The shell reports a missing program as a nonzero status too, so a caller sees nothing both
    // for that and for a command that failed.
    const int status = ::pclose(pipe);
    std::filesystem::remove(path);
    if (status != 0) return std::nullopt;
    return output;
}

TEST(PairingLinkWriter, NamesCannotAddItemsAndBothReadersAgree) {
    // These hold characters that mean something in a link. Left unescaped, "a&k=AAAA" would add a
    // second k, and since the later k wins it would replace the key. The last literal is in two
    // parts because the 'e' of "evil" is a hex digit and would be taken into the \xAE escape.
    const std::string names[] = {
        "Anna's Mac", "a&k=AAAA", "x=y&s=", "1+1", "#frag", "100%", "%41", "Caf\xC3\xA9", flag,
        "sp ace / ? [] @ ! $ ' ( ) * , ; ~", "\xE2\x80\xAE" "evil",
    };
    const std::string script = (tessary_test::projectRoot() / "tests/pairing/read_link.py").string();
    for (const auto& name : names) {
        const PairingOffer offer{name, name + ".local", key, secret};
        const auto link = offer.string();
        ASSERT_TRUE(link) << name;
        // Works whether char is signed or not: a raw UTF-8 byte is either negative or above 0x7F
        // and fails both ways.
        for (const char c : *link) EXPECT_TRUE(c > 0x20 && c < 0x7F) << *link;
        EXPECT_EQ(PairingOffer::fromString(*link), offer) << name;

        const auto output = runOn("python3 '" + script + "'", *link);
        ASSERT_TRUE(output) << "python3 could not read " << *link;
        const auto parsed = Json::parse(*output);
        ASSERT_TRUE(parsed) << *output;
        EXPECT_EQ((*parsed)["scheme"], "tessary");
        EXPECT_EQ((*parsed)["host"], "pair");
        const auto items = Json::read<std::vector<std::vector<std::string>>>((*parsed)["items"]);
        ASSERT_TRUE(items);
        // Compared as an ordered list and not as a map, so that an added or repeated item shows.
        const std::vector<std::vector<std::string>> expected = {
            {"v", "1"}, {"k", k}, {"s", s}, {"a", name + ".local"}, {"n", name}};
        EXPECT_EQ(*items, expected) << *link;
    }
}

TEST(PairingLinkWriter, RefusesLinksItsReaderWouldRefuse) {
    // The extra parentheses keep the commas inside the braces from splitting the macro's argument.
    EXPECT_FALSE((PairingOffer{"Mac", "", key, secret}.string()));
    EXPECT_FALSE((PairingOffer{"Mac", std::string(256, 'a'), key, secret}.string()));
    EXPECT_TRUE((PairingOffer{"Mac", std::string(255, 'a'), key, secret}.string()));
    EXPECT_FALSE((PairingOffer{"Mac", "m.local", Bytes(31, 1), secret}.string()));
    EXPECT_FALSE((PairingOffer{"Mac", "m.local", key, Bytes(17, 1)}.string()));
    // \xC3 opens a two-byte UTF-8 sequence whose second byte is missing, so the name is not valid
    // text.
    EXPECT_FALSE((PairingOffer{"M\xC3", "m.local", key, secret}.string()));
    const auto link = PairingOffer{"Mac", "m.local", key, secret}.string();
    ASSERT_TRUE(link);
    EXPECT_EQ(*link, "tessary://pair?v=1&k=" + k + "&s=" + s + "&a=m.local&n=Mac");
}

TEST(Discovery, FingerprintMatchesSha256sum) {
    EXPECT_EQ(Discovery::serviceType, "_tessary._udp");
    for (const Bytes& publicKey : {key, Bytes(32, 0), Bytes{1, 2, 3}}) {
        const std::string fingerprint = Discovery::fingerprint(publicKey);
        EXPECT_EQ(fingerprint.size(), 16u);
        // Built from iterators, the string keeps its zero bytes; going through a file matters for
        // the all-zero input, as a command argument cannot hold a zero byte.
        const auto output = runOn("sha256sum", std::string(publicKey.begin(), publicKey.end()));
        ASSERT_TRUE(output);
        // sha256sum prints the digest as 64 hex digits before the file name; the first 16 of them
        // stand for its first 8 bytes.
        EXPECT_EQ(fingerprint, output->substr(0, 16));
    }
}

}  // namespace
}  // namespace ostrel
