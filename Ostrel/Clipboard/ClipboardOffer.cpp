/*
 * Turns an offer into a JSON object and back, under the keys `id`, `kind`, `bytes` and `names`.
 * The kind travels as a word, so the two mapping functions have to stay each other's inverse.
 */
#include "Ostrel/Clipboard/ClipboardOffer.hpp"

namespace ostrel {
namespace {

std::optional<ClipboardOffer::Kind> kindNamed(const std::string& text) {
    if (text == "image") return ClipboardOffer::Kind::image;
    if (text == "files") return ClipboardOffer::Kind::files;
    return std::nullopt;
}

const char* nameOf(ClipboardOffer::Kind kind) { return kind == ClipboardOffer::Kind::image ? "image" : "files"; }

}  // namespace

std::optional<ClipboardOffer> ClipboardOffer::fromJson(const Json::Value& value) {
    Json::ObjectReader r(value);
    ClipboardOffer offer;
    offer.id = r.required<std::uint16_t>("id");
    const auto kind = kindNamed(r.required<std::string>("kind"));
    offer.bytes = r.required<std::int64_t>("bytes");
    offer.names = r.required<std::vector<std::string>>("names");
    // Asked once, after the reads: a field that failed or an unknown kind word refuses the whole
    // offer.
    if (!r.ok() || !kind) return std::nullopt;
    offer.kind = *kind;
    return offer;
}

Json::Value ClipboardOffer::toJson() const {
    return Json::ObjectWriter()
        .put("id", id)
        .put("kind", std::string(nameOf(kind)))
        .put("bytes", bytes)
        .put("names", names)
        .take();
}

}  // namespace ostrel
