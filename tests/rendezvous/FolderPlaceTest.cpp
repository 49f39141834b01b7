/*
 * Checks the folder place, which keeps each record as one JSON file named after its kind and an
 * identifier, on real files in a scratch folder. Writing a record again replaces its file whole,
 * so a reader in another thread sees the old or the new one. Reading skips what is invalid,
 * oversized or not a plain file, and a record is vouched for only when neither its file nor the
 * folder could have been changed by others. The first test covers how a place is chosen.
 */
#include "Ostrel/Rendezvous/CloudRendezvous.hpp"
#include "Ostrel/Rendezvous/FolderRendezvous.hpp"
#include "tests/support/RendezvousSamples.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using ostrel::DeviceRecord;
using ostrel::FolderRendezvous;
using ostrel::MeetAnswer;
using ostrel::MeetRequest;
using ostrel::OutsideEndpoint;
using ostrel::Uuid;
using tessary_test::ScratchFolder;

constexpr double now = tessary_test::sampleNow;
const auto key = [](std::uint8_t fill) { return tessary_test::sampleKey(fill); };
using tessary_test::sampleDevice;

// Two calls for one host give different requests that share an inbox file, which the replacing and
// removing checks depend on.
MeetRequest request(std::uint8_t hostFill) { return tessary_test::sampleRequest(key(1), key(hostFill)); }

std::vector<std::string> names(const std::vector<ostrel::Found<DeviceRecord>>& found) {
    std::vector<std::string> out;
    for (const auto& entry : found) out.push_back(entry.record.name);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PlaceChoiceTest, FolderWinsThenCloudThenNone) {
    ScratchFolder scratch;
    const auto folder = ostrel::Rendezvous::place((scratch / "place").string(), true);
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->isFolder());
    EXPECT_TRUE(std::filesystem::is_directory(scratch / "place"));
    const auto cloud = ostrel::Rendezvous::place(std::string(), true);
    ASSERT_TRUE(cloud);
    EXPECT_FALSE(cloud->isFolder());
    // The same object both times: the cloud place is shared, not made per call.
    EXPECT_EQ(cloud, ostrel::Rendezvous::place(std::nullopt, true));
    EXPECT_FALSE(ostrel::Rendezvous::place(std::nullopt, false));
    EXPECT_FALSE(ostrel::Rendezvous::place(std::string(), false));

    ::unsetenv("TESSARY_CLOUD_DATABASE");
    EXPECT_FALSE(ostrel::Rendezvous::builtWithICloud());
    ::setenv("TESSARY_CLOUD_DATABASE", "", 1);
    EXPECT_FALSE(ostrel::Rendezvous::builtWithICloud());
    ::setenv("TESSARY_CLOUD_DATABASE", "host=/nowhere dbname=none", 1);
    // Naming a database is enough here, whether or not one can be reached.
    EXPECT_TRUE(ostrel::Rendezvous::builtWithICloud());
    ::unsetenv("TESSARY_CLOUD_DATABASE");
}

TEST(FolderPlaceTest, ListsOnlyValidDeviceRecords) {
    ScratchFolder scratch;
    EXPECT_TRUE(FolderRendezvous(scratch / "missing" / "deeper").devices().empty());
    // A folder that cannot be made: the place exists, writes fail, reads find nothing.
    tessary_test::writeText(scratch / "file", "x");
    FolderRendezvous blocked(scratch / "file" / "place");
    // Writing throws where reading stays silent: a caller learns of a lost record but may poll a
    // folder that is not there.
    EXPECT_THROW(blocked.publish(sampleDevice(2, true)), std::exception);
    EXPECT_TRUE(blocked.devices().empty());
    EXPECT_FALSE(blocked.inbox(key(2)));

    FolderRendezvous place(scratch.path());
    place.publish(sampleDevice(2, true, "Studio"));
    place.publish(sampleDevice(3, false, "Phone"));
    DeviceRecord shortKey = sampleDevice(4, false, "Short");
    // One byte short, so the record is written but not listed.
    shortKey.publicKey.pop_back();
    place.publish(shortKey);
    place.post(request(2));
    // Well named but no JSON; `device-.json` below lacks the identifier in its name. Neither may
    // spoil the list for the good records.
    tessary_test::writeText(scratch / ("device-" + std::string(32, 'a') + ".json"), "{not json");
    tessary_test::writeText(scratch / "notes.txt", "hello");
    tessary_test::writeText(scratch / "device-.json", "{}");
    EXPECT_EQ(names(place.devices()), (std::vector<std::string>{"Phone", "Studio"}));
    for (const auto& found : place.devices()) EXPECT_TRUE(found.vouched) << found.record.name;

    // Publishing again replaces the one file.
    place.publish(sampleDevice(3, false, "Phone again"));
    EXPECT_EQ(names(place.devices()), (std::vector<std::string>{"Phone again", "Studio"}));
}

