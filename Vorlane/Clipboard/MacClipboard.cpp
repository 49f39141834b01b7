#include "Vorlane/Clipboard/MacClipboard.hpp"

#include "Ostrel/Clipboard/Blob.hpp"
#include "Ostrel/Clipboard/ClipboardPayload.hpp"
#include "Ostrel/Text/Text.hpp"
#include "Platform/Codec/Crypto.hpp"
#include "Platform/Desktop/PasteboardFiles.hpp"
#include "Platform/Desktop/PasteboardImages.hpp"
#include "Vorlane/Clipboard/RichText.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vorlane {

namespace fs = std::filesystem;
namespace image = platform::pasteboard_image;

namespace {

// The first 12 bytes of the SHA-256, as 24 lower-case hex digits.
std::string digest(ostrel::ByteView data) {
    const auto hash = platform::crypto::sha256(data);
    return ostrel::Text::lowerHex(ostrel::ByteView(hash.data(), 12));
}

ostrel::ByteView bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool isBlank(char32_t c) {
    // White space and line breaks as the Unicode tables list them.
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::u32string withoutPlaceholdersAndBlanks(const std::u32string& text) {
    std::u32string rest;
    for (char32_t c : text)
        if (c != 0xFFFC && !isBlank(c)) rest.push_back(c);
    return rest;
}

// What an attachment gives as picture data, in order of preference.
std::optional<ostrel::Bytes> attachmentData(const RichText::Attachment& attachment) {
    if (attachment.wrapper == RichText::Attachment::Wrapper::file && attachment.regularFileContents)
        return attachment.regularFileContents;
    if (attachment.contents) return attachment.contents;
    if (attachment.image) return attachment.image;
    return std::nullopt;
}

std::optional<ostrel::Bytes> asPng(ostrel::ByteView data) {
    auto decoded = image::decode(data);
    if (!decoded) return std::nullopt;
    if (image::isPng(data)) return ostrel::Bytes(data.begin(), data.end());
    return image::encodePng(*decoded);
}

}  // namespace

std::mutex MacClipboard::sizesLock;
bool MacClipboard::sizesUnderWay = false;

MacClipboard::MacClipboard(std::shared_ptr<platform::Pasteboard> pasteboard, std::optional<fs::path> filesFolder,
                           Measuring measuring)
    : pasteboard_(std::move(pasteboard)),
      filesFolder_(std::move(filesFolder)),
      seenCount_(pasteboard_->changeCount()),
      countAtOffer_(seenCount_),
      measuring_(measuring) {
    // What ended hosts received is of no use to anyone now.
    if (const auto shared = sharedFolder()) platform::received_folders::removeLeftovers(*shared);
}

std::int64_t MacClipboard::changeCount() { return pasteboard_->changeCount(); }

bool MacClipboard::hasUnseenLocalChange() { return changeCount() != seenCount_; }

bool MacClipboard::typesContain(const char* type) {
    const auto types = pasteboard_->types();
    return types && std::find(types->begin(), types->end(), type) != types->end();
}

bool MacClipboard::hasLocalChangeSinceOffer() {
    if (changeCount() == countAtOffer_) return false;
    const auto types = pasteboard_->types();
    if (!types) return true;
    return std::find(types->begin(), types->end(), fromAnotherDeviceType) == types->end();
}

void MacClipboard::noteRemoteOffer() { countAtOffer_ = changeCount(); }

void MacClipboard::forgetWhatWasSent() {
    seenCount_ = std::numeric_limits<std::int64_t>::min();
    lastSignature_.reset();
}

void MacClipboard::skipCurrent() { seenCount_ = changeCount(); }

void MacClipboard::startFresh() {
    seenCount_ = changeCount();
    lastSignature_.reset();
}

std::optional<std::string> MacClipboard::takeSlowFilesNote() { return std::exchange(slowFilesNote_, std::nullopt); }

std::optional<MacClipboard::LocalCopy> MacClipboard::newContent(bool ignoringOtherDevices) {
    if (pendingFiles_) {
        if (changeCount() == pendingFiles_->count) {
            if (!pendingFiles_->answer->done) return std::nullopt;
            return report(measuredCopy());
        }
        pendingFiles_.reset();  // a newer copy took its place
    }
    if (changeCount() == seenCount_) return std::nullopt;
    if (ignoringOtherDevices && typesContain(fromAnotherDeviceType)) {
        seenCount_ = changeCount();
        return std::nullopt;
    }
    LocalCopy copy = read();
    if (pendingFiles_) return std::nullopt;  // reported once measured
    return report(std::move(copy));
}

std::optional<MacClipboard::LocalCopy> MacClipboard::report(LocalCopy copy) {
    if (copy.rich) {
        if (const auto* files = std::get_if<Rich::Files>(&copy.rich->value)) {
            if (const auto shared = sharedFolder()) {
                std::error_code error;
                const auto resolved = fs::weakly_canonical(*shared, error);
                if (!error) {
                    const std::string prefix = resolved.string() + "/";
                    const bool allReceived = std::all_of(files->urls.begin(), files->urls.end(), [&](const fs::path& url) {
                        std::error_code e;
                        return fs::weakly_canonical(url, e).string().starts_with(prefix) && !e;
                    });
                    // Files the peer sent, copied again from where we put them.
                    if (allReceived && !files->urls.empty()) return std::nullopt;
                }
            }
        }
    }
    const auto sig = signature(copy);
    if (lastSignature_ == sig) return std::nullopt;
    lastSignature_ = sig;
    ++localCopyCount_;
    return copy;
}

MacClipboard::LocalCopy MacClipboard::currentContent() {
    LocalCopy copy = read();
    pendingFiles_.reset();
    lastSignature_ = signature(copy);
    return copy;
}

MacClipboard::LocalCopy MacClipboard::read() {
    seenCount_ = changeCount();
    richTextNote_.reset();
    pendingFiles_.reset();
    LocalCopy copy;
    auto urls = pasteboard_->fileURLs().value_or(std::vector<fs::path>{});
    if (!urls.empty()) {
        slowFilesNote_.reset();
        if (urls.size() > ostrel::ClipboardPayload::maxFiles) urls.resize(ostrel::ClipboardPayload::maxFiles);
        PendingFiles pending{seenCount_, std::nullopt, std::make_shared<PendingFiles::Answer>()};
        if (const auto rich = richText()) {
            pending.richPicture = onlyPicture(rich->parsed);
            if (!pending.richPicture) richTextNote_ = shape(rich->parsed, rich->bytes);
        }
        std::weak_ptr<PendingFiles::Answer> answer = pending.answer;
        sizes(std::move(urls), measureDeadline, measuring_.work, measuring_.replyOn, [answer](std::optional<Sizes> found) {
            if (auto waiting = answer.lock()) {
                waiting->sizes = std::move(found);
                waiting->done = true;
            }
        });
        pendingFiles_ = std::move(pending);
        return copy;  // a copy with files never carries text
    }
    if (auto text = pasteboard_->string(); text && !text->empty() && text->size() <= ostrel::ClipboardText::maxBytes) {
        copy.text = ostrel::ClipboardText{*text, typesContain(concealedType)};
    }
    if (auto png = picture()) {
        // A concealed text never travels inside the picture, which carries no mark.
        std::optional<std::string> withPicture;
        if (copy.text && !copy.text->isConcealed) withPicture = copy.text->text;
        copy.rich = Rich{Rich::Image{std::move(*png), std::move(withPicture)}};
    }
    return copy;
}

MacClipboard::LocalCopy MacClipboard::measuredCopy() {
    PendingFiles pending = std::move(*pendingFiles_);
    pendingFiles_.reset();
    LocalCopy copy;
    auto& found = pending.answer->sizes;
    if (!found) slowFilesNote_ = slowFilesText;
    const std::int64_t size = found ? found->bytes : 0;
    if (!found || found->files.empty() || size > static_cast<std::int64_t>(ostrel::Blob::maxBytes)) {
        if (pending.richPicture) copy.rich = Rich{Rich::Image{std::move(*pending.richPicture), std::nullopt}};
    } else {
        copy.rich = Rich{Rich::Files{std::move(found->files), size, std::move(pending.richPicture), found->newestChange,
                                     found->overhead}};
    }
    return copy;
}

std::optional<ostrel::Bytes> MacClipboard::picture() {
    const auto types = pasteboard_->types();
    if (!types) return std::nullopt;
    auto has = [&](const char* type) { return std::find(types->begin(), types->end(), type) != types->end(); };
    std::optional<ostrel::Bytes> candidate;
    if (has(platform::pasteboard_type::png)) candidate = pasteboard_->data(platform::pasteboard_type::png);
    if (!candidate && has(platform::pasteboard_type::tiff)) {
        if (auto tiff = pasteboard_->data(platform::pasteboard_type::tiff))
            if (auto decoded = image::decode(*tiff)) candidate = image::encodePng(*decoded);
    }
    if (!candidate) {
        if (const auto rich = richText()) {
            candidate = onlyPicture(rich->parsed);
            if (!candidate) {
                richTextNote_ = shape(rich->parsed, rich->bytes);
                return std::nullopt;
            }
        }
    }
    if (!candidate || candidate->empty() || static_cast<std::int64_t>(candidate->size()) >= pictureLimit)
        return std::nullopt;
    return candidate;
}

std::string MacClipboard::signature(const LocalCopy& copy) {
    const std::string textPart = copy.text ? "text " + digest(bytesOf(copy.text->text)) : "no text";
    if (!copy.rich) return textPart;
    if (const auto* files = std::get_if<Rich::Files>(&copy.rich->value)) {
        std::string paths;
        for (std::size_t i = 0; i < files->urls.size(); ++i) {
            if (i > 0) paths.push_back('\n');
            paths.append(files->urls[i].string());
        }
        // The newest change goes in too: a file edited in place keeps its size.
        paths += "\nchanged " + std::to_string(files->newestChange);
        return "files " + std::to_string(files->bytes) + " " + digest(bytesOf(paths)) + ", picture " +
               std::to_string(files->picture ? files->picture->size() : 0);
    }
    const auto& picture = std::get<Rich::Image>(copy.rich->value);
    return "image " + std::to_string(picture.png.size()) + " " + digest(picture.png) + ", " + textPart;
}

std::optional<MacClipboard::BoardRichText> MacClipboard::richText() {
    const auto types = pasteboard_->types();
    if (!types) return std::nullopt;
    auto has = [&](const char* type) { return std::find(types->begin(), types->end(), type) != types->end(); };
    if (has(platform::pasteboard_type::richText)) {
        if (auto data = pasteboard_->data(platform::pasteboard_type::richText))
            return BoardRichText{RichText::parse(*data), data->size()};
    }
    if (has(platform::pasteboard_type::html)) {
        if (auto data = pasteboard_->data(platform::pasteboard_type::html))
            return BoardRichText{RichText::parseHtml(*data), data->size()};
    }
    return std::nullopt;
}

std::optional<ostrel::Bytes> MacClipboard::onlyPicture(ostrel::ByteView richText) {
    return onlyPicture(RichText::parse(richText));
}

std::optional<std::string> MacClipboard::shape(ostrel::ByteView richText) {
    return shape(RichText::parse(richText), richText.size());
}

std::optional<ostrel::Bytes> MacClipboard::onlyPicture(const std::optional<RichText>& rich) {
    if (!rich) return std::nullopt;
    if (!withoutPlaceholdersAndBlanks(rich->text).empty()) return std::nullopt;
    std::vector<ostrel::Bytes> collected;
    for (const auto& attachment : rich->attachments)
        if (auto data = attachmentData(attachment)) collected.push_back(std::move(*data));
    if (collected.size() != 1) return std::nullopt;
    return asPng(collected.front());
}

std::optional<std::string> MacClipboard::shape(const std::optional<RichText>& rich, std::size_t bytes) {
    if (!rich) return "rich text of " + std::to_string(bytes) + " bytes that could not be read";
    if (rich->attachments.empty()) return std::nullopt;
    using Wrapper = RichText::Attachment::Wrapper;
    std::vector<std::string> descriptions;
    for (const auto& a : rich->attachments) {
        std::string kind = a.wrapper == Wrapper::none   ? "no wrapper"
                           : a.wrapper == Wrapper::file ? "file"
                           : a.wrapper == Wrapper::folder ? "folder"
                                                          : "link";
        const std::string name = !a.preferredFileName.empty() ? a.preferredFileName : a.fileName;
        const auto dot = name.rfind('.');
        const std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
        const bool hasFile = a.wrapper == Wrapper::file && a.regularFileContents;
        const bool loads = hasFile && image::decode(*a.regularFileContents).has_value();
        descriptions.push_back(kind + " ." + extension + " " +
                               std::to_string(hasFile ? static_cast<long long>(a.regularFileContents->size()) : -1) +
                               " bytes, picture: " + (loads ? "true" : "false") + ", contents " +
                               std::to_string(a.contents ? static_cast<long long>(a.contents->size()) : -1) + ", " +
                               "type " + a.fileType.value_or("none") + ", image " + (a.image ? "yes" : "no"));
    }
    const auto rest = withoutPlaceholdersAndBlanks(rich->text);
    std::string joined;
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        if (i > 0) joined.append("; ");
        joined.append(descriptions[i]);
    }
    std::string out = "rich text with " + std::to_string(rich->attachments.size()) + " attachment(s) [" + joined +
                      "] and " + std::to_string(rest.size()) + " other character(s)";
    if (!rest.empty()) {
        out += " (first:";
        char code[16];
        for (std::size_t i = 0; i < std::min<std::size_t>(6, rest.size()); ++i) {
            std::snprintf(code, sizeof code, " U+%04X", static_cast<unsigned>(rest[i]));
            out += code;
        }
        out += ")";
    }
    return out;
}

std::optional<fs::path> MacClipboard::sharedFolder() const {
    if (filesFolder_) return filesFolder_->lexically_normal();
    fs::path caches;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') {
        caches = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        caches = fs::path(home) / ".cache";
    } else {
        return std::nullopt;
    }
    return (caches / "Tessary" / "Shared Clipboard").lexically_normal();
}

}  // namespace vorlane
