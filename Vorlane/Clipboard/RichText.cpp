#include "Vorlane/Clipboard/RichText.hpp"

#include "Ostrel/Json/Json.hpp"
#include "Ostrel/Text/Text.hpp"
#include "Platform/Codec/Crypto.hpp"

namespace vorlane {

namespace {

using Json = nlohmann::json;

constexpr const char* wrapperNames[] = {"none", "file", "folder", "link"};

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
    rich.text = ostrel::Text::scalars((*value)["text"].get<std::string>());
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
    value["text"] = ostrel::Text::utf8(text);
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
