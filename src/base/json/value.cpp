/*
 * Turns one JSON text into a flat array of nodes in document order and serves reads of that array
 * through Value handles, with OwnedValue as a deep copy that owns its data. Document::parse resets
 * the shared DocumentData, sizes its decoded-string buffer, and runs a Parser. The Parser is a
 * recursive descent that pushes one Node per value and records each container's end index when the
 * container closes, so later reads skip whole subtrees with DocumentData::next. Errors keep only a
 * byte index and a message until error_at turns them into "line L column C" text. Values read the
 * nodes and text of the last successful parse and no others.
 */
#include "base/json/value.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/json/format.hpp"
#include "base/json/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace base::json {

// Counts newlines before the index to get the line, and bytes since the last newline to get the
// column. For "ab\ncd" and index 4, before is "ab\nc", line_start is 3, line is 2 and column is 1.
Position position_at(std::string_view text, std::size_t index) {
  // Clamping lets callers pass end offsets, or an index past the last byte, without reading beyond
  // the text.
  index = std::min(index, text.size());
  std::string_view before = text.substr(0, index);
  std::size_t last_newline = before.rfind('\n');
  std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  return Position{line, index - line_start};
}

// Callers pass either a byte's index plus one, so the column is that byte's 1-based column, or an
// offset just past a token, so the column is that of its last byte.
base::Error error_at(std::string_view text, std::size_t index, std::string_view message) {
  Position pos = position_at(text, index);
  return base::Error(fmt::format("{} at line {} column {}", message, pos.line, pos.column));
}

namespace {

using detail::DocumentData;
using detail::Node;
using detail::utf8_sequence;

// Value of Node::sub marking a string decoded into DocumentData::strings rather than read straight
// from the text.
constexpr std::uint8_t kEscaped = 1;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first byte at or after `p` that ends a plain run of string contents: a
// quote, a backslash, a control character or a non-ASCII byte.
inline const char* find_special(const char* p, const char* end) {
#if defined(__SSE2__)
  // Sixteen bytes are tested per step. Any tail shorter than that falls through to the byte loop
  // below.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash));
    // The unsigned minimum with 0x1F equals x only where x is 0x1F or less, which marks the
    // control bytes.
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(x, control_max), x));
    // The sign bit of x marks the non-ASCII bytes.
    int mask = _mm_movemask_epi8(hit) | _mm_movemask_epi8(x);
    // The lowest set bit of the mask is the first special byte of the block. For example, a quote
    // at offset 5 gives mask 0x20 and p + 5.
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  // Same test as the vector path, for targets without SSE2 and for the last bytes.
  while (p < end) {
    auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
    ++p;
  }
  return end;
}

// Writes the UTF-8 encoding of a scalar value at w and advances it.
inline void put_utf8(char*& w, std::uint32_t cp) {
  // Thresholds are the UTF-8 length limits: 0x7F fits one byte, 0x7FF two, 0xFFFF three, and the
  // rest four. For 0xE9 this writes 0xC3 0xA9.
  if (cp < 0x80) {
    *w++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *w++ = static_cast<char>(0xC0 | (cp >> 6));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (cp >> 12));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (cp >> 18));
    *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Returns -1 for any non-hex character, which hex4 reports as an invalid escape at that character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Recursive descent over one text. Error positions follow serde_json: an
// error found while looking at a byte is placed at that byte ("peek"), one
// found after consuming a token just past it.
class Parser {
 public:
  // base_ is kept so that every pointer can be turned into a byte offset for nodes and errors.
  Parser(DocumentData& doc, std::string_view text, const ParseOptions& options)
      : doc_(doc),
        base_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        max_depth_(options.max_depth),
        root_keep_(options.keep) {}

  // The root is parsed at depth 0 with the caller's Keep. Anything but white space after it fails
  // at its first byte.
  bool run() {
    if (!value(0, root_keep_)) return false;
    skip_ws();
    // On failure, error_index and error_message are the only outputs; the document's nodes are
    // cleared by parse.
    if (p_ != end_) return fail_peek("trailing characters");
    return true;
  }

  // Byte index passed to error_at, already shifted by one for errors found at a byte.
  std::size_t error_index = 0;
  const char* error_message = "";

