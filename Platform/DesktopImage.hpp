#pragma once

// Picture helpers of the desktop backends.

#include "Platform/Desktop.hpp"

#include <optional>
#include <string>

namespace platform::desktop_image {

// The picture at width x height pixels (box filtered).
std::optional<BgraImage> scaled(const BgraImage& image, int width, int height);
// Any PNG file, as BGRA.
std::optional<BgraImage> readPng(const std::string& path);
// An RGBA PNG of the picture.
std::optional<Bytes> writePng(const BgraImage& image);

}  // namespace platform::desktop_image
