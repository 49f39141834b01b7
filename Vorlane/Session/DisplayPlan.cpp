/*
 * Works out the pixel size and backing scale of a virtual display from the client's size and scale
 * code, and normalises the values a client sends. displayPlan() handles fractional codes and 1x
 * itself and falls back to a plain 2x plan, which in turn enlarges displays that are too small.
 * The functions keep no state, and the size arithmetic is in 64-bit whole numbers so that products
 * neither overflow nor lose a pixel.
 */
#include "Vorlane/Session/DisplayPlan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>

namespace vorlane {

namespace {

constexpr std::int64_t maxSide = 8192;
constexpr std::int64_t leastSide = 1024;

// Rounds up for a numerator of zero or more and a positive denominator: 7 / 2 gives 4, and 6 / 2
// stays 3.
std::int64_t ceilDiv(std::int64_t numerator, std::int64_t denominator) { return (numerator + denominator - 1) / denominator; }
std::int64_t upToEven(std::int64_t value) { return value + (value & 1); }

// macOS lays out no desktop below 1024 on the short side, so a small client
// gets a display scaled up to that.
DisplayPlan smallPlan(std::int64_t w, std::int64_t h) {
    // At least 1, so that a zero side cannot become a division by zero.
    const std::int64_t shortSide = std::max<std::int64_t>(std::min(w, h), 1);
    // ceil(1024 / shortSide * side), in whole numbers so that an exact fit
    // does not round up by a pixel.
    const auto side = [&](std::int64_t length) { return std::min(upToEven(ceilDiv(leastSide * length, shortSide)), maxSide); };
    // For 800x600 the width is 1024 * 800 / 600 = 1365.3, rounded up to 1366, and the height is
    // exactly 1024. For 100x1000 the long side would be 10240 and is cut to 8192, which gives up
    // the proportions.
    const std::int64_t pw = side(w);
    const std::int64_t ph = side(h);
    return {static_cast<int>(pw), static_cast<int>(ph), 2,
            "2x on a display of " + std::to_string(pw) + "x" + std::to_string(ph) + " px: macOS wants 1024 at least"};
}

DisplayPlan plainPlan(std::int64_t w, std::int64_t h) {
    if (w >= leastSide && h >= leastSide) return {static_cast<int>(w), static_cast<int>(h), 2, "2x"};
    return smallPlan(w, h);
}

}  // namespace

DisplayPlan displayPlan(int width, int height, int clientScale) {
    const std::int64_t w = width;
    const std::int64_t h = height;
    const std::int64_t c = clientScale;

    // Code 20 is exactly 2x and takes the plain plan at the end.
    if (c >= 11 && c <= 30 && c != 20) {
        // s = min(min(w, h) / 512, c / 10); 2w / s is then 1024w / min(w, h)
        // or 20w / c, both kept exact.
        const std::int64_t shortSide = std::min(w, h);
        // Compares shortSide / 512 with c / 10 by cross-multiplying, so no rounding can tip the
        // choice. 1000x700 with code 15 gives 7000 < 7680: the short side decides, and it lands on
        // exactly 1024.
        const bool byShortSide = 10 * shortSide < 512 * c;
        const double s = byShortSide ? static_cast<double>(shortSide) / 512.0 : static_cast<double>(c) / 10.0;
        if (shortSide > 0) {
            // 2000x1200 with code 15 goes by the code: 40000 / 15 rounds up to 2667 and then to
            // the even 2668, and 24000 / 15 is 1600. The desktop looks like 1334x800.
            const std::int64_t p = byShortSide ? ceilDiv(1024 * w, shortSide) : ceilDiv(20 * w, c);
            const std::int64_t q = byShortSide ? ceilDiv(1024 * h, shortSide) : ceilDiv(20 * h, c);
            const std::int64_t pw = upToEven(p);
            const std::int64_t ph = upToEven(q);
            // A scale within 0.02 of 2 is not worth a second scaling and falls to the plain plan,
            // as does a size above the limit.
            if (std::fabs(s - 2.0) > 0.02 && pw <= maxSide && ph <= maxSide && std::min(pw, ph) >= leastSide) {
                char note[160];
                std::snprintf(note, sizeof note, "looks like %lldx%lld (%.2fx), drawn at 2x on %lldx%lld px and brought %s",
                              static_cast<long long>((p + 1) / 2), static_cast<long long>((q + 1) / 2), s,
                              static_cast<long long>(pw), static_cast<long long>(ph), s > 2.0 ? "up" : "down");
                return {static_cast<int>(pw), static_cast<int>(ph), 2, note};
            }
        }
        return plainPlan(w, h);
    }
    if (c == 1) {
        if (w >= leastSide && h >= leastSide) return {width, height, 1, "1 pixel per point, like the client's screen"};
        // 1280x720 is too low for 1x and becomes 2560x1440. From 512 up, doubling reaches the 1024
        // minimum; 800x400 does not, and smallPlan() makes it 2048x1024.
        if (2 * w <= maxSide && 2 * h <= maxSide && std::min(w, h) >= 512)
            return {static_cast<int>(2 * w), static_cast<int>(2 * h), 2,
                    "drawn at 2x and brought down by two: the client's screen has 1 pixel per point"};
        return smallPlan(w, h);
    }
    return plainPlan(w, h);
}

// 1179 becomes 1178; 1, 0 and negative sizes become 2.
int workingSize(int pixels) { return std::max(pixels & ~1, 2); }

int workingFPS(int fps) { return std::max(fps, 1); }

int clientScale(std::uint8_t scaleCode) {
    if (scaleCode == 1) return 1;
    // Code 20 stays 20, so sameShape() tells it from 2 although both lead to the same plan.
    if (scaleCode >= 11 && scaleCode <= 30) return scaleCode;
    return 2;
}

bool sameShape(const ostrel::Hello& a, const ostrel::Hello& b) {
    // The shift drops the lowest bit, as workingSize() does, so a change from 1178 to 1179 does
    // not ask for a new stream.
    return (a.pixelWidth >> 1) == (b.pixelWidth >> 1) && (a.pixelHeight >> 1) == (b.pixelHeight >> 1) && a.fps == b.fps &&
           clientScale(a.scale) == clientScale(b.scale);
}

}  // namespace vorlane
