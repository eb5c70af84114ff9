#pragma once

// 8-bit RGBA pictures: the built-in icon is decoded into one, a screenshot is written from one.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.h"

namespace tallyport::gui {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // rows top to bottom, 4 bytes per pixel
};

// Decodes PNG bytes; a failure carries the decoder's message.
base::Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes);

// Writes the picture as a PNG file, replacing one that exists; a failure carries the
// encoder's message.
base::Status write_png(const std::filesystem::path& path, const RgbaImage& image);

}  // namespace tallyport::gui
