/*
 * Checks that StandardErrorRoute hands x265's lines to a callback while other text still reaches
 * standard error. CapturedDescriptor first puts a temporary file behind descriptor 2, and the
 * route is then opened on top of it, so what the route lets through can be read back from the
 * file. The route has to end before the capture does.
 */
#include "Platform/System/StandardErrorRoute.hpp"
#include "Platform/Display/VideoX265.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// Standard error's descriptor pointed at a file while alive.
class CapturedDescriptor {
public:
    // The real standard error is duplicated before dup2 replaces it, so the destructor can put it
    // back.
    CapturedDescriptor() : file_(std::tmpfile()), saved_(::dup(2)) { ::dup2(::fileno(file_), 2); }
    ~CapturedDescriptor() {
        ::dup2(saved_, 2);
        ::close(saved_);
        std::fclose(file_);
    }
    std::string text() const {
        std::string all;
        // Descriptor 2 shares its file position with file_. Reading through to the end leaves that
        // position at the end again, so later writes append.
        std::rewind(file_);
        char buffer[1024];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file_)) all.append(buffer, n);
        return all;
    }

private:
    std::FILE* file_;
    int saved_;
};

TEST(StandardErrorRoute, X265LinesGoToTheSinkAndOtherLinesStayOnStandardError) {
    CapturedDescriptor descriptor;
    std::vector<std::string> routed;
    {
        StandardErrorRoute route({x265MessagePrefix}, [&](std::string_view line) { routed.emplace_back(line); });
        // x265 itself, refusing a picture smaller than one coding unit.
        ParamPtr param = realTimeParameters(8, 8);
        ASSERT_TRUE(param);
        EncoderPtr encoder(x265_encoder_open(param.get()));
        EXPECT_FALSE(encoder);
        std::fputs("another library's line\n", stderr);
        // Not held back while it is not ended.
        std::fputs("another, not ended", stderr);
        std::fflush(stderr);
        EXPECT_EQ(descriptor.text(), "another library's line\nanother, not ended");
        // The prefix counts only at the start of a line; here it falls in the middle of one
        // already begun.
        std::fputs(" x265 [ inside it\n", stderr);
        std::fputs("x265 [warning]: in ", stderr);
        // The last line has no newline, so it is delivered when the route is destroyed at the end
        // of this block.
        std::fputs("two writes\nx265 [info]: not ended", stderr);
    }
    // At least three, since x265 may log more lines of its own; only the first and the last two
    // are fixed.
    ASSERT_GE(routed.size(), 3u);
    EXPECT_EQ(routed.front(), "x265 [error]: Picture size must be at least one CTU");
    EXPECT_EQ(routed[routed.size() - 2], "x265 [warning]: in two writes");
    EXPECT_EQ(routed.back(), "x265 [info]: not ended");
    EXPECT_EQ(descriptor.text(), "another library's line\nanother, not ended x265 [ inside it\n");
    // The stream is standard error again.
    EXPECT_EQ(::fileno(stderr), 2);
}

TEST(StandardErrorRoute, TheSmallestPictureTheEncoderMakesIsOneCodingUnit) {
    ParamPtr param = realTimeParameters(minPictureSide, minPictureSide);
    ASSERT_TRUE(param);
    EXPECT_EQ(param->maxCUSize, static_cast<std::uint32_t>(minPictureSide));
    EXPECT_TRUE(EncoderPtr(x265_encoder_open(param.get())));
}

}  // namespace
}  // namespace platform
