/*
 * Puts what the peer sent on the pasteboard: text, a picture in several formats, or files that are
 * first written into a new folder. Each of these goes through write(), which clears the board,
 * runs the given writer and counts the result as seen, so that our own write does not pass for a
 * local copy. Afterwards lastSignature_ holds the text or picture just written, or is cleared for
 * files. A payload that cannot be decoded, converted or stored returns nothing before the board is
 * touched.
 */
#include "Vorlane/Clipboard/MacClipboard.hpp"

#include "Ostrel/Clipboard/ClipboardPayload.hpp"
#include "Ostrel/Clipboard/CopiedFiles.hpp"
#include "Ostrel/Clipboard/ReceivedFiles.hpp"
#include "Platform/Codec/Crypto.hpp"
#include "Platform/Desktop/PasteboardFiles.hpp"
#include "Platform/Desktop/PasteboardImages.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace vorlane {

namespace fs = std::filesystem;
namespace image = platform::pasteboard_image;
using platform::PasteboardRepresentation;

namespace {

ostrel::Bytes bytesOf(const std::string& text) { return ostrel::Bytes(text.begin(), text.end()); }

// A random version-4 UUID as 36 upper-case hexadecimal characters.
std::string newUUID() {
    auto bytes = platform::crypto::randomBytes(16);
    // The high half of byte 6 becomes 4 (the version) and the top two bits of byte 8 become 10
    // (the variant): 0xA7 turns into 0x47, and 0xFF into 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string out;
    char pair[3];
    for (std::size_t i = 0; i < 16; ++i) {
        // Dashes before these bytes give the groups of 8, 4, 4, 4 and 12 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        out += pair;
    }
    return out;
}

}  // namespace

void MacClipboard::write(const std::function<void()>& write) {
    // Asked before the board is cleared, because our own write moves the change count and would
    // hide the answer.
    const bool hadLocalChange = hasLocalChangeSinceOffer();
    pasteboard_->clearContents();
    write();
    seenCount_ = changeCount();
    // The offer mark moves along only when nothing was copied here since the offer. If the write
    // ends at count 9, both marks become 9; after a local copy the offer mark stays back, so that
    // copy still counts as newer than the offer.
    if (!hadLocalChange) countAtOffer_ = seenCount_;
}

void MacClipboard::apply(const ostrel::ClipboardText& text) {
    if (text.text.empty()) return;
    write([&] {
        std::vector<PasteboardRepresentation> item = {{platform::pasteboard_type::text, bytesOf(text.text)}};
        if (text.isConcealed) item.push_back({concealedType, bytesOf(platform::pasteboard_type::concealedValue)});
        pasteboard_->writeItem(std::move(item));
    });
    // Built in the form of a local copy, so that this text can be recognised when it is read back.
    lastSignature_ = signature(LocalCopy{ostrel::ClipboardText{text.text, text.isConcealed}, std::nullopt});
}

std::optional<std::string> MacClipboard::applyImage(ostrel::Bytes png, const std::optional<std::string>& text) {
    // Decoding comes first, even for a PNG: bytes that are no picture leave the board as it was. A
    // PNG then keeps its own bytes, and another format is converted.
    const auto decoded = image::decode(png);
    if (!decoded) return std::nullopt;
    if (!image::isPng(png)) {
        auto converted = image::encodePng(*decoded);
        if (!converted) return std::nullopt;
        png = std::move(*converted);
    }
    const auto tiff = image::encodeTiff(*decoded);
    write([&] {
        // The PNG is copied, not moved: the HTML below and the signature after the write still
        // need it.
        std::vector<PasteboardRepresentation> item = {{platform::pasteboard_type::png, png}};
        // TIFF is an extra here; when it cannot be made, the picture goes out without it.
        if (tiff) item.push_back({platform::pasteboard_type::tiff, *tiff});
        // For apps that paste rich text (HTML on X11): the picture embedded.
        item.push_back({platform::pasteboard_type::html, bytesOf(RichText::htmlOfPicture(png))});
        if (text) item.push_back({platform::pasteboard_type::text, bytesOf(*text)});
        pasteboard_->writeItem(std::move(item));
    });
    const std::optional<ostrel::ClipboardText> copiedText =
        text ? std::optional(ostrel::ClipboardText{*text, false}) : std::nullopt;
    // The text goes in twice, as the copy's own text and as the picture's companion, and is never
    // marked concealed.
    lastSignature_ = signature(LocalCopy{copiedText, Rich{Rich::Image{png, text}}});
    return "an image";
}

