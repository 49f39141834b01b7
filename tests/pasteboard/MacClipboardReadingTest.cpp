// Reading the pasteboard over the in-memory boards: what counts as a new local
// copy, texts, pictures and concealed marks, copied files and their
// measuring, rich text, and the signature.

#include <gtest/gtest.h>

#include "Ostrel/Text/Text.hpp"
#include "Platform/Codec/Crypto.hpp"
#include "Platform/Desktop/PasteboardImages.hpp"
#include "Vorlane/Clipboard/MacClipboard.hpp"
#include "Vorlane/Clipboard/RichText.hpp"
#include "tests/support/ClipboardLooks.hpp"
#include "tests/support/Pictures.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <utime.h>

namespace {

using platform::Bytes;
using platform::MemoryPasteboard;
using vorlane::MacClipboard;
using vorlane::RichText;
namespace type = platform::pasteboard_type;
namespace fs = std::filesystem;

using tessary_test::bytesOf;

// Every call gives a picture 3 pixels wide and 2 high. A test that needs a second picture passes
// another shade, because a look drops a copy whose content equals the one before.
Bytes smallPng(std::uint8_t shade = 200) { return tessary_test::pngOf(3, 2, shade); }

// Puts one item on the board, the way an app's copy does: clearing first, so nothing of the
// previous copy is left to be read with it.
void copyText(MemoryPasteboard& board, const std::string& text, bool concealed = false) {
    board.clearContents();
    std::vector<platform::PasteboardRepresentation> item = {{type::text, bytesOf(text)}};
    // The mark is a representation of its own in the same item. The text beside it stays readable,
    // so the reader has to look at the item's types to know that the text is concealed.
    if (concealed) item.push_back({type::concealed, bytesOf("secret")});
    board.writeItem(std::move(item));
}

void copyFiles(MemoryPasteboard& board, const std::vector<fs::path>& files) {
    board.clearContents();
    board.writeFileURLs(files);
}

// The clipboards are locals of the tests and go before these members, so the board, the scratch
// folder and the measuring that they are given outlive them.
class Reading : public ::testing::Test {
protected:
    tessary_test::ClipboardLooks looks_;
    // The board is found by name, and the running test's name keeps one test's copies off
    // another's board.
    std::shared_ptr<MemoryPasteboard> board_ = MemoryPasteboard::named(::testing::UnitTest::GetInstance()->current_test_info()->name());
    tessary_test::ScratchFolder folder_;
};

TEST_F(Reading, OnlyNewCopiesAreReportedAndOnlyOnce) {
    copyText(*board_, "there before");
    // Making the clipboard is what sets the starting point, so it has to come after the first
    // copy. The count of 1 checked further down shows that "there before" was not counted either.
    MacClipboard clipboard(board_, folder_ / "received", looks_.measuring());
    EXPECT_FALSE(looks_.look(clipboard)) << "what was there when made counts as seen";

    copyText(*board_, "copied");
    auto copy = looks_.look(clipboard);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->text, (ostrel::ClipboardText{"copied", false}));
    EXPECT_FALSE(copy->rich);
    EXPECT_EQ(clipboard.localCopyCount(), 1);
    EXPECT_FALSE(looks_.look(clipboard));

    // The board has changed but its content has not, and the reader keeps the two apart: the
    // change alone makes hasUnseenLocalChange() true, while a look compares content, reports
    // nothing and marks the change as seen.
    copyText(*board_, "copied");
    EXPECT_TRUE(clipboard.hasUnseenLocalChange());
    EXPECT_FALSE(looks_.look(clipboard)) << "the same content again";
    EXPECT_FALSE(clipboard.hasUnseenLocalChange()) << "but it is marked seen";

    board_->clearContents();
    // The type counts by being there, since its data is empty. The text differs from "copied", so
    // it is this type and not the comparison with the last copy that keeps the item from being
    // reported.
    board_->writeItem({{type::text, bytesOf("handed over")}, {MacClipboard::fromAnotherDeviceType, {}}});
    EXPECT_FALSE(looks_.look(clipboard));
    EXPECT_FALSE(clipboard.hasUnseenLocalChange());
    EXPECT_EQ(clipboard.localCopyCount(), 1);

    // Nothing is written to the board between the last look and this call, so the report below
    // comes from the forgetting alone. It comes even though the item still carries the type that
    // kept it back before.
    clipboard.forgetWhatWasSent();
    EXPECT_TRUE(clipboard.newContent(false)) << "after forgetting, the current content is reported again";
}

