#pragma once

// The texts of JSON scalars, shared by the writer and by the reader's
// messages: numbers in their shortest round-trip form and strings quoted.

#include <cstdint>
#include <string>
#include <string_view>

namespace base::json {

// Shortest round-trip texts, in serde_json's (ryu's) layout; "null" for a
// non-finite value.
std::string format_f64(double d);
std::string format_f32(float f);

// A string as a JSON string literal with quotes (serde_json's escapes:
// \" \\ \b \f \n \r \t and \u00xx for other control characters).
std::string quote(std::string_view text);

namespace detail {

enum class QuoteForm : std::uint8_t {
  // A JSON string literal.
  Json,
  // How serde's messages show a string (its Debug form): \" \\ \n \r \t \0,
  // and \u{..} for other control characters and DEL.
  Debug,
};

// Appends `text` quoted in `form` to `out`. Invalid UTF-8 fails, or with
// `lossy` becomes U+FFFD byte by byte.
bool append_quoted(std::string& out, std::string_view text, QuoteForm form, bool lossy);

}  // namespace detail

}  // namespace base::json