std::optional<std::string> MacClipboard::apply(ostrel::ByteView bytes) {
    auto payload = ostrel::ClipboardPayload::decode(bytes);
    if (!payload) return std::nullopt;
    if (auto* picture = std::get_if<ostrel::ClipboardPayload::Image>(&payload->value))
        return applyImage(std::move(picture->png), picture->text);

    // Files and trees go into a new folder of this process; the ones earlier
    // payloads brought here (any session's) are removed only once this one is
    // written, and those of other running hosts never.
    const auto shared = sharedFolder();
    if (!shared) return std::nullopt;
    // A folder name of its own for each payload keeps equal file names from two payloads apart.
    auto folder = platform::ReceivedFolder::create(platform::received_folders::ofThisProcess(*shared) / newUUID());
    if (!folder) return std::nullopt;
    std::vector<fs::path> made;
    std::optional<std::pair<ostrel::Bytes, ostrel::Bytes>> singlePicture;
    std::string description;
    if (const auto* files = std::get_if<ostrel::ClipboardPayload::Files>(&payload->value)) {
        made = ostrel::ReceivedFiles::write(*folder, *files);
        // Looked at only when a single file was written; with several, the board gets just their
        // URLs.
        if (made.size() == 1) singlePicture = picture(made.front());
        description = made.size() == 1 ? "a file" : std::to_string(made.size()) + " files";
    } else {
        made = ostrel::ReceivedFiles::write(*folder, std::get<ostrel::ClipboardPayload::Tree>(payload->value));
        description = made.size() == 1 ? "a folder or file with its contents"
                                       : std::to_string(made.size()) + " items with their contents";
    }
    // Nothing was written, so only the new folder goes; the board and the folders of earlier
    // payloads stay.
    if (made.empty()) {
        std::error_code ignored;
        fs::remove_all(folder->path(), ignored);
        return std::nullopt;
    }
    write([&] {
        // One item offers both the file and its picture, so an app can paste whichever it
        // understands.
        if (singlePicture) {
            const std::string list = platform::fileURIList(made);
            pasteboard_->writeItem({{platform::pasteboard_type::fileURLs, bytesOf(list)},
                                    {platform::pasteboard_type::png, singlePicture->first},
                                    {platform::pasteboard_type::tiff, singlePicture->second},
                                    {platform::pasteboard_type::html, bytesOf(RichText::htmlOfPicture(singlePicture->first))}});
        } else {
            pasteboard_->writeFileURLs(made);
        }
    });
    lastSignature_.reset();
    // Must follow the write: until then the board may still point at files in the folders removed
    // here.
    platform::received_folders::keepOnly(*shared, folder->path());
    platform::received_folders::removeLeftovers(*shared);
    lastFilesFolder_ = folder->path();
    return description;
}

std::optional<std::pair<ostrel::Bytes, ostrel::Bytes>> MacClipboard::picture(const fs::path& file) {
    std::string extension = file.extension().string();
    // Drops the dot, so that "Photo.JPG" is compared as "jpg". Other kinds of file are turned away
    // before anything is read.
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const char* const kinds[] = {"png", "jpg", "jpeg", "gif", "tiff", "tif", "heic", "webp", "bmp"};
    if (std::none_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return extension == k; }))
        return std::nullopt;
    std::error_code error;
    // Asked before reading, so an oversized file is not loaded into memory; the length is checked
    // again afterwards because the file may have grown in between.
    const auto size = fs::file_size(file, error);
    if (error || size > static_cast<std::uintmax_t>(pictureFileLimit)) return std::nullopt;
    auto data = ostrel::CopiedFiles::readWhole(file);
    if (!data || data->size() > static_cast<std::size_t>(pictureFileLimit)) return std::nullopt;
    const auto decoded = image::decode(*data);
    if (!decoded) return std::nullopt;
    auto tiff = image::encodeTiff(*decoded);
    // Unlike a received image, a file needs both formats: without a TIFF it is pasted as a plain
    // file.
    if (!tiff) return std::nullopt;
    if (extension == "png") return std::pair{std::move(*data), std::move(*tiff)};
    auto png = image::encodePng(*decoded);
    if (!png) return std::nullopt;
    return std::pair{std::move(*png), std::move(*tiff)};
}

}  // namespace vorlane
