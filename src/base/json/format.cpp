/*
 * Produces the JSON text of numbers and strings. A float goes through std::to_chars' shortest
 * scientific form, which layout_shortest rearranges into decimal or exponent notation by its
 * decimal exponent. A string is copied in runs of bytes that need no escape, with escapes and
 * U+FFFD replacements spliced between the runs.
 */
#include "base/json/format.hpp"

#include <charconv>
#include <cmath>

#include "base/json/utf8.hpp"

namespace base::json {

namespace {

// Lays out the shortest digits of a finite, non-zero number the way ryu's
// pretty printer (and so serde_json) does. `scientific` is std::to_chars'
// shortest scientific form ("-1.2345e+02"); decimal notation is used while the
// decimal exponent kk (10^(kk-1) <= |v| < 10^kk) lies in (min_kk, max_kk].
std::string layout_shortest(std::string_view scientific, int max_kk, int min_kk) {
  std::string out;
  std::size_t i = 0;
  if (scientific[i] == '-') {
    out.push_back('-');
    ++i;
  }
  // Collects the mantissa digits without the point: "-1.2345e+02" gives 12345, and the exponent
  // read below is 2.
  std::string digits;
  while (i < scientific.size() && scientific[i] != 'e') {
    if (scientific[i] != '.') digits.push_back(scientific[i]);
    ++i;
  }
  int exponent = 0;
  // std::from_chars rejects a leading '+', so it is stepped over.
  std::from_chars(scientific.data() + i + 1 + (scientific[i + 1] == '+' ? 1 : 0),
                  scientific.data() + scientific.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int length = static_cast<int>(digits.size());
  // kk counts the digits before the decimal point: 123.45 has exponent 2, so kk is 3 and k = 3 - 5
  // = -2.
  const int kk = exponent + 1;
  const int k = kk - length;
  // Whole numbers: 1.5e3 has digits 15, kk 4 and k 2, giving "1500.0".
  if (0 <= k && kk <= max_kk) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= max_kk) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (min_kk < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

template <class F>
std::string format_float(F value, int max_kk, int min_kk) {
  if (!std::isfinite(value)) return "null";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return layout_shortest(std::string_view(buf, static_cast<std::size_t>(result.ptr - buf)), max_kk,
                         min_kk);
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

namespace detail {

bool append_quoted(std::string& out, std::string_view text, QuoteForm form, bool lossy) {
  out.push_back('"');
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  while (p < end) {
    auto c = static_cast<unsigned char>(*p);
    // Printable ASCII other than quote and backslash stays in the pending run and is copied later
    // in one append.
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x7F) {
      ++p;
      continue;
    }
    // DEL is left raw in JSON but escaped in the Debug form.
    if (c == 0x7F && form == QuoteForm::Json) {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      std::size_t len = detail::utf8_sequence(p, end);
      // Each invalid byte gets its own U+FFFD. Without lossy, the call returns false with `out`
      // partly written.
      if (len == 0) {
        if (!lossy) return false;
        out.append(run, static_cast<std::size_t>(p - run));
        out += "\xEF\xBF\xBD";
        ++p;
        run = p;
        continue;
      }
      p += len;
      continue;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
      case '\f':
        if (form == QuoteForm::Json) {
          out += c == '\b' ? "\\b" : "\\f";
          break;
        }
        [[fallthrough]];
      default:
        if (form == QuoteForm::Json) {
          const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.append(escape, 6);
        } else if (c == 0) {
          out += "\\0";
        } else {
          // The Debug form of serde's messages: \u{7f}, without leading zeros.
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out.push_back('}');
        }
    }
    ++p;
    run = p;
  }
  out.append(run, static_cast<std::size_t>(p - run));
  out.push_back('"');
  return true;
}

}  // namespace detail

// Doubles stay in decimal notation from 1e-5 up to below 1e16, and floats from 1e-6 up to below
// 1e13.
std::string format_f64(double d) { return format_float(d, 16, -5); }
std::string format_f32(float f) { return format_float(f, 13, -6); }

std::string quote(std::string_view text) {
  std::string out;
  // Lossy, so invalid UTF-8 never fails and the returned flag can be ignored.
  detail::append_quoted(out, text, detail::QuoteForm::Json, /*lossy=*/true);
  return out;
}

}  // namespace base::json
