/*
 * Turns rich text into Unicode scalars plus a list of attachments, from either of two sources: the
 * JSON form that encode() writes and parse() reads, or HTML through parseHtml(). The HTML pass
 * runs once from front to back: text between tags is decoded, markup is dropped, and each img tag
 * it reaches leaves one U+FFFC in the text and one attachment in the list, in the same order. Only
 * pictures embedded as base64 data URLs bring bytes along; nothing is fetched. Broken markup is
 * tolerated, whereas invalid UTF-8 makes the whole HTML unreadable.
 */
#include "Vorlane/Clipboard/RichText.hpp"

#include "Ostrel/Json/Json.hpp"
#include "Ostrel/Text/Text.hpp"
#include "Platform/Codec/Crypto.hpp"

#include <cctype>
#include <cstdlib>

namespace vorlane {

namespace {

using Json = nlohmann::json;

// The position is the numeric value of Attachment::Wrapper: parse() casts the index to it and
// encode() indexes with it. A new kind must be added at the same place in both, and the loop bound
// in parse() raised.
constexpr const char* wrapperNames[] = {"none", "file", "folder", "link"};

// Two layers tell bad from absent: the outer one is empty when the field is no string or no
// base64, the inner one when it is missing or null. "aGk=" gives the two bytes of "hi".
std::optional<std::optional<ostrel::Bytes>> bytesField(const Json& object, const char* key) {
    if (!object.contains(key) || object[key].is_null()) return std::optional<ostrel::Bytes>{};
    if (!object[key].is_string()) return std::nullopt;
    auto decoded = platform::crypto::base64Decode(object[key].get<std::string>());
    if (!decoded) return std::nullopt;
    return std::optional<ostrel::Bytes>(std::move(*decoded));
}

// UTF-16 with a byte-order mark as UTF-8; other bytes unchanged.
std::string asUtf8(ostrel::ByteView bytes) {
    const bool little = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
    const bool big = bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF;
    if (!little && !big) return std::string(bytes.begin(), bytes.end());
    std::u32string scalars;
    // Starts behind the mark and takes two bytes at a time; an odd byte at the end is ignored.
    for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) {
        const char32_t unit = little ? bytes[at] | (bytes[at + 1] << 8) : (bytes[at] << 8) | bytes[at + 1];
        // A low surrogate joins the high one before it: D83D then DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600. The joined value lies outside the surrogate range, so it cannot
        // be joined again.
        if (unit >= 0xDC00 && unit < 0xE000 && !scalars.empty() && scalars.back() >= 0xD800 && scalars.back() < 0xDC00)
            scalars.back() = 0x10000 + ((scalars.back() - 0xD800) << 10) + (unit - 0xDC00);
        else
            scalars.push_back(unit);
    }
    return ostrel::Text::utf8(scalars);
}

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The value of one attribute of a tag's text ("img src=... alt=..."), quoted
// or not; nothing when the tag lacks it.
std::optional<std::string> attribute(const std::string& tag, const std::string& name) {
    std::size_t at = 0;
    // Names are sought in the lower-case copy, so `name` must be lower-case. Values are cut from
    // the original at the same offsets, since base64 depends on case.
    const std::string lowered = lower(tag);
    while ((at = lowered.find(name, at)) != std::string::npos) {
        // White space must come before the name, or "src" would be found inside "data-src".
        const bool starts = at > 0 && std::isspace(static_cast<unsigned char>(lowered[at - 1]));
        std::size_t after = at + name.size();
        while (after < tag.size() && std::isspace(static_cast<unsigned char>(tag[after]))) ++after;
        if (!starts || after >= tag.size() || tag[after] != '=') {
            at += name.size();
            continue;
        }
        ++after;
        while (after < tag.size() && std::isspace(static_cast<unsigned char>(tag[after]))) ++after;
        if (after < tag.size() && (tag[after] == '"' || tag[after] == '\'')) {
            // The value ends at the same kind of quote that opened it; without a closing one, it
            // runs to the end of the tag.
            const auto close = tag.find(tag[after], after + 1);
            return tag.substr(after + 1, close == std::string::npos ? std::string::npos : close - after - 1);
        }
        auto end = after;
        while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end])) && tag[end] != '>') ++end;
        return tag.substr(after, end - after);
    }
    return std::nullopt;
}

