#include "render/png.hpp"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string>

namespace render::png {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file) std::fclose(file);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// libpng reports errors through longjmp; the message is kept here.
struct PngErrors {
  std::string message;
};

void on_error(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  if (errors) errors->message = message ? message : "PNG error";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Writes the picture to an open file. Kept free of C++ objects with
// destructors between setjmp and the libpng calls.
bool encode(std::FILE* file, std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba,
            PngErrors& errors) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, on_error, on_warning);
  if (!png) {
    errors.message = "cannot start a PNG encoder";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    errors.message = "cannot start a PNG encoder";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t row = 0; row < height; ++row) {
    png_write_row(png, rgba + std::size_t{row} * width * 4);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool decode(std::FILE* file, png_uint_32& width, png_uint_32& height,
            std::vector<std::uint8_t>& rgba, PngErrors& errors) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, on_error, on_warning);
  if (!png) {
    errors.message = "cannot start a PNG decoder";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    errors.message = "cannot start a PNG decoder";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  int color_type = png_get_color_type(png, info);
  int bit_depth = png_get_bit_depth(png, info);
  if (bit_depth == 16) png_set_strip_16(png);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  if (!(color_type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  }
  png_read_update_info(png, info);
  rgba.resize(std::size_t{width} * 4 * height);
  for (png_uint_32 row = 0; row < height; ++row) {
    png_read_row(png, rgba.data() + std::size_t{row} * width * 4, nullptr);
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

base::Status write_rgba_png(const std::filesystem::path& path, std::uint32_t width,
                            std::uint32_t height, std::span<const std::uint8_t> rgba) {
  if (width == 0 || height == 0 || rgba.size() < std::size_t{width} * 4 * height) {
    return base::Error("the picture has no pixels or fewer bytes than its size needs");
  }
  std::filesystem::path parent = path.parent_path();
  std::string pattern = (parent.empty() ? std::filesystem::path(".") : parent).string() + "/." +
                        path.filename().string() + ".XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0)
    return base::Error::from_errno(fmt::format("creating a file beside {}", path.string()));
  // mkstemp makes the file private; a picture is an ordinary document.
  ::fchmod(fd, 0644);
  File file(fdopen(fd, "wb"));
  if (!file) {
    int err = errno;
    ::close(fd);
    ::unlink(pattern.c_str());
    return base::Error::from_errno("opening " + pattern, err);
  }
  PngErrors errors;
  bool encoded = encode(file.get(), width, height, rgba.data(), errors);
  int flushed = std::fflush(file.get());
  int err = errno;
  bool synced = flushed == 0 && ::fsync(fileno(file.get())) == 0;
  if (!synced) err = errno;
  file.reset();
  if (!encoded) {
    ::unlink(pattern.c_str());
    return base::Error(errors.message);
  }
  if (!synced) {
    ::unlink(pattern.c_str());
    return base::Error::from_errno("writing " + pattern, err);
  }
  std::error_code rename_error;
  std::filesystem::rename(pattern, path, rename_error);
  if (rename_error) {
    ::unlink(pattern.c_str());
    return base::Error(
        fmt::format("renaming {} to {}: {}", pattern, path.string(), rename_error.message()),
        rename_error);
  }
  return base::ok();
}

base::Result<RgbaImage> read_rgba_png(const std::filesystem::path& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return base::Error::from_errno("reading " + path.string());
  PngErrors errors;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  RgbaImage image;
  if (!decode(file.get(), width, height, image.rgba, errors)) {
    return base::Error(errors.message).context("reading " + path.string());
  }
  image.width = width;
  image.height = height;
  return image;
}

}  // namespace render::png
