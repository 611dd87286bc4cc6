/*
 * Turns RGBA byte pictures into PNG files and back using libpng. Each public function prepares
 * plain state (an output string, or a view over the file's bytes, plus a PngErrors record) and
 * hands it to the encode or decode helper. The helper registers callbacks so that libpng writes
 * into the string or reads from the view, and so that a failure longjmps back to a setjmp inside
 * the helper. A false return from a helper means errors.message holds the text, which the public
 * function wraps as a base::Error with the path as context. Writing goes through the platform's
 * atomic file write; reading loads the whole file first.
 */
#include "render/png.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/atomic_file.hpp"
#include "platform/read_file.hpp"

namespace render::png {

namespace {

// libpng reports errors through longjmp; the message is kept here.
struct PngErrors {
  std::string message;
};

// libpng calls this on a fatal error. It stores the text for the caller of encode or decode, then
// jumps back to that helper's setjmp, so it never returns.
void on_error(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  if (errors) errors->message = message ? message : "PNG error";
  png_longjmp(png, 1);
}

// Warnings are dropped; only fatal errors reach the caller.
void on_warning(png_structp, png_const_charp) {}

// Write callback: libpng hands over encoded bytes in pieces, and each piece is appended to the
// std::string given to png_set_write_fn.
void append_to_string(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

// Output stays in memory, so there is nothing to flush.
void flush_nothing(png_structp) {}

// The unread rest of an encoded picture.
struct PngSource {
  std::string_view bytes;
};

// Read callback: copies the next length bytes and advances the view. Asking past the end raises a
// libpng error, which longjmps to decode's setjmp and makes decode return false.
void read_from_source(png_structp png, png_bytep data, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->bytes.size() < length) png_error(png, "Read Error");
  std::memcpy(data, source->bytes.data(), length);
  source->bytes.remove_prefix(length);
}

// Encodes the picture into `out`. Kept free of C++ objects with destructors
// between setjmp and the libpng calls.
bool encode(std::string& out, std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba,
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
  // A longjmp from on_error lands here with a nonzero value; the structs are freed and the message
  // on_error stored stands.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, append_to_string, flush_nothing);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t row = 0; row < height; ++row) {
    // Rows are tightly packed: row r starts r x width x 4 bytes in, e.g. row 2 of a 10-pixel-wide
    // picture starts at byte 80.
    png_write_row(png, rgba + std::size_t{row} * width * 4);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool decode(PngSource& source, png_uint_32& width, png_uint_32& height,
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
  png_set_read_fn(png, &source, read_from_source);
  png_read_info(png, info);
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  int color_type = png_get_color_type(png, info);
  int bit_depth = png_get_bit_depth(png, info);
  // These transforms bring every layout to 8-bit RGBA. 16-bit channels are cut to 8, palettes and
  // low-depth grey are expanded, a tRNS chunk becomes alpha, and grey is copied into RGB.
  if (bit_depth == 16) png_set_strip_16(png);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  // A layout with neither an alpha channel nor tRNS gets an opaque 0xff filler after each pixel,
  // making it 4 bytes wide.
  if (!(color_type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  }
  // The transforms take effect on the rows read after this call, so the rows come out in the
  // converted layout.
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
  // Empty pictures and short buffers are rejected before libpng reads rgba; bytes past width x 4 x
  // height are ignored.
  if (width == 0 || height == 0 || rgba.size() < std::size_t{width} * 4 * height) {
    return base::Error("the picture has no pixels or fewer bytes than its size needs");
  }
  std::string encoded;
  PngErrors errors;
  if (!encode(encoded, width, height, rgba.data(), errors)) return base::Error(errors.message);
  // A picture is an ordinary document, readable by others.
  platform::AtomicWriteOptions options;
  options.new_file_mode = 0644;
  return platform::write_file_atomically(path, encoded, options)
      .context("writing " + path.string());
}

base::Result<RgbaImage> read_rgba_png(const std::filesystem::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes.ok()) return std::move(bytes).error().context("reading " + path.string());
  PngSource source{*bytes};
  PngErrors errors;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  RgbaImage image;
  // Width and height are copied into the image only when decoding succeeds.
  if (!decode(source, width, height, image.rgba, errors)) {
    return base::Error(errors.message).context("reading " + path.string());
  }
  image.width = width;
  image.height = height;
  return image;
}

}  // namespace render::png