// The limit is inclusive and counts bytes: 200,000 are read and 200,001 are not. An empty text
// counts as no text.
TEST_F(Reading, TextLimits) {
    MacClipboard clipboard(board_, std::nullopt, looks_.measuring());
    struct Case {
        std::size_t bytes;
        bool read;
    } cases[] = {{200'000, true}, {200'001, false}, {0, false}, {1, true}};
    // One clipboard takes all the sizes in turn. Each differs from the one before, so no case
    // fails merely for repeating the last content.
    for (const auto& c : cases) {
        copyText(*board_, std::string(c.bytes, 'x'));
        const auto copy = looks_.look(clipboard);
        // A missing copy and a copy without text both count as not read, so the cases do not fix
        // which of the two an oversized or empty text gives.
        EXPECT_EQ(copy && copy->text.has_value(), c.read) << c.bytes << " bytes";
    }
}

TEST_F(Reading, PicturesConcealedMarksAndNoTypeList) {
    MacClipboard clipboard(board_, std::nullopt, looks_.measuring());
    const Bytes png = smallPng();

    board_->clearContents();
    board_->writeItem({{type::png, png}, {type::text, bytesOf("caption")}});
    auto copy = looks_.look(clipboard);
    ASSERT_TRUE(copy && copy->rich);
    const auto& picture = std::get<MacClipboard::Rich::Image>(copy->rich->value);
    EXPECT_EQ(picture.png, png);
    EXPECT_EQ(picture.text, "caption") << "a picture copied with text carries it too";
    EXPECT_EQ(copy->rich->bytes(), static_cast<std::int64_t>(copy->rich->payload()->size()))
        << "the picture's payload, its text included, is what the offer announces";

    // A concealed text keeps its mark and never goes inside the picture.
    board_->clearContents();
    // Both the shade and the text differ from the first copy, so this one counts as new. The text
    // has to come back as the copy's own, with its mark, and the picture's text has to stay empty.
    board_->writeItem({{type::png, smallPng(10)}, {type::text, bytesOf("hunter2")}, {type::concealed, bytesOf("secret")}});
    copy = looks_.look(clipboard);
    ASSERT_TRUE(copy && copy->rich && copy->text);
    EXPECT_TRUE(copy->text->isConcealed);
    EXPECT_FALSE(std::get<MacClipboard::Rich::Image>(copy->rich->value).text);

    // TIFF alone is read as PNG.
    platform::pasteboard_image::Rgba pixels{2, 2, {90, 20, 200, 255, 1, 2, 3, 255, 0, 0, 0, 255, 9, 9, 9, 255}};
    board_->clearContents();
    board_->writeItem({{type::tiff, *platform::pasteboard_image::encodeTiff(pixels)}});
    copy = looks_.look(clipboard);
    ASSERT_TRUE(copy && copy->rich);
    const auto converted = std::get<MacClipboard::Rich::Image>(copy->rich->value).png;
    EXPECT_TRUE(platform::pasteboard_image::isPng(converted));
    // The pixels are compared rather than the file bytes, which depend on the encoder. All four
    // pixels are opaque, so alpha cannot change the colours on the way from TIFF to PNG and back.
    EXPECT_EQ(platform::pasteboard_image::decode(converted)->pixels, pixels.pixels);

    // Without a type list: the text is read, not concealed, and no picture is looked for.
    copyText(*board_, "listless", true);
    // The picture is written without clearing first, so it joins the marked text. Both the mark
    // and the picture were put there, and the look still has to miss them, because it learns of
    // them from the type list.
    board_->writeItem({{type::png, png}});
    board_->setGivesNoTypeList(true);
    copy = looks_.look(clipboard);
    board_->setGivesNoTypeList(false);
    ASSERT_TRUE(copy && copy->text);
    EXPECT_FALSE(copy->text->isConcealed);
    EXPECT_FALSE(copy->rich);
}

TEST_F(Reading, APictureMustBeShorterThanItsLimit) {
    MacClipboard clipboard(board_, std::nullopt, looks_.measuring());
    // The limit is exclusive, unlike the one for texts: a picture of exactly pictureLimit bytes is
    // left out. The bytes are all 0x89 and no real PNG, so passing one byte below the limit also
    // shows that data under the PNG type is taken without being decoded.
    for (const std::int64_t size : {MacClipboard::pictureLimit - 1, MacClipboard::pictureLimit}) {
        board_->clearContents();
        board_->writeItem({{type::png, Bytes(static_cast<std::size_t>(size), 0x89)}});
        const auto copy = looks_.look(clipboard);
        EXPECT_EQ(copy && copy->rich, size < MacClipboard::pictureLimit) << size;
    }
}

