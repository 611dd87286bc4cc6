#pragma once

// The tuning file's text: reading a TOML document into an AppTuning, writing
// one back out, and the commented template a new file starts from.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "tuning/tuning.hpp"

namespace tuning {

// Parses `text` as TOML and reads an AppTuning from its root table. Reading is
// lenient: any subset of keys gives a complete record (a key missing from a
// present table takes its record type's own default, a missing table the
// enclosing record's default) and keys that name no field are skipped. A value
// of the wrong kind, malformed TOML or a key defined twice fails the whole read
// with a message naming the key and its line and column.
base::Result<AppTuning> read_tuning_document(std::string_view text);

// Every record as a table named by its path from the root, keys in member
// order, accents across several lines; no comments.
std::string write_tuning_document(const AppTuning& tuning);

// `existing` (the tuning file's text) with the values of `tuning` written in
// place: a value line, commented out or not, takes the value and loses its
// "#"; so does a table header. An active line wins over a commented one for
// the same value or table, which then stays a comment, as do the values
// commented under it. Comments and other lines stay as they are, and values
// the text lacks go to the end of their table. A text that would not
// read back as `tuning` that way gives way to the commented template, and
// that to write_tuning_document.
std::string update_tuning_document(std::string_view existing, const AppTuning& tuning);

// A number as the saved file writes it: the shortest decimal that reads back as
// the same double, in plain notation with ".0" on whole values; nan, inf, -inf.
// Values whose plain form would be too long for the reader use an exponent.
std::string format_float(double value);
// The same for a 32-bit value: the shortest decimal that reads back as the
// same float (0.85f is "0.85", not its widened "0.8500000238418579").
std::string format_float(float value);

// A value as a line of the tuning file writes it after "key = ": true or
// false, a number by format_float, an accent as "[r, g, b, a]".
std::string format_inline_value(bool value);
std::string format_inline_value(float value);
std::string format_inline_value(double value);
std::string format_inline_value(const Accent& value);

// The text a new tuning file receives: every key commented out.
std::string_view commented_template();

}  // namespace tuning
