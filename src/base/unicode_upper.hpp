#pragma once

// The full Unicode upper case of one character, special casings included:
// one character may become up to three ("ß" gives "SS", "ŉ" gives "ʼN").
// C's towupper knows only the one-to-one mappings.

#include <string>

namespace base::text {

// Appends the UTF-8 upper case of `code_point` (the character itself when it
// has none).
void append_upper_case(std::string& out, char32_t code_point);

}  // namespace base::text