TEST_F(Reading, CopiedFiles) {
    const auto received = folder_ / "received";
    MacClipboard clipboard(board_, received, looks_.measuring());
    fs::create_directories(received / "A");
    // The three files hold 15, 5 and 3 bytes, which make the 23 that the payload check below
    // speaks of.
    tessary_test::writeText(received / "A" / "got.txt", "from the client");
    fs::create_directories(folder_ / "mine" / "inner");
    tessary_test::writeText(folder_ / "mine" / "one.txt", "12345");
    tessary_test::writeText(folder_ / "mine" / "inner" / "two.txt", "123");

    copyFiles(*board_, {received / "A" / "got.txt"});
    EXPECT_FALSE(looks_.look(clipboard)) << "files the peer sent are not offered back";

    // One file from outside the received folder is enough for the whole copy to be offered, the
    // received file included. Only a copy made up entirely of received files is held back.
    copyFiles(*board_, {received / "A" / "got.txt", folder_ / "mine"});
    auto copy = looks_.look(clipboard);
    ASSERT_TRUE(copy && copy->rich);
    EXPECT_FALSE(copy->text) << "a copy of files carries no text";
    EXPECT_EQ(copy->rich->kind(), ostrel::ClipboardOffer::Kind::files);
    EXPECT_EQ(copy->rich->names(), (std::vector<std::string>{"got.txt", "mine"}));
    // The offer announces what the tree's payload will hold: the 23 bytes of
    // the files, their paths and the headers.
    EXPECT_EQ(static_cast<std::int64_t>(copy->rich->payload()->size()), copy->rich->bytes());

    // Changed in place, same size: a new copy all the same.
    copyFiles(*board_, {folder_ / "mine" / "one.txt"});
    // This look stores the signature of one.txt as it is now, which the look after the change is
    // compared with.
    ASSERT_TRUE(looks_.look(clipboard));
    tessary_test::writeText(folder_ / "mine" / "one.txt", "54321");
    // The first entry leaves the access time alone and the second sets the modification time. It
    // is set outright because two writes in quick succession can get the same time stamp, and size
    // and path are the same here, so nothing else would tell the copies apart.
    const struct timespec later[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder_ / "mine" / "one.txt").c_str(), later, 0), 0);
    copyFiles(*board_, {folder_ / "mine" / "one.txt"});
    EXPECT_TRUE(looks_.look(clipboard)) << "the signature sees the modification time";

    // Only the first 500 of 600 are taken; a files payload stays within what was announced.
    std::vector<fs::path> many;
    fs::create_directories(folder_ / "many");
    // The names run from 1000 to 1599 and the files are empty, so it is their number that meets a
    // limit and not their size.
    for (int i = 0; i < 600; ++i) {
        many.push_back(folder_ / "many" / std::to_string(1000 + i));
        tessary_test::writeText(many.back(), "");
    }
    copyFiles(*board_, many);
    copy = looks_.look(clipboard);
    ASSERT_TRUE(copy && copy->rich);
    EXPECT_EQ(copy->rich->names().size(), 500u);
    EXPECT_LE(static_cast<std::int64_t>(copy->rich->payload()->size()), copy->rich->bytes());

    // Over the blob limit (a sparse file): not offered as files.
    const auto huge = folder_ / "huge.bin";
    { std::ofstream(huge).close(); }
    // One byte past 100,000,000. Resizing sets the length without writing the data, so the test
    // stays quick.
    fs::resize_file(huge, 100'000'001);
    copyFiles(*board_, {huge});
    copy = looks_.look(clipboard);
    // The copy is still reported, only without its files, so files that are too large do not make
    // the copy go unnoticed.
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->rich);
}

