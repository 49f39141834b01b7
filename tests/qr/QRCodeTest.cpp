/*
 * Checks QR symbols at three stages: the bare module matrix, the grey image drawn from it and the
 * PNG file data. The later tests close the loop by reading symbols back, through decodedBySystem()
 * and through the external zbarimg program, which needs the PNG written to a scratch folder first.
 * Pairing links go the whole way, from offer to text, symbol, file, text and offer again.
 */
#include "Ostrel/Pairing/PairingOffer.hpp"
#include "Platform/Codec/Image.hpp"
#include "Vorlane/main/QRCode.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

namespace vorlane {
namespace {

bool rowHasDark(const std::vector<bool>& row) { return std::find(row.begin(), row.end(), true) != row.end(); }

// The matrix carries no quiet zone, so dark modules must touch all four edges. The size checks
// come first because front() and back() need non-empty rows. A failed ASSERT leaves only this
// helper; the calling test goes on.
void expectSymbolShape(const QRCode& code, std::size_t side) {
    const auto& m = code.modules();
    ASSERT_EQ(m.size(), side);
    for (const auto& row : m) ASSERT_EQ(row.size(), side);
    EXPECT_TRUE(rowHasDark(m.front()));
    EXPECT_TRUE(rowHasDark(m.back()));
    bool firstColumn = false, lastColumn = false;
    for (const auto& row : m) {
        firstColumn |= row.front();
        lastColumn |= row.back();
    }
    EXPECT_TRUE(firstColumn);
    EXPECT_TRUE(lastColumn);
}

TEST(QRCode, MatrixSideFollowsTheVersionUpToTheCapacityAtLevelM) {
    struct Case {
        std::size_t bytes;
        // Nullopt means no symbol may be made. Otherwise the side is 17 + 4 × version: 15 bytes
        // need version 2, so 17 + 8 = 25.
        std::optional<std::size_t> side;
    };
    // Level M in 8-bit mode holds 14 bytes in version 1, 26 in version 2 and
    // 2331 in version 40, the largest.
    for (const Case& c : {Case{1, 21}, Case{14, 21}, Case{15, 25}, Case{26, 25}, Case{27, 29}, Case{2331, 177},
                          Case{2332, std::nullopt}}) {
        SCOPED_TRACE(c.bytes);
        const auto code = QRCode::make(std::string(c.bytes, 'a'));
        // Stops the test on a mismatch, so c.side is set whenever code is dereferenced below.
        ASSERT_EQ(code.has_value(), c.side.has_value());
        if (code) expectSymbolShape(*code, *c.side);
    }
    EXPECT_FALSE(QRCode::make(""));
}

TEST(QRCode, ImageIsTheMatrixScaledInsideAWhiteQuietZone) {
    const auto code = QRCode::make(std::string(20, 'x'));
    ASSERT_TRUE(code);
    ASSERT_EQ(code->modules().size(), 25u);
    const auto image = code->image(10, 4);
    ASSERT_TRUE(image);
    // 25 modules plus 4 quiet ones on either side make 33, at 10 pixels each.
    ASSERT_EQ(image->width, 330);
    ASSERT_EQ(image->height, 330);
    for (int y = 0; y < 330; ++y) {
        for (int x = 0; x < 330; ++x) {
            const std::uint8_t value = image->at(x, y);
            ASSERT_TRUE(value == 0 || value == 255) << x << "," << y;
            // Border pixels must be ruled out before the lookup: x or y below 40 would give a
            // negative offset, and 290 would give index 25, one past the last module.
            const bool border = x < 40 || y < 40 || x >= 290 || y >= 290;
            const bool dark = !border && code->modules()[(y - 40) / 10][(x - 40) / 10];
            ASSERT_EQ(value, dark ? 0 : 255) << x << "," << y;
        }
    }
    // The top-left finder's corner module covers x and y 40 to 49 from the top.
    EXPECT_EQ(image->at(40, 40), 0);
    EXPECT_EQ(image->at(49, 49), 0);

    const auto small = code->image(1, 0);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 25);
}

TEST(QRCode, PngHoldsTheSameGreyImage) {
    const auto code = QRCode::make("tessary://pair?v=1");
    ASSERT_TRUE(code);
    const auto png = code->pngData();
    ASSERT_TRUE(png);
    // Bytes 24 and 25 follow the 8-byte signature, the chunk's length and type, and the width and
    // height, 4 bytes each.
    ASSERT_GT(png->size(), 26u);
    EXPECT_EQ(std::vector<std::uint8_t>(png->begin(), png->begin() + 8),
              (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
    EXPECT_EQ((*png)[24], 8);  // bit depth
    EXPECT_EQ((*png)[25], 0);  // colour type: grey, no alpha
    const auto decoded = platform::image::decodePng(*png);
    ASSERT_TRUE(decoded);
    // Pins the scale and quiet zone that pngData() uses without arguments to 10 and 4.
    const auto drawn = code->image(10, 4);
    EXPECT_EQ(decoded->width, drawn->width);
    EXPECT_EQ(decoded->height, drawn->height);
    EXPECT_EQ(decoded->pixels, drawn->pixels);
    EXPECT_FALSE(platform::image::decodePng(platform::Bytes{1, 2, 3}));
}

std::string pairingLink(const std::string& name) {
    ostrel::PairingOffer offer{name, "anna-mac.local", ostrel::Bytes(32, 0xfb), ostrel::Bytes(16, 0x3e)};
    return offer.string().value();
}

// Returns what zbarimg prints, or a text that can't equal a link if the pipe fails to open. If the
// shell can't run the tool, its message is discarded and the result is empty, so the caller's
// comparison fails too.
std::string zbarimg(const std::filesystem::path& image) {
    const std::string command = "zbarimg --quiet --raw '" + image.string() + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return "(zbarimg did not start)";
    std::string out;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
    // Drops the one newline that zbarimg adds after a symbol.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(QRCode, PairingLinksReadBackExactly) {
    tessary_test::ScratchFolder scratch;
    for (const std::string name : {"Mac", "Anna's Mac mini", "Zoë's MacBook — Büro", "東京のMac"}) {
        SCOPED_TRACE(name);
        const std::string link = pairingLink(name);
        const auto code = QRCode::make(link);
        ASSERT_TRUE(code);
        EXPECT_EQ(code->decodedBySystem(), link);

        const auto png = code->pngData();
        ASSERT_TRUE(png);
        const auto file = scratch / "code.png";
        tessary_test::writeText(file, std::string(png->begin(), png->end()));
        const std::string read = zbarimg(file);
        EXPECT_EQ(read, link);
        // Parses the text read from the file, not link, so the name has passed through every
        // stage.
        const auto offer = ostrel::PairingOffer::fromString(read);
        ASSERT_TRUE(offer);
        EXPECT_EQ(offer->hostName, name);
    }
}

TEST(QRCode, ReaderReturnsTheEncodedBytesOfAnyText) {
    const std::string text = "Grüße aus Köln, 🙂";
    const auto code = QRCode::make(text);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->decodedBySystem(), text);

    platform::image::GreyImage blank{100, 100, platform::Bytes(100 * 100, 255)};
    EXPECT_FALSE(platform::image::readQrCode(blank));
}

}  // namespace
}  // namespace vorlane
