#pragma once

// PNG pictures: 8 bits per channel RGBA, written as given.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace render::png {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * 4 * height bytes, rows top to bottom
};

// Writes width x height RGBA pixels (width * 4 * height bytes) to `path`,
// through a temporary file in the same folder renamed into place.
base::Status write_rgba_png(const std::filesystem::path& path, std::uint32_t width,
                            std::uint32_t height, std::span<const std::uint8_t> rgba);

// Reads a PNG as 8-bit RGBA (other layouts are converted).
base::Result<RgbaImage> read_rgba_png(const std::filesystem::path& path);

}  // namespace render::png
