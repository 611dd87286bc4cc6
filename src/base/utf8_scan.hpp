#pragma once

// White-space scanning over text already known to be valid UTF-8: ASCII is
// decided inline and only the few lead bytes that can start a non-ASCII white
// space character are decoded. The shared text rules validate their input on
// every call, which a transcript hot path cannot afford per line.

#include <cstddef>
#include <string_view>

#include "base/text.hpp"

namespace base::utf8_scan {

// Length of the white-space character starting at `pos`, or 0.
inline std::size_t white_space_at(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return (byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) ? 1 : 0;
  // Every non-ASCII white space character starts with C2, E1, E2 or E3.
  if (byte != 0xC2 && byte != 0xE1 && byte != 0xE2 && byte != 0xE3) return 0;
  const std::size_t width = byte == 0xC2 ? 2 : 3;
  if (pos + width > text.size()) return 0;
  char32_t code_point;
  if (width == 2) {
    code_point = (char32_t(byte & 0x1F) << 6) | char32_t(text[pos + 1] & 0x3F);
  } else {
    code_point = (char32_t(byte & 0x0F) << 12) | (char32_t(text[pos + 1] & 0x3F) << 6) |
                 char32_t(text[pos + 2] & 0x3F);
  }
  return base::text::is_white_space(code_point) ? width : 0;
}

// Start of the character that ends just before `end` (end > 0).
inline std::size_t char_start_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  return start;
}

// Byte length of the character starting with `lead`.
inline std::size_t char_width(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

inline std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t ws = white_space_at(text, pos);
    if (ws == 0) break;
    pos += ws;
  }
  return text.substr(pos);
}

inline std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t start = char_start_before(text, end);
    if (white_space_at(text, start) != end - start) break;
    end = start;
  }
  return text.substr(0, end);
}

inline std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

inline bool is_blank(std::string_view text) { return trim_start(text).empty(); }

}  // namespace base::utf8_scan