TEST(FolderPlaceTest, InboxAndAnswers) {
    ScratchFolder scratch;
    FolderRendezvous place(scratch.path());
    EXPECT_FALSE(place.inbox(key(2)));
    EXPECT_FALSE(place.answer(Uuid::random()));

    const MeetRequest first = request(2), second = request(2);
    place.post(first);
    place.post(second);
    const auto waiting = place.inbox(key(2));
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->record, second);
    EXPECT_TRUE(waiting->vouched);
    EXPECT_FALSE(place.inbox(key(3)));

    // An answered request goes, unless a newer one took its place.
    place.remove(first);
    EXPECT_TRUE(place.inbox(key(2)));
    place.remove(second);
    EXPECT_FALSE(place.inbox(key(2)));

    const MeetAnswer answer{second.id, OutsideEndpoint("203.0.113.5", 7810), std::nullopt, now};
    place.post(answer);
    EXPECT_TRUE(std::filesystem::exists(scratch / ("answer-" + second.id.text() + ".json")));
    std::string lower = second.id.text();
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The identifier keeps the capital letters `text()` gives it. The check needs a file system
    // that tells case apart.
    EXPECT_FALSE(std::filesystem::exists(scratch / ("answer-" + lower + ".json")));
    EXPECT_EQ(place.answer(second.id), answer);
    place.remove(answer);
    EXPECT_FALSE(place.answer(second.id));
    place.remove(answer);  // gone already: no failure

    // Only record files remain: no temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        EXPECT_TRUE(entry.path().extension() == ".json") << entry.path();
}

TEST(FolderPlaceTest, OversizedAndOddFilesAreNotRead) {
    ScratchFolder scratch;
    FolderRendezvous place(scratch.path());
    const MeetRequest waiting = request(2);
    // The padding goes in before the closing brace. It is by itself as long as the limit, so the
    // whole is over it, and size is the one reason to refuse.
    std::string text = ostrel::Json::encode(waiting);
    // Padding that keeps the JSON good but the file too large.
    text.insert(text.size() - 1, ",\"pad\":\"" + std::string(FolderRendezvous::maxFileBytes, 'x') + "\"");
    tessary_test::writeText(scratch / (waiting.recordName() + ".json"), text);
    EXPECT_FALSE(place.inbox(key(2)));
    // A link is not followed, whatever it points at.
    place.post(waiting);
    // The link gets a good record to point at, so a place that followed it would return the
    // request.
    std::filesystem::rename(scratch / (waiting.recordName() + ".json"), scratch / "elsewhere.json");
    std::filesystem::create_symlink(scratch / "elsewhere.json", scratch / (waiting.recordName() + ".json"));
    EXPECT_FALSE(place.inbox(key(2)));
    // Neither is a folder in a record's name.
    std::filesystem::remove(scratch / (waiting.recordName() + ".json"));
    std::filesystem::create_directory(scratch / (waiting.recordName() + ".json"));
    EXPECT_FALSE(place.inbox(key(2)));
}

TEST(FolderPlaceTest, ReadersBesideAWriterSeeWholeRecords) {
    ScratchFolder scratch;
    FolderRendezvous writer(scratch.path()), reader(scratch.path());
    std::atomic<bool> done{false};
    std::atomic<int> partial{0}, whole{0};
    std::thread reading([&] {
        while (!done) {
            // The list is judged before this read is counted, so empty reads ahead of the first
            // write are not taken for failures.
            const auto listed = reader.devices();
            // The one device is always there, whole, once first written.
            if (whole > 0 && listed.size() != 1) ++partial;
            if (listed.size() == 1) ++whole;
        }
    });
    // Lengths run from 1 to 60 and letters through the alphabet: at i = 61 the name is two letters
    // `j`.
    for (int i = 0; i < 400; ++i) {
        // Names of changing length, so a torn read could not decode.
        writer.publish(sampleDevice(5, false, std::string(1 + i % 60, static_cast<char>('a' + i % 26))));
    }
    done = true;
    reading.join();
    EXPECT_EQ(partial, 0);
    // Without a whole read the zero above would prove nothing.
    EXPECT_GT(whole, 0);
}

TEST(FolderPlaceTest, RecordsOthersCouldHaveWrittenAreNotVouchedFor) {
    ScratchFolder scratch;
    FolderRendezvous place(scratch.path());
    ::chmod(scratch.path().c_str(), 0755);
    place.publish(sampleDevice(3, false, "Mine"));
    place.post(request(2));
    ASSERT_TRUE(place.inbox(key(2))->vouched);

    // A file anyone in the group may change.
    const auto mine = scratch / (sampleDevice(3, false).recordName() + ".json");
    ::chmod(mine.c_str(), 0664);
    // Still listed, just not vouched for: whether to use the record is left to the caller.
    EXPECT_FALSE(place.devices().front().vouched);
    ::chmod(mine.c_str(), 0644);
    EXPECT_TRUE(place.devices().front().vouched);

    // A folder others may write into: nothing in it is vouched for.
    ::chmod(scratch.path().c_str(), 0775);
    // The file itself is back at 0644, but whoever can write into the folder can put another in
    // its place.
    EXPECT_FALSE(place.devices().front().vouched);
    EXPECT_FALSE(place.inbox(key(2))->vouched);
    ::chmod(scratch.path().c_str(), 01777);
    // The sticky bit in 01777 does not change the verdict.
    EXPECT_FALSE(place.inbox(key(2))->vouched);
    ::chmod(scratch.path().c_str(), 0755);

    if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
    // The record name depends on the host key alone, so a new request for host 2 names the file
    // already there.
    const auto inbox = scratch / (request(2).recordName() + ".json");
    ASSERT_EQ(::chown(inbox.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(place.inbox(key(2))->vouched);
    EXPECT_FALSE(place.devices().front().vouched);
    ASSERT_EQ(::chown(scratch.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(mine.c_str(), 0, 0), 0);
    // File and reader are root's again; the foreign owner of the folder is enough to refuse.
    EXPECT_FALSE(place.devices().front().vouched);
}

}  // namespace