 private:
  // Records the first failure; each caller returns false at once, so the record is never
  // overwritten.
  bool fail_at(const char* at, const char* message) {
    error_index = static_cast<std::size_t>(at - base_);
    error_message = message;
    return false;
  }
  // At the byte under p_ (or at the end).
  bool fail_peek(const char* message) { return fail_at(p_ < end_ ? p_ + 1 : end_, message); }

  // The offset fits 32 bits because parse refuses texts of 4 GiB or more.
  std::uint32_t offset(const char* at) const { return static_cast<std::uint32_t>(at - base_); }

  // Only the four JSON white-space bytes are skipped; any other byte, a form feed included, stops
  // the scan.
  void skip_ws() {
    // Lines written without white space: most calls stop at once.
    if (p_<end_&& static_cast<unsigned char>(*p_)> ' ') return;
    // The fast path above already returned for any byte above space, so this loop starts only at a
    // byte of space or below.
    while (p_ < end_) {
      char c = *p_;
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++p_;
    }
  }

  // A returned reference lives only until the next push, because grow may move the array. Callers
  // that push children first re-read the node by its index.
  Node& push(Type type, const char* begin) {
    // Capacity doubles from 64, so a text of n values costs amortized O(n) copies.
    if (doc_.node_count == doc_.node_capacity) grow();
    Node& n = doc_.nodes[doc_.node_count++];
    n.begin = offset(begin);
    n.end = n.begin;
    n.type = type;
    n.sub = 0;
    n.aux = 0;
    n.payload.u = 0;
    return n;
  }

  // memcpy is enough because Node is a plain struct of integers and a union.
  void grow() {
    std::size_t capacity = std::max<std::size_t>(64, doc_.node_capacity * 2);
    std::unique_ptr<Node[]> bigger(new Node[capacity]);
    if (doc_.node_count != 0) {
      std::memcpy(bigger.get(), doc_.nodes.get(), doc_.node_count * sizeof(Node));
    }
    doc_.nodes = std::move(bigger);
    doc_.node_capacity = capacity;
  }

  // Without kBuild, the value is checked as it would be read, with the same
  // errors, and nothing of it is built.
  template <bool kBuild = true>
  bool value(std::size_t depth, const Keep* keep = nullptr) {
    // Every value starts with skipping white space, so callers need not skip before it.
    skip_ws();
    if (p_ == end_) return fail_peek("EOF while parsing a value");
    // Count of nodes before the value, used to drop a scalar that was built only to check it.
    const std::size_t mark = doc_.node_count;
    bool ok = false;
    switch (*p_) {
      case '"':
        return string<kBuild>();
      case '{':
        return object<kBuild>(depth, keep);
      case '[':
        return array<kBuild>(depth, keep);
      case 't':
        ok = literal("true", Type::Bool, 1);
        break;
      case 'f':
        ok = literal("false", Type::Bool, 0);
        break;
      case 'n':
        ok = literal("null", Type::Null, 0);
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        ok = number();
        break;
      default:
        return fail_peek("expected value");
    }
    // Literals and numbers are small: read as usual (a number may be out of
    // range), then dropped when nothing is built.
    if (!kBuild && ok) doc_.node_count = mark;
    // Strings, objects and arrays return from the switch above and are never dropped here; their
    // own code decides what to build.
    return ok;
  }

