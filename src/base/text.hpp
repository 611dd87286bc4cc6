#pragma once

// Text rules shared by every module: Unicode White_Space trimming and
// splitting, counting and cutting by characters (Unicode scalar values), ASCII
// lower-casing, UTF-8 validation and lossy decoding.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base::text {

// The Unicode White_Space property (the 25 code points of Unicode 15).
bool is_white_space(char32_t code_point);

// Trimming at Unicode White_Space. Input that is not valid UTF-8 is trimmed
// only of ASCII white space at its ends.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// Pieces between runs of Unicode White_Space; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);

// Characters (Unicode scalar values) in valid UTF-8 text.
std::size_t char_count(std::string_view text);
// The first `count` characters of valid UTF-8 text (all of it when shorter).
std::string_view take_chars(std::string_view text, std::size_t count);

// Lower-cases A-Z only; every other byte is unchanged.
std::string to_ascii_lower(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

bool is_valid_utf8(std::string_view bytes);
// Decodes UTF-8, replacing each maximal invalid sequence by U+FFFD (the
// WHATWG and Rust from_utf8_lossy rule).
std::string decode_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 encoding of a scalar value.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace base::text
