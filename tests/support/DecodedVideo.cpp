/*
 * Runs the stream through ffmpeg into raw planar 4:2:0 pictures, then picks two bytes from the
 * last one by offset.
 */
#include "tests/support/DecodedVideo.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tessary_test {

std::optional<std::pair<int, int>> chromaOfLastPicture(const std::filesystem::path& video,
                                                       const std::filesystem::path& scratch, int width, int height,
                                                       int x, int y) {
    const auto raw = scratch / "video.yuv";
    const std::string command = "ffmpeg -nostdin -v error -y -f hevc -i '" + video.string() +
                                "' -pix_fmt yuv420p -f rawvideo '" + raw.string() + "'";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    std::ifstream in(raw, std::ios::binary);
    const std::vector<std::uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Each picture is a full luma plane followed by Cb and Cr at a quarter of that size: 64 x 48
    // gives 3072 + 768 + 768 = 4608 bytes.
    const std::size_t frame = luma + luma / 2;
    if (all.size() < frame || x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
    // The division drops a partial picture at the end, and the size check above keeps the count at
    // one or more, so subtracting 1 can't wrap.
    const std::size_t last = (all.size() / frame - 1) * frame;
    const std::size_t at = static_cast<std::size_t>(y / 2) * static_cast<std::size_t>(width / 2) +
                           static_cast<std::size_t>(x / 2);
    // Cb begins right after luma, Cr a quarter of luma later.
    return std::pair<int, int>{all[last + luma + at], all[last + luma + luma / 4 + at]};
}

}  // namespace tessary_test