  // The switch in value already matched the first letter, so checking starts at the second one.
  bool literal(std::string_view word, Type type, std::uint8_t sub) {
    const char* begin = p_;
    ++p_;
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (p_ == end_) return fail_at(p_, "EOF while parsing a value");
      // A wrong letter is placed at that letter; running out of text is placed at the end.
      if (*p_ != word[i]) return fail_at(p_ + 1, "expected ident");
      ++p_;
    }
    Node& n = push(type, begin);
    n.sub = sub;
    n.end = offset(p_);
    return true;
  }

  // Reads a number in JSON grammar while accumulating the integer part; the integer part is the
  // only thing that decides whether the number stays an integer.
  bool number() {
    const char* begin = p_;
    bool negative = false;
    if (*p_ == '-') {
      negative = true;
      ++p_;
      if (p_ == end_) return fail_at(p_, "EOF while parsing a value");
    }
    // Holds the digits of the integer part while they fit 64 bits; once overflow is set, the
    // remaining digits are only skipped.
    std::uint64_t magnitude = 0;
    bool overflow = false;
    char c = *p_;
    if (c == '0') {
      ++p_;
      if (p_ < end_ && is_digit(*p_)) return fail_peek("invalid number");
    } else if (c >= '1' && c <= '9') {
      while (p_ < end_ && is_digit(*p_)) {
        auto d = static_cast<std::uint64_t>(*p_ - '0');
        if (!overflow) {
          // Tests magnitude * 10 + d > max without overflowing. With max = 18446744073709551615
          // and d = 6, magnitude 1844674407370955161 fails the test, so ...616 becomes a float.
          if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
            overflow = true;
          } else {
            magnitude = magnitude * 10 + d;
          }
        }
        ++p_;
      }
    } else {
      return fail_at(p_ + 1, "invalid number");
    }
    // A fraction, an exponent or a 64-bit overflow turns the number into a double read from its
    // text.
    bool is_float = overflow;
    if (p_ < end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      if (p_ == end_) return fail_at(end_, "EOF while parsing a value");
      if (!is_digit(*p_)) return fail_peek("invalid number");
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return fail_at(p_, "invalid number");
      if (!is_digit(*p_)) return fail_at(p_ + 1, "invalid number");
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    Node& n = push(Type::Number, begin);
    n.end = offset(p_);
    // Integers without a fraction or exponent take the exact paths below; everything else reaches
    // from_chars.
    if (!is_float) {
      if (!negative) {
        n.sub = static_cast<std::uint8_t>(NumberType::Unsigned);
        n.payload.u = magnitude;
        return true;
      }
      // 2^63 is the one magnitude whose negation fits int64_t but not as a positive int64_t, so it
      // is mapped to the minimum directly.
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      // magnitude 0 means "-0", and magnitudes above 2^63 do not fit. Both fall through to the
      // float path.
      if (magnitude != 0 && magnitude <= kMinMagnitude) {
        n.sub = static_cast<std::uint8_t>(NumberType::Signed);
        n.payload.i = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(magnitude);
        return true;
      }
      // -0 and negatives beyond 64 bits are floating point, as in serde_json.
    }
    n.sub = static_cast<std::uint8_t>(NumberType::Float);
    double d = 0;
    // from_chars parses the whole token, sign and exponent included. The grammar checks above
    // leave only range errors expected.
    auto [ptr, ec] = std::from_chars(begin, p_, d);
    // from_chars reports both too large and too small as out of range; overflows() tells the two
    // apart.
    if (ec == std::errc::result_out_of_range) {
      if (overflows(begin, p_)) {
        // The pushed node is dropped before failing, so node_count matches the nodes built so far.
        --doc_.node_count;
        return fail_at(p_, "number out of range");
      }
      // A number too small for a double reads as a zero that keeps its sign, e.g. "-1e-400" gives
      // -0.0.
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != p_) {
      --doc_.node_count;
      return fail_at(p_, "invalid number");
    }
    n.payload.d = d;
    return true;
  }

  // For a number std::from_chars found out of range: whether it is too large
  // (rather than too small, which reads as zero).
  static bool overflows(const char* p, const char* end) {
    // Computes the decimal exponent of the number's first significant digit plus one, and reports
    // overflow when the sum is positive. "1e400" gives 1 + 400 = 401; "1e-400" gives 1 - 400; both
    // are judged the same way.
    if (*p == '-') ++p;
    // Counts integer digits from the first nonzero one. "0012" counts 2.
    long long magnitude = 0;  // decimal exponent of the first significant digit + 1
    bool seen_significant = false;
    long long leading_fraction_zeros = 0;
    while (p < end && is_digit(*p)) {
      if (*p != '0' || seen_significant) {
        seen_significant = true;
        ++magnitude;
      }
      ++p;
    }
    if (p < end && *p == '.') {
      ++p;
      while (p < end && is_digit(*p)) {
        if (!seen_significant) {
          if (*p == '0') {
            ++leading_fraction_zeros;
          } else {
            seen_significant = true;
          }
        }
        ++p;
      }
    }
    // An all-zero mantissa is never too large, whatever its exponent.
    if (!seen_significant) return false;
    // With no integer digits the position comes from the fraction. "0.001" has two leading zeros,
    // so -2, matching 1e-3.
    if (magnitude == 0) magnitude = -leading_fraction_zeros;
    long long exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      bool neg = false;
      if (*p == '+' || *p == '-') neg = *p++ == '-';
      while (p < end && is_digit(*p)) {
        // Digits past about 1e8 are ignored, which keeps the exponent from overflowing long long
        // and is still far beyond any double's range.
        if (exponent < 100000000) exponent = exponent * 10 + (*p - '0');
        ++p;
      }
      if (neg) exponent = -exponent;
    }
    // A positive sum means the first significant digit sits at 10^0 or above after scaling, so
    // from_chars' range error was an overflow.
    return magnitude + exponent > 0;
  }

  // Without kBuild, the string is checked and nothing of it built.
  template <bool kBuild = true>
  bool string() {
    // The node covers the quotes. A string without escapes is later read straight from the text
    // between them.
    const char* begin = p_;
    ++p_;
    // Start of the bytes not yet copied; escaped_string copies from here to the first backslash.
    const char* run = p_;
    for (;;) {
      p_ = find_special(p_, end_);
      if (p_ == end_) return fail_at(end_, "EOF while parsing a string");
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        if constexpr (kBuild) {
          Node& n = push(Type::String, begin);
          n.end = offset(p_);
        }
        return true;
      }
      if (c == '\\') {
        // With building on, the first backslash hands the rest of the string to escaped_string,
        // which writes a decoded copy.
        if constexpr (kBuild) return escaped_string(begin, run);
        if (!check_escape()) return false;
        continue;
      }
      if (c < 0x20)
        return fail_at(p_ + 1, "control character (\\u0000-\\u001F) found while parsing a string");
      // Non-ASCII bytes are checked as UTF-8 sequences before the scan resumes.
      if (!skip_utf8()) return false;
    }
  }

  // Checks the escape at the backslash under p_ and moves past it.
  bool check_escape() {
    ++p_;
    if (p_ == end_) return fail_at(end_, "EOF while parsing a string");
    switch (*p_++) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return true;
      case 'u': {
        // Scratch space for the up to four UTF-8 bytes put_utf8 writes; the bytes are discarded.
        char decoded[4];
        char* w = decoded;
        return unicode_escape(w);
      }
      default:
        return fail_at(p_, "invalid escape");
    }
  }

  // Consumes consecutive valid UTF-8 sequences, so a run of non-ASCII text costs one return to
  // find_special.
  bool skip_utf8() {
    do {
      std::size_t len = utf8_sequence(p_, end_);
      if (len == 0) return fail_at(p_ + 1, "invalid unicode code point");
      p_ += len;
    } while (p_ < end_ && static_cast<unsigned char>(*p_) >= 0x80);
    return true;
  }

  // Continues a string at its first backslash; the contents are decoded into
  // the document's string buffer.
  bool escaped_string(const char* begin, const char* run) {
    // Writes go into the document buffer after the strings already decoded. The buffer is at least
    // the text's size, and no decoded string is longer than its source.
    char* const start = doc_.strings.get() + strings_used_;
    char* w = start;
    auto copy = [&w](const char* from, const char* to) {
      std::size_t n = static_cast<std::size_t>(to - from);
      std::memcpy(w, from, n);
      w += n;
    };
    // Copies the plain bytes between the opening quote and the first backslash.
    copy(run, p_);
    for (;;) {
      // p_ is at a backslash.
      ++p_;
      if (p_ == end_) return fail_at(end_, "EOF while parsing a string");
      char e = *p_++;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          *w++ = e;
          break;
        case 'b':
          *w++ = '\b';
          break;
        case 'f':
          *w++ = '\f';
          break;
        case 'n':
          *w++ = '\n';
          break;
        case 'r':
          *w++ = '\r';
          break;
        case 't':
          *w++ = '\t';
          break;
        case 'u':
          if (!unicode_escape(w)) return false;
          break;
        default:
          return fail_at(p_, "invalid escape");
      }
      // After each escape, copies plain runs and validated UTF-8 until the closing quote or the
      // next backslash.
      for (;;) {
        const char* run_start = p_;
        p_ = find_special(p_, end_);
        copy(run_start, p_);
        if (p_ == end_) return fail_at(end_, "EOF while parsing a string");
        auto c = static_cast<unsigned char>(*p_);
        if (c == '"') {
          ++p_;
          Node& n = push(Type::String, begin);
          n.end = offset(p_);
          n.sub = kEscaped;
          // aux holds the decoded length and payload holds its offset in the buffer.
          // DocumentData::string reads them back when sub is set.
          n.aux = static_cast<std::uint32_t>(w - start);
          n.payload.u = strings_used_;
          // Space is claimed only on success; a failed string leaves strings_used_ unchanged.
          strings_used_ += static_cast<std::size_t>(w - start);
          return true;
        }
        if (c == '\\') break;
        if (c < 0x20) {
          return fail_at(p_ + 1,
                         "control character (\\u0000-\\u001F) found while parsing a string");
        }
        const char* utf8_start = p_;
        if (!skip_utf8()) return false;
        copy(utf8_start, p_);
      }
    }
  }

  // Needs four bytes before reading any. A bad digit is placed at that digit; too few bytes is
  // placed at the end.
  bool hex4(std::uint32_t& value) {
    if (end_ - p_ < 4) return fail_at(end_, "EOF while parsing a string");
    value = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(p_[i]);
      if (h < 0) return fail_at(p_ + i + 1, "invalid escape");
      // Digits accumulate high to low: "00e9" gives 0xE9.
      value = (value << 4) | static_cast<std::uint32_t>(h);
    }
    p_ += 4;
    return true;
  }

  bool unicode_escape(char*& w) {
    std::uint32_t n = 0;
    if (!hex4(n)) return false;
    // A value from 0xDC00 to 0xDFFF cannot start a pair.
    if (n >= 0xDC00 && n <= 0xDFFF) return fail_at(p_, "lone leading surrogate in hex escape");
    if (n < 0xD800 || n > 0xDBFF) {
      put_utf8(w, n);
      return true;
    }
    if (p_ == end_) return fail_at(end_, "EOF while parsing a string");
    if (*p_ != '\\') return fail_at(p_ + 1, "unexpected end of hex escape");
    ++p_;
    if (p_ == end_) return fail_at(end_, "EOF while parsing a string");
    if (*p_ != 'u') return fail_at(p_ + 1, "unexpected end of hex escape");
    ++p_;
    std::uint32_t n2 = 0;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_at(p_, "lone leading surrogate in hex escape");
    // Combines a pair into one code point. D83D DE00 gives (0x3D << 10 | 0x200) + 0x10000 =
    // 0x1F600.
    put_utf8(w, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
  }

  // An object or a list from its opening bracket on; `member` reads one
  // key and its value, or one element, and returns 1 when it built them, 0
  // when it left them out, -1 when it failed. Without kBuild nothing of the
  // container is built.
  template <bool kBuild, typename Member>
  bool container(Type type, char close, const char* eof, const char* expected, std::size_t depth,
                 Member member) {
    // The root is depth 0, so with the default of 128 the container at depth 127 fails, and 127
    // levels of nesting are allowed.
    if (depth + 1 >= max_depth_) return fail_peek("recursion limit exceeded");
    // Index of the container's node. It is kept as an index because children's pushes may move the
    // node array.
    std::size_t index = doc_.node_count;
    if constexpr (kBuild) push(type, p_);
    ++p_;
    // seen counts every member for comma handling; built counts only those left in the document
    // and becomes the container's size.
    std::uint32_t seen = 0;
    std::uint32_t built = 0;
    for (;;) {
      skip_ws();
      if (p_ == end_) return fail_peek(eof);
      if (*p_ == close) break;
      if (seen != 0) {
        if (*p_ != ',') return fail_peek(expected);
        ++p_;
        skip_ws();
        if (p_ == end_) return fail_peek("EOF while parsing a value");
        // A comma followed straight by the closing bracket is rejected at the bracket.
        if (*p_ == close) return fail_peek("trailing comma");
      }
      const int got = member();
      if (got < 0) return false;
      // member returns 0 for a member checked but left out, which keeps it out of size() while
      // seen still advances.
      built += static_cast<std::uint32_t>(got);
      ++seen;
    }
    ++p_;
    if constexpr (kBuild) {
      // Re-read by index after the children, since the reference from push may have been
      // invalidated by grow.
      Node& n = doc_.nodes[index];
      n.end = offset(p_);
      n.aux = built;
      // The index past the last descendant; DocumentData::next jumps here to skip the whole
      // container.
      n.payload.u = doc_.node_count;
    }
    return true;
  }

  // After a key: white space and the colon.
  bool colon() {
    skip_ws();
    if (p_ == end_) return fail_peek("EOF while parsing an object");
    if (*p_ != ':') return fail_peek("expected `:`");
    ++p_;
    return true;
  }

  // Looks up a key among the first 64 listed members through the bit set for its key_bit, then
  // scans the members past 64 one by one. Returns the first listed member with an equal key.
  static const KeptMember* kept_member(const Keep& keep, std::string_view key) {
    const auto same = [&](const KeptMember& member) {
      return member.key.size() == key.size() &&
             std::memcmp(member.key.data(), key.data(), key.size()) == 0;
    };
    // Each set bit names a listed member sharing this key_bit; clearing the lowest bit visits them
    // in list order.
    for (std::uint64_t candidates = keep.members_by_bit[Keep::key_bit(key)]; candidates != 0;
         candidates &= candidates - 1) {
      const KeptMember& member =
          keep.members[static_cast<std::size_t>(__builtin_ctzll(candidates))];
      if (same(member)) return &member;
    }
    // Only the first 64 members have bits, so the rest are compared directly.
    for (std::size_t i = 64; i < keep.members.size(); ++i) {
      if (same(keep.members[i])) return &keep.members[i];
    }
    return nullptr;
  }

  // Without kBuild, the object or list is checked and nothing of it built.
  template <bool kBuild>
  bool object(std::size_t depth, const Keep* keep) {
    // Without only_listed_members, every member is built and its value gets no Keep, so it is
    // built whole.
    const bool filter = keep != nullptr && keep->only_listed_members;
    return container<kBuild>(
        Type::Object, '}', "EOF while parsing an object", "expected `,` or `}`", depth, [&] {
          if (*p_ != '"') {
            fail_peek("key must be a string");
            return -1;
          }
          if constexpr (!kBuild) {
            if (!string<false>() || !colon()) return -1;
            return value<false>(depth + 1) ? 0 : -1;
          } else {
            // Marks taken before the key, so that a key that is not kept can be undone, along with
            // any decoded copy it wrote.
            const std::size_t key_index = doc_.node_count;
            const std::size_t strings_mark = strings_used_;
            if (!string() || !colon()) return -1;
            const Keep* inner = nullptr;
            if (filter) {
              const KeptMember* kept =
                  kept_member(*keep, doc_.string(static_cast<std::uint32_t>(key_index)));
              if (kept == nullptr) {
                // The key node and its decoded bytes are dropped. The value is still validated in
                // full, so errors are the same as when it is kept.
                doc_.node_count = key_index;
                strings_used_ = strings_mark;
                return value<false>(depth + 1) ? 0 : -1;
              }
              // A kept member with a null keep has its value built whole.
              inner = kept->keep;
            }
            // Kept members return 1, which counts them in the object's size.
            return value(depth + 1, inner) ? 1 : -1;
          }
        });
  }

  template <bool kBuild>
  bool array(std::size_t depth, const Keep* keep) {
    // Every element of an array is built; the Keep only narrows what is built inside each one.
    const Keep* inner = keep != nullptr ? keep->elements : nullptr;
    return container<kBuild>(Type::Array, ']', "EOF while parsing a list", "expected `,` or `]`",
                             depth, [&] {
                               // In the checking pass elements count 0, though no container node
                               // exists to receive the count.
                               if constexpr (!kBuild) return value<false>(depth + 1) ? 0 : -1;
                               return value(depth + 1, inner) ? 1 : -1;
                             });
  }

  // Shared with Document::parse. The parser appends nodes to it and leaves node_count as the
  // number built.
  DocumentData& doc_;
  // Bytes of DocumentData::strings in use by decoded strings of this parse.
  std::size_t strings_used_ = 0;
  const char* base_;
  const char* p_;
  const char* end_;
  std::size_t max_depth_;
  const Keep* root_keep_;
};