// Character references of text outside tags (numeric and the common named ones).
void appendDecoded(std::u32string& out, std::string_view text) {
    static const std::pair<const char*, char32_t> named[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] == '&') {
            const auto semicolon = text.find(';', at);
            // The semicolon may lie at most 10 characters on, so a stray '&' does not start a long
            // search for a name. An unknown reference such as "&copy;" stays in the text as
            // written.
            if (semicolon != std::string_view::npos && semicolon - at <= 10) {
                const std::string name(text.substr(at + 1, semicolon - at - 1));
                std::optional<char32_t> value;
                if (name.size() > 1 && name[0] == '#') {
                    const bool hex = name[1] == 'x' || name[1] == 'X';
                    char* end = nullptr;
                    const unsigned long number = std::strtoul(name.c_str() + (hex ? 2 : 1), &end, hex ? 16 : 10);
                    // The digits must fill the whole name and give a value from 1 to 0x10FFFF.
                    // "&#65;" and "&#x41;" both give 'A', while "&#x;" reads as 0 and stays as
                    // written.
                    if (end && *end == '\0' && number > 0 && number <= 0x10FFFF) value = static_cast<char32_t>(number);
                } else {
                    for (const auto& [key, scalar] : named)
                        if (name == key) value = scalar;
                }
                if (value) {
                    out.push_back(*value);
                    at = semicolon + 1;
                    continue;
                }
            }
        }
        // One UTF-8 sequence at a time.
        std::size_t length = 1;
        // The lead byte tells the length: 0xE2 starts a sequence of three. parseHtml() has checked
        // the UTF-8 and cuts only at '<', so no sequence arrives in pieces.
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead >= 0xF0) length = 4;
        else if (lead >= 0xE0) length = 3;
        else if (lead >= 0xC0) length = 2;
        out += ostrel::Text::scalars(text.substr(at, length));
        at += length;
    }
}

// A "data:" URL's bytes and media type.
std::optional<std::pair<ostrel::Bytes, std::string>> dataURL(const std::string& url) {
    // Remote addresses and other schemes end here, which leaves their img without bytes.
    if (lower(url.substr(0, 5)) != "data:") return std::nullopt;
    const auto comma = url.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const std::string header = lower(url.substr(5, comma - 5));
    // Only base64 is read; a data URL with percent-encoded contents gives nothing.
    if (!header.ends_with(";base64")) return std::nullopt;
    std::string encoded;
    // Base64 in HTML may be broken over several lines, so white space is dropped before decoding.
    for (char c : url.substr(comma + 1))
        if (!std::isspace(static_cast<unsigned char>(c))) encoded.push_back(c);
    auto bytes = platform::crypto::base64Decode(encoded);
    if (!bytes) return std::nullopt;
    // 7 is the length of ";base64": "image/png;base64" becomes "image/png".
    return std::pair{std::move(*bytes), header.substr(0, header.size() - 7)};
}

}  // namespace

std::optional<RichText> RichText::parseHtml(ostrel::ByteView bytes) {
    const std::string html = asUtf8(bytes);
    if (!ostrel::Text::isValidUtf8(html)) return std::nullopt;
    RichText rich;
    std::size_t at = 0;
    while (at < html.size()) {
        const auto open = html.find('<', at);
        // The text up to the next tag, or all that remains when there is none.
        appendDecoded(rich.text, std::string_view(html).substr(at, open == std::string::npos ? std::string::npos : open - at));
        if (open == std::string::npos) break;
        if (html.compare(open, 4, "<!--") == 0) {
            // A comment may hold '<' and '>', so only "-->" ends it; one left open swallows the
            // rest.
            const auto close = html.find("-->", open + 4);
            at = close == std::string::npos ? html.size() : close + 3;
            continue;
        }
        // The tag's end, quotes respected (an alt text may hold a '>').
        std::size_t end = open + 1;
        char quote = 0;
        for (; end < html.size(); ++end) {
            if (quote) {
                if (html[end] == quote) quote = 0;
            } else if (html[end] == '"' || html[end] == '\'') {
                quote = html[end];
            } else if (html[end] == '>') {
                break;
            }
        }
        const std::string tag = html.substr(open + 1, end - open - 1);
        // An unclosed tag reaches the end of the input, and stepping past it would go out of
        // range.
        at = end == html.size() ? end : end + 1;
        std::size_t nameEnd = 0;
        while (nameEnd < tag.size() && !std::isspace(static_cast<unsigned char>(tag[nameEnd])) && tag[nameEnd] != '/') ++nameEnd;
        // The name stops at a slash, so "img/" is an img and a closing tag such as "/p" has an
        // empty name, which matches nothing below.
        const std::string name = lower(tag.substr(0, nameEnd));
        if (name == "script" || name == "style" || name == "head" || name == "title") {
            // Their contents are no text of the copy.
            const auto close = lower(html.substr(at)).find("</" + name);
            // Stops in front of the closing tag, which the next round reads and drops as a tag
            // with an empty name. Without one, the rest of the input is skipped.
            at = close == std::string::npos ? html.size() : at + close;
            continue;
        }
        if (name != "img") continue;
        Attachment attachment;
        if (const auto src = attribute(tag, "src")) {
            if (auto embedded = dataURL(*src)) {
                attachment.wrapper = Attachment::Wrapper::file;
                const auto slash = embedded->second.find('/');
                // "image/png" becomes "picture.png"; a media type without a slash gets "bin".
                attachment.preferredFileName =
                    "picture." + (slash == std::string::npos ? std::string("bin") : embedded->second.substr(slash + 1));
                attachment.fileType = embedded->second;
                attachment.regularFileContents = std::move(embedded->first);
            }
        }
        // Added even when src is missing or not embedded, so that marks and attachments stay in
        // step and such a picture still shows as present, only without contents.
        rich.text.push_back(0xFFFC);
        rich.attachments.push_back(std::move(attachment));
    }
    return rich;
}

