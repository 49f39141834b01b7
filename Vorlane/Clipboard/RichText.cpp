#include "Vorlane/Clipboard/RichText.hpp"

#include "Ostrel/Json/Json.hpp"
#include "Ostrel/Text/Text.hpp"
#include "Platform/Crypto.hpp"

namespace vorlane {

namespace {

using Json = nlohmann::json;

constexpr const char* wrapperNames[] = {"none", "file", "folder", "link"};

std::u32string scalars(const std::string& utf8) {
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t value = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        for (int k = 1; k < length && i + k < utf8.size(); ++k)
            value = (value << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(value);
        i += length;
    }
    return out;
}

std::string utf8(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::optional<std::optional<ostrel::Bytes>> bytesField(const Json& object, const char* key) {
    if (!object.contains(key) || object[key].is_null()) return std::optional<ostrel::Bytes>{};
    if (!object[key].is_string()) return std::nullopt;
    auto decoded = platform::crypto::base64Decode(object[key].get<std::string>());
    if (!decoded) return std::nullopt;
    return std::optional<ostrel::Bytes>(std::move(*decoded));
}

}  // namespace

std::optional<RichText> RichText::parse(ostrel::ByteView bytes) {
    const auto value = ostrel::Json::parse(bytes);
    if (!value || !value->is_object() || !value->contains("text") || !(*value)["text"].is_string()) return std::nullopt;
    RichText rich;
    rich.text = scalars((*value)["text"].get<std::string>());
    if (!value->contains("attachments")) return rich;
    const auto& list = (*value)["attachments"];
    if (!list.is_array()) return std::nullopt;
    for (const auto& item : list) {
        if (!item.is_object()) return std::nullopt;
        Attachment attachment;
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
    value["text"] = utf8(text);
    value["attachments"] = Json::array();
    for (const auto& attachment : attachments) {
        Json item;
        item["wrapper"] = wrapperNames[static_cast<int>(attachment.wrapper)];
        item["preferredFileName"] = attachment.preferredFileName;
        item["fileName"] = attachment.fileName;
        if (attachment.fileType) item["fileType"] = *attachment.fileType;
        if (attachment.regularFileContents) item["regularFileContents"] = platform::crypto::base64Encode(*attachment.regularFileContents);
        if (attachment.contents) item["contents"] = platform::crypto::base64Encode(*attachment.contents);
        if (attachment.image) item["image"] = platform::crypto::base64Encode(*attachment.image);
        value["attachments"].push_back(std::move(item));
    }
    const std::string text = ostrel::Json::dump(value);
    return ostrel::Bytes(text.begin(), text.end());
}

}  // namespace vorlane