// serde's Debug rendering of a string, as its messages quote one.
std::string debug_quote(std::string_view s) {
  std::string out;
  detail::append_quoted(out, s, detail::QuoteForm::Debug, /*lossy=*/true);
  return out;
}

}  // namespace

// --- Document -------------------------------------------------------------

Document::Document() : data_(std::make_unique<DocumentData>()) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

// Reuses the document's buffers across calls; values from any earlier parse no longer refer to
// valid data after this call.
base::Result<Value> Document::parse(std::string_view text, const ParseOptions& options) {
  if (!data_) data_ = std::make_unique<DocumentData>();
  DocumentData& doc = *data_;
  // Cleared first, so a refused or failed text leaves no root and root() returns a null Value.
  doc.node_count = 0;
  doc.parsed = false;
  doc.text = text;
  // Node offsets are 32-bit, so texts this large are refused before any buffer grows.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
    return base::Error("JSON text too large");
  }
  // Decoded strings are never longer than their escaped source.
  if (doc.strings_capacity < text.size()) {
    // Grows at least to the text size and otherwise doubles, so texts that slowly get longer do
    // not reallocate each time.
    doc.strings_capacity = std::max(text.size(), doc.strings_capacity * 2);
    doc.strings.reset(new char[doc.strings_capacity]);
  }
  Parser parser(doc, text, options);
  // On failure the nodes are discarded and the stored index becomes a line and column.
  if (!parser.run()) {
    doc.node_count = 0;
    return error_at(text, parser.error_index, parser.error_message);
  }
  doc.parsed = true;
  // The root is always node 0, as the first value pushed.
  return Value(&doc, 0);
}