std::string RichText::htmlOfPicture(ostrel::ByteView png) {
    // Base64 has neither quotes nor '>', so nothing needs escaping. parseHtml() reads this back as
    // a single U+FFFC with one attachment.
    return "<img src=\"data:image/png;base64," + platform::crypto::base64Encode(png) + "\">";
}

std::optional<RichText> RichText::parse(ostrel::ByteView bytes) {
    const auto value = ostrel::Json::parse(bytes);
    if (!value || !value->is_object() || !value->contains("text") || !(*value)["text"].is_string()) return std::nullopt;
    RichText rich;
    rich.text = ostrel::Text::scalars((*value)["text"].get<std::string>());
    // Attachments may be left out, but when present they must be a list.
    if (!value->contains("attachments")) return rich;
    const auto& list = (*value)["attachments"];
    if (!list.is_array()) return std::nullopt;
    for (const auto& item : list) {
        if (!item.is_object()) return std::nullopt;
        Attachment attachment;
        // A missing wrapper counts as "none"; an unknown name makes the whole text unreadable.
        const std::string wrapper = item.value("wrapper", std::string("none"));
        bool known = false;
        for (int k = 0; k < 4; ++k)
            if (wrapper == wrapperNames[k]) {
                attachment.wrapper = static_cast<Attachment::Wrapper>(k);
                known = true;
            }
        if (!known) return std::nullopt;
        attachment.preferredFileName = item.value("preferredFileName", std::string());
        attachment.fileName = item.value("fileName", std::string());
        if (item.contains("fileType") && item["fileType"].is_string()) attachment.fileType = item["fileType"].get<std::string>();
        auto file = bytesField(item, "regularFileContents");
        auto contents = bytesField(item, "contents");
        auto image = bytesField(item, "image");
        // One field with bad base64 refuses the whole text, so no attachment comes through with
        // part of its data silently gone.
        if (!file || !contents || !image) return std::nullopt;
        attachment.regularFileContents = std::move(*file);
        attachment.contents = std::move(*contents);
        attachment.image = std::move(*image);
        rich.attachments.push_back(std::move(attachment));
    }
    return rich;
}

ostrel::Bytes RichText::encode() const {
    Json value;
    value["text"] = ostrel::Text::utf8(text);
    value["attachments"] = Json::array();
    for (const auto& attachment : attachments) {
        Json item;
        item["wrapper"] = wrapperNames[static_cast<int>(attachment.wrapper)];
        item["preferredFileName"] = attachment.preferredFileName;
        item["fileName"] = attachment.fileName;
        // Absent values are left out, not written as null; parse() takes a missing field as
        // absent.
        if (attachment.fileType) item["fileType"] = *attachment.fileType;
        if (attachment.regularFileContents) item["regularFileContents"] = platform::crypto::base64Encode(*attachment.regularFileContents);
        if (attachment.contents) item["contents"] = platform::crypto::base64Encode(*attachment.contents);
        if (attachment.image) item["image"] = platform::crypto::base64Encode(*attachment.image);
        value["attachments"].push_back(std::move(item));
    }
    // From here on `text` is the JSON and hides the member of the same name, which was already
    // used above.
    const std::string text = ostrel::Json::dump(value);
    return ostrel::Bytes(text.begin(), text.end());
}

}  // namespace vorlane
