#pragma once

#include <filesystem>
#include <optional>
#include <utility>

namespace tessary_test {

// Cb and Cr at a point of the last picture of an HEVC byte stream of
// width x height pictures, decoded by ffmpeg into `scratch`; nothing when it
// does not decode.
std::optional<std::pair<int, int>> chromaOfLastPicture(const std::filesystem::path& video,
                                                       const std::filesystem::path& scratch, int width, int height,
                                                       int x, int y);

}  // namespace tessary_test