TEST_F(Reading, FolderMeasuringBudgets) {
    const auto tree = folder_ / "tree";
    fs::create_directories(tree);
    // The folder itself counts as an entry: 4999 files and the folder make 5000, just within the
    // budget. One more file makes 5001, and the measuring gives nothing rather than a partial sum.
    for (int i = 0; i < 4999; ++i) std::ofstream(tree / std::to_string(i)).close();
    auto measured = MacClipboard::measure(tree, 5000, 100'000'000);
    ASSERT_TRUE(measured);
    EXPECT_EQ(measured->entries, 5000);
    std::ofstream(tree / "one more").close();
    EXPECT_FALSE(MacClipboard::measure(tree, 5000, 100'000'000));
    fs::create_directories(folder_ / "sized");
    tessary_test::writeText(folder_ / "sized" / "ten", "0123456789");
    // The byte budget is inclusive too, and the folder adds no bytes of its own: one file of 10
    // bytes fits a budget of 10 and fails one of 9.
    EXPECT_TRUE(MacClipboard::measure(folder_ / "sized", 10, 10));
    EXPECT_FALSE(MacClipboard::measure(folder_ / "sized", 10, 9)) << "the byte budget";
}

TEST_F(Reading, MeasuringThatDoesNotAnswer) {
    fs::create_directories(folder_ / "slow");
    // Atomic because the test's thread sets it while a thread of the pool reads it.
    std::atomic<bool> release{false};
    // Stands in for a file system that does not answer: it holds its pool thread until release is
    // set, then reports one entry. It refers to a local of the test, so the work has to end before
    // the test does.
    const auto hanging = [&](const fs::path&, std::int64_t, std::int64_t) -> std::optional<MacClipboard::Measured> {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return MacClipboard::Measured{1, 0, 0};
    };
    auto& owner = looks_.owner();
    auto& pool = looks_.measuring().work;
    // The answer comes back to the owner's queue, at the deadline at the latest.
    std::vector<std::optional<MacClipboard::Sizes>> answers;
    auto keep = [&](std::optional<MacClipboard::Sizes> sizes) { answers.push_back(std::move(sizes)); };
    // The deadline runs on the owner's clock, which the test moves by hand: 0.4 and then 0.1 reach
    // the 0.5 exactly.
    MacClipboard::sizes({folder_ / "slow"}, 0.5, pool, owner.main(), keep, hanging);
    owner.advance(0.4);
    EXPECT_TRUE(answers.empty()) << "no answer before the deadline";
    owner.advance(0.1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers.back());
    // The first measuring has been answered, but its work still holds a thread, so it counts as
    // running. The refusal therefore comes without waiting for this call's own deadline of 5.
    MacClipboard::sizes({folder_ / "slow"}, 5, pool, owner.main(), keep, hanging);
    owner.runUntilIdle();
    ASSERT_EQ(answers.size(), 2u) << "one measuring at a time, and the next is refused at once";
    EXPECT_FALSE(answers.back());
    // Once the work ended (released), measuring works again.
    release = true;
    // After release is set, the sleeping work needs a moment of real time to wake and end, and
    // until then a new measuring is refused. So this asks again until one gets through, and gives
    // up after 2000 refusals.
    auto measuredOnceFree = [&]() -> std::optional<MacClipboard::Sizes> {
        for (int i = 0; i < 2000; ++i) {
            // Two layers: the outer one is empty until the callback has run, the inner one is
            // empty when the measuring was refused. The callback writes to this local by
            // reference, so a round does not end before the answer is there.
            std::optional<std::optional<MacClipboard::Sizes>> answer;
            MacClipboard::sizes({folder_ / "slow"}, 5, pool, owner.main(), [&](auto sizes) { answer = std::move(sizes); }, hanging);
            while (!answer) {
                // The work runs on a real thread and needs real time, while its answer waits in
                // the owner's queue until the test runs that queue.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                owner.runUntilIdle();
            }
            if (*answer) return *answer;
        }
        return std::nullopt;
    };
    const auto sizes = measuredOnceFree();
    ASSERT_TRUE(sizes);
    EXPECT_EQ(sizes->files.size(), 1u);

    // Through the reader: no files, and the note, taken once.
    release = false;
    // Keeps the one measuring busy, with a deadline long enough not to pass meanwhile. The
    // clipboard's own request below is then refused, and it has to say so in its note.
    MacClipboard::sizes({folder_ / "slow"}, 60, pool, owner.main(), [](auto) {}, hanging);
    MacClipboard clipboard(board_, std::nullopt, looks_.measuring());
    copyFiles(*board_, {folder_ / "slow"});
    auto copy = looks_.look(clipboard);
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->rich);
    EXPECT_EQ(clipboard.takeSlowFilesNote(), MacClipboard::slowFilesText);
    EXPECT_FALSE(clipboard.takeSlowFilesNote());

    // A measuring that misses its deadline: the look after it has no files
    // to offer, and the note.
    release = true;
    // Waits until the measuring started above has ended. Otherwise the next look would be refused
    // at once and would not start a measuring of its own.
    ASSERT_TRUE(measuredOnceFree());
    release = false;
    copyFiles(*board_, {folder_ / "slow"});
    EXPECT_FALSE(clipboard.newContent(true)) << "the look that finds files starts measuring them";
    EXPECT_TRUE(clipboard.isMeasuring());
    // Stops 0.01 short of the deadline: still measuring and nothing reported. The remaining 0.01
    // ends the measuring, and the note is there after the next look.
    owner.advance(MacClipboard::measureDeadline - 0.01);
    EXPECT_FALSE(clipboard.newContent(true));
    EXPECT_TRUE(clipboard.isMeasuring());
    owner.advance(0.01);
    EXPECT_FALSE(clipboard.isMeasuring());
    EXPECT_FALSE(clipboard.newContent(true));
    EXPECT_EQ(clipboard.takeSlowFilesNote(), MacClipboard::slowFilesText);
    release = true;
    ASSERT_TRUE(measuredOnceFree()) << "the work has ended";
}

