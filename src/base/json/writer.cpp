/*
 * Builds JSON text into one string as calls arrive, checking the structure along the way. A stack
 * of Level records tracks each open object or array and how many entries it holds. From that
 * stack, before_value and key place the commas, newlines and indentation. after_key_ requires a
 * key before each object value, and done_ marks that a complete top-level value exists. Misuse or
 * bad UTF-8 records an error but writing goes on, so finish is where callers learn whether the
 * text is usable.
 */
#include "base/json/writer.hpp"

#include <charconv>

#include "base/json/format.hpp"

namespace base::json {

// --- Writer ---------------------------------------------------------------

Writer::Writer(Style style) : style_(style) {}

void Writer::fail(std::string message) {
  // Later failures leave the message unchanged, so finish reports the earliest one.
  if (error_.empty()) error_ = std::move(message);
}

void Writer::before_value() {
  // At top level there is no separator to write; a second value after a finished one is an error.
  if (stack_.empty()) {
    if (done_) fail("more than one JSON value");
    return;
  }
  Level& top = stack_.back();
  // Inside an object, key has already written the comma and indentation, so the value only
  // consumes the pending key.
  if (top.object) {
    if (!after_key_) fail("object member without a key");
    after_key_ = false;
    return;
  }
  // Array elements get a comma before all but the first, then in Pretty style a newline and two
  // spaces per open level, e.g. an element of an array nested in an object gets four spaces.
  if (top.count != 0) out_.push_back(',');
  if (style_ == Style::Pretty) {
    out_.push_back('\n');
    out_.append(stack_.size() * 2, ' ');
  }
  ++top.count;
}

Writer& Writer::key(std::string_view name) {
  // Refused at top level, inside an array, or right after another key whose value has not come
  // yet.
  if (stack_.empty() || !stack_.back().object || after_key_) {
    fail("key outside an object");
    return *this;
  }
  Level& top = stack_.back();
  if (top.count != 0) out_.push_back(',');
  if (style_ == Style::Pretty) {
    out_.push_back('\n');
    out_.append(stack_.size() * 2, ' ');
  }
  ++top.count;
  write_string(name);
  if (style_ == Style::Pretty) {
    out_ += ": ";
  } else {
    out_.push_back(':');
  }
  after_key_ = true;
  return *this;
}

void Writer::write_string(std::string_view text) {
  if (!detail::append_quoted(out_, text, detail::QuoteForm::Json, /*lossy=*/false)) {
    fail("string contains invalid UTF-8 characters");
  }
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back(Level{true, 0});
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back(Level{false, 0});
  return *this;
}

Writer& Writer::end_object() {
  // A pending key that is still waiting for its value also counts as unbalanced.
  if (stack_.empty() || !stack_.back().object || after_key_) {
    fail("unbalanced JSON structure");
    return *this;
  }
  return close_level('}');
}

Writer& Writer::end_array() {
  if (stack_.empty() || stack_.back().object) {
    fail("unbalanced JSON structure");
    return *this;
  }
  return close_level(']');
}

Writer& Writer::close_level(char bracket) {
  std::size_t count = stack_.back().count;
  stack_.pop_back();
  // An empty container stays on one line as {} or []. Otherwise the closing bracket goes on its
  // own line, indented to the depth after the pop, so the outermost bracket closes at column zero.
  if (count != 0 && style_ == Style::Pretty) {
    out_.push_back('\n');
    out_.append(stack_.size() * 2, ' ');
  }
  out_.push_back(bracket);
  // Closing the outermost container completes the top-level value.
  if (stack_.empty()) done_ = true;
  return *this;
}

Writer& Writer::null() { return raw("null"); }

Writer& Writer::value(bool b) { return raw(b ? "true" : "false"); }

Writer& Writer::value(std::string_view text) {
  before_value();
  write_string(text);
  if (stack_.empty()) done_ = true;
  return *this;
}

Writer& Writer::value(const std::filesystem::path& path) {
  const std::string& native = path.native();
  before_value();
  // On invalid UTF-8 the partly written string is cut back off and null put in its place, so the
  // text stays well-formed while the error is recorded.
  std::size_t before_string = out_.size();
  if (!detail::append_quoted(out_, native, detail::QuoteForm::Json, /*lossy=*/false)) {
    out_.resize(before_string);
    out_ += "null";
    fail("path contains invalid UTF-8 characters");
  }
  if (stack_.empty()) done_ = true;
  return *this;
}

Writer& Writer::value(std::uint64_t n) {
  // 24 bytes hold any 64-bit integer: at most 20 digits, or a minus sign and 19 digits.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return raw(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

Writer& Writer::value(std::int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return raw(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

Writer& Writer::value(double d) { return raw(format_f64(d)); }
Writer& Writer::value(float f) { return raw(format_f32(f)); }

// Nothing is checked here; the bookkeeping counts json_text as exactly one value, whatever it
// contains.
Writer& Writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
  if (stack_.empty()) done_ = true;
  return *this;
}

base::Result<std::string> Writer::finish() && {
  // Checks run in order: a recorded error, then still-open containers, then no value at all (e.g.
  // a writer given no calls reports JSON value missing).
  if (!error_.empty()) return base::Error(error_);
  if (!stack_.empty()) return base::Error("unbalanced JSON structure");
  if (!done_) return base::Error("JSON value missing");
  return std::move(out_);
}

void to_json(Writer& w, const OwnedValue& v) {
  std::visit(
      [&](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::nullptr_t>) {
          w.null();
        } else if constexpr (std::is_same_v<X, OwnedValue::Array>) {
          w.begin_array();
          for (const OwnedValue& item : x) to_json(w, item);
          w.end_array();
        } else if constexpr (std::is_same_v<X, OwnedValue::Object>) {
          w.begin_object();
          for (const auto& [name, item] : x) {
            w.key(name);
            to_json(w, item);
          }
          w.end_object();
        } else if constexpr (std::is_same_v<X, OwnedValue::TextNumber>) {
          // A TextNumber is written verbatim, keeping its original digits exactly.
          w.raw(x.text);
        } else {
          // Remaining alternatives go through the matching value overload.
          w.value(x);
        }
      },
      v.storage());
}

void to_json(Writer& w, Value v) {
  switch (v.type()) {
    case Type::Null:
      w.null();
      break;
    case Type::Bool:
      w.value(v.as_bool());
      break;
    case Type::Number:
      // Unsigned and signed numbers are written as integers; only Float goes through the double
      // formatter.
      switch (v.number_type()) {
        case NumberType::Unsigned:
          w.value(v.as_u64());
          break;
        case NumberType::Signed:
          w.value(v.as_i64());
          break;
        case NumberType::Float:
          w.value(v.as_f64());
          break;
      }
      break;
    case Type::String:
      w.value(v.as_string());
      break;
    case Type::Array:
      w.begin_array();
      for (Value element : v.elements()) to_json(w, element);
      w.end_array();
      break;
    case Type::Object:
      w.begin_object();
      for (Member m : v.members()) {
        w.key(m.key);
        to_json(w, m.value());
      }
      w.end_object();
      break;
  }
}

}  // namespace base::json