// A failed parse clears parsed, so the root is null until the next success.
Value Document::root() const {
  if (!data_ || !data_->parsed) return Value();
  return Value(data_.get(), 0);
}

// Before the first parse, or after a move leaves data_ empty, the text is empty.
std::string_view Document::text() const { return data_ ? data_->text : std::string_view{}; }

// --- Value ----------------------------------------------------------------

double Value::as_f64() const {
  // Integers are converted on request; floats return the stored double. For example, an Unsigned
  // 2^64 - 1 converts to 2^64 as a double.
  const Node& n = doc_->node(index_);
  switch (static_cast<NumberType>(n.sub)) {
    case NumberType::Unsigned:
      return static_cast<double>(n.payload.u);
    case NumberType::Signed:
      return static_cast<double>(n.payload.i);
    case NumberType::Float:
      break;
  }
  return n.payload.d;
}

std::string_view Value::source() const {
  // A default Value stands for null, so its source reads as that literal.
  if (!doc_) return "null";
  const Node& n = doc_->node(index_);
  return doc_->text.substr(n.begin, n.end - n.begin);
}

Position Value::position() const {
  // One past the first byte, so the column is that byte's 1-based column.
  return position_at(document_text(), doc_ ? begin_offset() + 1 : 0);
}

std::string_view Value::document_text() const { return doc_ ? doc_->text : std::string_view{}; }