TEST_F(Reading, RichTextGivesItsOnlyPicture) {
    const Bytes png = smallPng();
    RichText rich;
    // U+FFFC marks the place of an attachment in the text. White space around it does not count,
    // so this is a picture and nothing else.
    rich.text = U"\n\uFFFC \t";
    RichText::Attachment attachment;
    attachment.wrapper = RichText::Attachment::Wrapper::file;
    attachment.preferredFileName = "shot.png";
    attachment.regularFileContents = png;
    rich.attachments = {attachment};
    EXPECT_EQ(MacClipboard::onlyPicture(rich.encode()), png);

    rich.text = U"Hello \uFFFC";
    EXPECT_FALSE(MacClipboard::onlyPicture(rich.encode()));
    // The five other characters are those of "Hello"; the space and the U+FFFC are left out. A
    // size of -1 stands for contents that are not there.
    EXPECT_EQ(MacClipboard::shape(rich.encode()),
              "rich text with 1 attachment(s) [file .png " + std::to_string(png.size()) +
                  " bytes, picture: true, contents -1, type none, image no] and 5 other character(s) (first: U+0048 "
                  "U+0065 U+006C U+006C U+006F)");

    // Without an attachment there was no picture to miss, so shape() has nothing to explain and
    // gives no note. Data that cannot be read does get one, with its length: "{not rich" has 9
    // bytes.
    rich.attachments.clear();
    rich.text = U"plain";
    EXPECT_FALSE(MacClipboard::onlyPicture(rich.encode()));
    EXPECT_FALSE(MacClipboard::shape(rich.encode()));
    EXPECT_EQ(MacClipboard::shape(bytesOf("{not rich")), "rich text of 9 bytes that could not be read");

    // On the pasteboard: the picture is the copy's; without one, the note says why.
    MacClipboard clipboard(board_, std::nullopt, looks_.measuring());
    rich.text = U"Hello \uFFFC";
    rich.attachments = {attachment};
    board_->clearContents();
    board_->writeItem({{type::richText, rich.encode()}});
    auto copy = looks_.look(clipboard);
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->rich);
    ASSERT_TRUE(clipboard.richTextNote());
    EXPECT_TRUE(clipboard.richTextNote()->starts_with("rich text with 1 attachment(s)"));
}

