#pragma once

// The desktop's current pointer picture, as whichever program set it: its
// size, hot spot and pixels, and a seed number that changes whenever the
// picture may have changed, cheap to read without fetching the picture.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct CursorImage {
    // In pixels of the display the cursor is shown on.
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    // Pixels per point of that display, so a reader can speak in points.
    int scale = 1;
    // Premultiplied ARGB, row by row, width × height values.
    std::vector<std::uint32_t> argb;
    bool operator==(const CursorImage&) const = default;
};

class CursorSource {
public:
    virtual ~CursorSource() = default;
    // Nothing when this desktop offers no seed; callers then compare pictures.
    virtual std::optional<std::int32_t> seed() = 0;
    // Nothing when no cursor is shown or the desktop cannot be read; the
    // image's sizes are as the other program gave them, unchecked.
    virtual std::optional<CursorImage> current() = 0;
};

// XFixes on one X server: the image through XFixesGetCursorImage, the seed as
// the serial of the latest cursor-change notice. One thread at a time.
class XFixesCursorSource final : public CursorSource {
public:
    // Nothing when the display cannot be opened or lacks XFixes. `authFile`
    // holds the cookie of one of our virtual displays (empty: none needed).
    static std::unique_ptr<XFixesCursorSource> open(const std::string& displayName, const std::string& authFile,
                                                    int scale);
    ~XFixesCursorSource() override;
    XFixesCursorSource(const XFixesCursorSource&) = delete;
    XFixesCursorSource& operator=(const XFixesCursorSource&) = delete;

    std::optional<std::int32_t> seed() override;
    std::optional<CursorImage> current() override;

private:
    struct State;
    explicit XFixesCursorSource(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// A desktop in memory for tests: the test sets the picture, and the seed moves
// at every set (or stays absent, as on a desktop without one).
class SimulatedCursorSource final : public CursorSource {
public:
    explicit SimulatedCursorSource(bool hasSeed = true) : hasSeed_(hasSeed) {}
    std::optional<std::int32_t> seed() override;
    std::optional<CursorImage> current() override;

    void set(std::optional<CursorImage> image);
    // A new seed with the same picture, as a program setting an equal cursor.
    void touch() { ++seed_; }
    int reads() const { return reads_; }

private:
    bool hasSeed_;
    std::int32_t seed_ = 1;
    std::optional<CursorImage> image_;
    int reads_ = 0;
};

}  // namespace platform