std::optional<Value> Value::find(std::string_view key) const {
  if (!is_object()) return std::nullopt;
  for (Member m : members()) {
    if (m.key == key) return m.value();
  }
  return std::nullopt;
}

std::optional<Value> Value::at(std::size_t index) const {
  if (!is_array() || index >= size()) return std::nullopt;
  std::uint32_t i = index_ + 1;
  // The first element follows the container's node; each step of next skips one element with its
  // whole subtree.
  for (std::size_t k = 0; k < index; ++k) i = doc_->next(i);
  return Value(doc_, i);
}

std::string Value::describe() const {
  switch (type()) {
    case Type::Null:
      return "null";
    case Type::Bool:
      return as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::Number:
      switch (number_type()) {
        case NumberType::Unsigned:
          return fmt::format("integer `{}`", as_u64());
        case NumberType::Signed:
          return fmt::format("integer `{}`", as_i64());
        case NumberType::Float:
          return fmt::format("floating point `{}`", format_f64(as_f64()));
      }
      break;
    case Type::String:
      return "string " + debug_quote(as_string());
    case Type::Array:
      return "sequence";
    case Type::Object:
      return "map";
  }
  return "value";
}

base::Error Value::error(std::string_view message) const {
  Type t = type();
  // Scalars use the offset past their last byte, giving the column of that byte. Containers use
  // their begin offset, so the column counts the bytes before the bracket on its line.
  std::size_t index = (t == Type::Array || t == Type::Object) ? begin_offset() : end_offset();
  return error_at(document_text(), index, message);
}