// Rich text as X11 apps copy it: HTML, its pictures embedded or linked.
TEST_F(Reading, HtmlGivesItsOnlyEmbeddedPicture) {
    const Bytes png = smallPng();
    // The ">" inside the quoted alt text must not end the tag, or the src after it would be lost.
    const std::string embedded = "<img alt=\"a > b\" src=\"data:image/png;base64," + platform::crypto::base64Encode(png) + "\">";
    // Little-endian UTF-16 behind its byte order mark: "<" becomes 3C 00. Adding a zero byte is
    // right for ASCII only, which is all the cases use.
    auto utf16 = [](const std::string& ascii) {
        Bytes out = {0xFF, 0xFE};
        for (char c : ascii) out.insert(out.end(), {static_cast<std::uint8_t>(c), 0});
        return out;
    };
    const std::string size = std::to_string(png.size());
    struct Case {
        const char* name;
        Bytes html;
        bool givesPicture;
        std::optional<std::string> note;
    };
    // The title and the &nbsp; do not count as words beside the picture, and an img inside an HTML
    // comment is no second attachment. A linked picture still counts as an attachment, but without
    // contents, so the note can tell why no picture was given.
    const Case cases[] = {
        {"a copied picture", bytesOf("<meta charset=\"utf-8\"><html><head><title>x</title></head><body>\n" + embedded +
                                     "&nbsp;<br></body></html>"),
         true, std::nullopt},
        {"in UTF-16", utf16("<html><body>" + embedded + "</body></html>"), true, std::nullopt},
        {"with words beside it", bytesOf("<p>Hello " + embedded + "</p><!-- <img src=x> -->"), false,
         "rich text with 1 attachment(s) [file .png " + size +
             " bytes, picture: true, contents -1, type image/png, image no] and 5 other character(s) (first: U+0048 U+0065 "
             "U+006C U+006C U+006F)"},
        {"linked, not embedded", bytesOf("<img src=\"https://example.invalid/a.png\">"), false,
         "rich text with 1 attachment(s) [no wrapper . -1 bytes, picture: false, contents -1, type none, image no] and 0 "
         "other character(s)"},
        {"text only", bytesOf("<b>&lt;b&gt; &amp; &#x48;</b>"), false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto rich = RichText::parseHtml(c.html);
        ASSERT_TRUE(rich) << c.name;
        EXPECT_EQ(MacClipboard::onlyPicture(rich).has_value(), c.givesPicture) << c.name;
        if (c.givesPicture) EXPECT_EQ(MacClipboard::onlyPicture(rich), png) << c.name;
        else EXPECT_EQ(MacClipboard::shape(rich, c.html.size()), c.note) << c.name;
    }
    // Covers named, hexadecimal and decimal references: &#x48; is H and &#233; is U+00E9. The
    // decoded "<b>" has to stay text and not be read as a tag again.
    EXPECT_EQ(ostrel::Text::utf8(RichText::parseHtml(bytesOf("<b>&lt;b&gt; &amp; &#x48;&#233;</b>"))->text), "<b> & H\u00e9");

    // On the pasteboard, as an app offers it beside its text.
    MacClipboard clipboard(board_, std::nullopt, looks_.measuring());
    board_->clearContents();
    // The text beside it is a single space, and it must not keep the picture in the HTML from
    // being found.
    board_->writeItem({{type::html, bytesOf(embedded)}, {type::text, bytesOf(" ")}});
    auto copy = looks_.look(clipboard);
    ASSERT_TRUE(copy && copy->rich);
    EXPECT_EQ(std::get<MacClipboard::Rich::Image>(copy->rich->value).png, png);
}

TEST(Signature, DescribesTheCopy) {
    using Copy = MacClipboard::LocalCopy;
    const Copy text{ostrel::ClipboardText{"a", false}, std::nullopt};
    const Copy concealed{ostrel::ClipboardText{"a", true}, std::nullopt};
    // Two copies with equal signatures count as the same content, so the same text put back with
    // or without its mark is not reported as new.
    EXPECT_EQ(MacClipboard::signature(text), MacClipboard::signature(concealed)) << "the mark takes no part";
    EXPECT_EQ(MacClipboard::signature(Copy{}), "no text");
    // The text appears as 24 hexadecimal digits and not in the clear.
    EXPECT_EQ(MacClipboard::signature(text), "text ca978112ca1bbdcafac231b3");
    const Copy picture{std::nullopt, MacClipboard::Rich{MacClipboard::Rich::Image{bytesOf("png"), std::nullopt}}};
    // The 3 is the length in bytes of "png".
    EXPECT_TRUE(MacClipboard::signature(picture).starts_with("image 3 ")) << MacClipboard::signature(picture);
    EXPECT_TRUE(MacClipboard::signature(picture).ends_with(", no text"));
    MacClipboard::Rich::Files files{{"/a", "/b"}, 10, std::nullopt, 1};
    const auto first = MacClipboard::signature(Copy{std::nullopt, MacClipboard::Rich{files}});
    // Only the time of the newest change differs between the two, with the same paths and size.
    // This is what makes a file edited in place count as a new copy.
    files.newestChange = 2;
    EXPECT_NE(first, MacClipboard::signature(Copy{std::nullopt, MacClipboard::Rich{files}}));
    EXPECT_TRUE(first.starts_with("files 10 ") && first.ends_with(", picture 0")) << first;
}

}  // namespace
