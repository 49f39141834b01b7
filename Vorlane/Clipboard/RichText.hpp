#pragma once

// Rich text with attachments, as a pasteboard of ours carries it: the text
// (attachment places marked by U+FFFC) and, for each attachment, what its
// file wrapper, its contents and its image hold. No X11 application offers
// rich text in this form; it stands for the rich text a Mac app copies.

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
};

}  // namespace vorlane