base::Error Value::error_after(std::string_view message) const {
  return error_at(document_text(), end_offset(), message);
}

base::Error Value::error_at_start(std::string_view message) const {
  return error_at(document_text(), doc_ ? begin_offset() + 1 : 0, message);
}

base::Error Value::invalid_type(std::string_view expected) const {
  return error(fmt::format("invalid type: {}, expected {}", describe(), expected));
}

base::Error Value::invalid_value(std::string_view expected) const {
  return error(fmt::format("invalid value: {}, expected {}", describe(), expected));
}

// --- OwnedValue -----------------------------------------------------------

OwnedValue OwnedValue::from(Value value) {
  // Copies recursively, member by member and element by element, so the result no longer depends
  // on the document or its text.
  switch (value.type()) {
    case Type::Null:
      return OwnedValue();
    case Type::Bool:
      return OwnedValue(value.as_bool());
    case Type::Number:
      switch (value.number_type()) {
        case NumberType::Unsigned:
          return OwnedValue(value.as_u64());
        case NumberType::Signed:
          return OwnedValue(value.as_i64());
        case NumberType::Float:
          // Floats keep their source text, so -0, huge integers and exponent forms are written
          // back as they were read.
          return OwnedValue(OwnedValue::TextNumber{value.as_f64(), std::string(value.source())});
      }
      break;
    case Type::String:
      return OwnedValue(std::string(value.as_string()));
    case Type::Array: {
      Array items;
      items.reserve(value.size());
      for (Value element : value.elements()) items.push_back(from(element));
      return OwnedValue(std::move(items));
    }
    case Type::Object: {
      Object members;
      members.reserve(value.size());
      for (Member m : value.members()) members.emplace_back(std::string(m.key), from(m.value()));
      return OwnedValue(std::move(members));
    }
  }
  return OwnedValue();
}

