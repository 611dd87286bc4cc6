/*
 * Implements the shared text rules over UTF-8 byte strings. The strict decoder decode_at underlies
 * validation, lossy decoding, trimming and splitting: it accepts only shortest-form scalar values
 * and otherwise reports how many bytes form the invalid part. Trimming first validates the whole
 * input with is_valid_utf8, then removes Unicode white space from either end, with decode_before
 * stepping backwards; invalid input falls back to ASCII white space only. Counting and cutting by
 * characters only skip continuation bytes, so they need text that is already valid. Returned
 * string_views point into the caller's buffer.
 */
#include "base/text.hpp"

#include <cstdint>
#include <optional>
#include <utility>

namespace base::text {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Decoded {
  char32_t code_point;  // kInvalid when the bytes at the position are not UTF-8
  std::size_t length;   // bytes consumed: the whole character, or the maximal invalid subpart
};

// Continuation bytes have the bit pattern 10xxxxxx; every other byte either starts a character or
// is invalid.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the character at `pos`. An invalid sequence consumes its lead byte
// plus every continuation byte that could still have belonged to a valid
// sequence (the maximal subpart), and at least one byte.
Decoded decode_at(std::string_view bytes, std::size_t pos) {
  // Reading through unsigned char keeps the comparisons against 0x80 and above unaffected by a
  // signed char.
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  const unsigned char lead = data[pos];
  if (lead < 0x80) return {lead, 1};

  std::size_t needed = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t value = 0;
  // C0 and C1 are left out because they could only give overlong forms of ASCII, and F5 and above
  // because they would give values past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    value = lead & 0x0F;
    // The narrowed range applies to the first continuation byte only, which rules out overlong
    // three-byte forms after E0.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    value = lead & 0x07;
    // After F0 the first continuation byte must be at least 90, which rules out overlong four-byte
    // forms.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return {kInvalid, 1};
  }

  std::size_t length = 1;
  for (std::size_t i = 0; i < needed; ++i) {
    // Running out of input mid-sequence reports the bytes seen so far as one invalid part; a text
    // ending in E2 82 gives {kInvalid, 2}.
    if (pos + length >= size) return {kInvalid, length};
    const unsigned char byte = data[pos + length];
    const unsigned char min = i == 0 ? low : 0x80;
    const unsigned char max = i == 0 ? high : 0xBF;
    // The offending byte is not consumed, so the next decode starts at it; E0 80 gives {kInvalid,
    // 1} because 80 is below A0.
    if (byte < min || byte > max) return {kInvalid, length};
    // Each continuation byte adds six bits. For E2 82 AC: 2, then (2 << 6) | 2 = 0x82, then (0x82
    // << 6) | 0x2C = U+20AC, length 3.
    value = (value << 6) | (byte & 0x3F);
    ++length;
  }
  return {value, length};
}

// The start of the last character before `end` when it is valid UTF-8 and
// ends exactly at `end`.
std::optional<std::pair<std::size_t, char32_t>> decode_before(std::string_view bytes,
                                                              std::size_t end) {
  // Steps back over at most three continuation bytes to a lead byte. Four continuation bytes in a
  // row, an invalid character, or one that does not end exactly at `end` all give nullopt.
  std::size_t start = end;
  for (int back = 0; back < 4 && start > 0; ++back) {
    --start;
    if (!is_continuation(static_cast<unsigned char>(bytes[start]))) {
      const Decoded decoded = decode_at(bytes, start);
      if (decoded.code_point == kInvalid || start + decoded.length != end) return std::nullopt;
      return std::pair{start, decoded.code_point};
    }
  }
  return std::nullopt;
}

bool is_ascii_white_space(unsigned char byte) {
  return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
}

}  // namespace

// Values up to U+0020 are decided by the ASCII rule, and nothing from U+0021 to U+0084 is white
// space, so the switch only sees U+0085 and above.
bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  // A full validation pass chooses the mode, so each call costs one scan of the whole text before
  // trimming starts.
  if (!is_valid_utf8(text)) {
    while (pos < text.size() && is_ascii_white_space(static_cast<unsigned char>(text[pos]))) ++pos;
    return text.substr(pos);
  }
  while (pos < text.size()) {
    const Decoded decoded = decode_at(text, pos);
    if (!is_white_space(decoded.code_point)) break;
    pos += decoded.length;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  if (!is_valid_utf8(text)) {
    while (end > 0 && is_ascii_white_space(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(0, end);
  }
  // Each step removes one whole white-space character from the end; decode_before supplies its
  // start, and a nullopt stops the loop.
  while (end > 0) {
    const auto last = decode_before(text, end);
    if (!last || !is_white_space(last->second)) break;
    end = last->first;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  std::size_t piece_start = 0;
  bool in_piece = false;
  while (pos < text.size()) {
    const Decoded decoded = decode_at(text, pos);
    const bool space = decoded.code_point != kInvalid && is_white_space(decoded.code_point);
    if (space && in_piece) {
      pieces.push_back(text.substr(piece_start, pos - piece_start));
      in_piece = false;
    } else if (!space && !in_piece) {
      piece_start = pos;
      in_piece = true;
    }
    pos += decoded.length;
  }
  if (in_piece) pieces.push_back(text.substr(piece_start));
  return pieces;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  // Counts every byte that is not a continuation byte, which for valid UTF-8 is one per scalar
  // value; "é" (C3 A9) counts 1.
  for (const char c : text) count += is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return count;
}

// Stops at the lead byte of character number count + 1. For "héllo" and count 2 this is the first
// "l" at byte 3, giving "hé"; a count of 0 gives an empty view.
std::string_view take_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!is_continuation(static_cast<unsigned char>(text[pos]))) {
      if (count == 0) return text.substr(0, pos);
      --count;
    }
    ++pos;
  }
  return text;
}

std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  // Lengths are compared first; case is then folded byte by byte, so only A-Z and a-z ever match
  // each other.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  const std::size_t size = bytes.size();
  while (pos < size) {
    // Runs of ASCII are the common case in transcripts.
    while (pos + 8 <= size) {
      std::uint64_t chunk;
      // memcpy reads the eight bytes without assuming alignment. The mask holds the top bit of
      // each byte, so any non-ASCII byte ends the fast run.
      __builtin_memcpy(&chunk, bytes.data() + pos, 8);
      if (chunk & 0x8080808080808080ULL) break;
      pos += 8;
    }
    if (pos >= size) break;
    // A single ASCII byte left before the end, or next to a non-ASCII byte, is stepped over
    // without decoding.
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Decoded decoded = decode_at(bytes, pos);
    if (decoded.code_point == kInvalid) return false;
    pos += decoded.length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  // valid_start marks the first byte not yet copied; each valid run is appended in one piece when
  // an invalid part or the end is reached.
  std::size_t valid_start = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Decoded decoded = decode_at(bytes, pos);
    if (decoded.code_point == kInvalid) {
      out.append(bytes.substr(valid_start, pos - valid_start));
      // This appends U+FFFD in UTF-8. E2 82 followed by "x" gives a single replacement, because
      // decode_at consumed both bytes as one part.
      out.append("\xEF\xBF\xBD");
      pos += decoded.length;
      valid_start = pos;
    } else {
      pos += decoded.length;
    }
  }
  out.append(bytes.substr(valid_start));
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values past U+10FFFF have no UTF-8 form; writing them would
  // make the output invalid.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // Two bytes hold 11 bits: U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace base::text
