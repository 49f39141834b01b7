#pragma once

// Rich text with attachments: the text (attachment places marked by U+FFFC)
// and, for each attachment, what its file wrapper, its contents and its
// image hold. Two forms: our own (the in-memory boards carry it, standing for
// the rich text a Mac app copies) and HTML, as X11 applications copy rich
// text, whose pictures are attachments (embedded ones with their bytes).

#include "Ostrel/Wire/Bytes.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vorlane {

struct RichText {
    struct Attachment {
        enum class Wrapper { none, file, folder, link };
        Wrapper wrapper = Wrapper::none;
        std::string preferredFileName;
        std::string fileName;
        std::optional<ostrel::Bytes> regularFileContents;  // a file wrapper's bytes
        std::optional<ostrel::Bytes> contents;
        std::optional<std::string> fileType;
        std::optional<ostrel::Bytes> image;  // the attachment's image, as image file bytes
    };

    std::u32string text;
    std::vector<Attachment> attachments;

    // Nothing when the bytes are not rich text of this form.
    static std::optional<RichText> parse(ostrel::ByteView bytes);
    ostrel::Bytes encode() const;

    // HTML (UTF-8, or UTF-16 with its byte-order mark): its text without
    // markup and each <img> as an attachment; a picture embedded as a
    // "data:" URL comes as a file wrapper with the picture's bytes, any other
    // as no wrapper. Nothing when the bytes are not text.
    static std::optional<RichText> parseHtml(ostrel::ByteView bytes);
    // HTML holding one picture, embedded.
    static std::string htmlOfPicture(ostrel::ByteView png);
};

}  // namespace vorlane