Type OwnedValue::type() const {
  // Indexes follow the order of Storage: 2, 3 and 4 are the integer and double forms and 8 is
  // TextNumber; the default case is index 7, Object.
  switch (storage_.index()) {
    case 0:
      return Type::Null;
    case 1:
      return Type::Bool;
    case 2:
    case 3:
    case 4:
    case 8:
      return Type::Number;
    case 5:
      return Type::String;
    case 6:
      return Type::Array;
    // Only index 7, Object, is left for this case.
    default:
      return Type::Object;
  }
}

const OwnedValue* OwnedValue::find(std::string_view key) const {
  const Object* object = as_object();
  if (!object) return nullptr;
  for (const auto& [name, value] : *object) {
    if (name == key) return &value;
  }
  return nullptr;
}

void OwnedValue::sort_keys() {
  if (Array* items = as_array()) {
    for (OwnedValue& item : *items) item.sort_keys();
    return;
  }
  Object* members = as_object();
  if (!members) return;
  for (auto& member : *members) member.second.sort_keys();
  // Stable, so among repeated keys the last one ends up last and wins.
  std::stable_sort(members->begin(), members->end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // After sorting, equal keys are adjacent in text order, so a later repeat overwrites the earlier
  // value in the last kept entry.
  Object unique;
  unique.reserve(members->size());
  for (auto& member : *members) {
    if (!unique.empty() && unique.back().first == member.first) {
      // A repeated key keeps the first entry's position and takes the later value.
      unique.back().second = std::move(member.second);
    } else {
      unique.push_back(std::move(member));
    }
  }
  *members = std::move(unique);
}

OwnedValue* OwnedValue::find(std::string_view key) {
  // Shares the const lookup; the cast only drops the const this method's own call added.
  return const_cast<OwnedValue*>(static_cast<const OwnedValue*>(this)->find(key));
}

}  // namespace base::json
