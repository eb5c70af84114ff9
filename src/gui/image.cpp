/*
 * Converts between PNG data and RgbaImage with libpng's simplified API, decoding from memory and
 * encoding to a file. Both directions fix the format at 8-bit RGBA, so rows are packed at 4 bytes
 * per pixel.
 */
#include "gui/image.h"

#include <png.h>

#include <cstring>
#include <string>

namespace tallyport::gui {

base::Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    return base::Error(image.message);
  }
  // Must be set before PNG_IMAGE_SIZE, which derives the byte count from it: 2 by 3 pixels need
  // 24.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    return base::Error(std::move(message));
  }
  return out;
}

base::Status write_png(const std::filesystem::path& path, const RgbaImage& image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  // A stride of 0 means packed rows; pixels must hold width × height × 4 bytes, as libpng gets no
  // length.
  if (png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr) == 0) {
    return base::Error(png.message);
  }
  return {};
}

}  // namespace tallyport::gui
