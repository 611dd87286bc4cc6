#include "base/json/writer.hpp"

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
  std::string digits;
  while (i < scientific.size() && scientific[i] != 'e') {
    if (scientific[i] != '.') digits.push_back(scientific[i]);
    ++i;
  }
  int exponent = 0;
  std::from_chars(scientific.data() + i + 1 + (scientific[i + 1] == '+' ? 1 : 0),
                  scientific.data() + scientific.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;
  const int k = kk - length;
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

// Escapes `text` into `out`. Invalid UTF-8 fails, or with `lossy` becomes
// U+FFFD byte by byte.
bool append_quoted(std::string& out, std::string_view text, bool lossy = false) {
  out.push_back('"');
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  while (p < end) {
    auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      std::size_t len = detail::utf8_sequence(p, end);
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
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
    ++p;
    run = p;
  }
  out.append(run, static_cast<std::size_t>(p - run));
  out.push_back('"');
  return true;
}

}  // namespace

std::string format_f64(double d) { return format_float(d, 16, -5); }
std::string format_f32(float f) { return format_float(f, 13, -6); }

std::string quote(std::string_view text) {
  std::string out;
  append_quoted(out, text, /*lossy=*/true);
  return out;
}

// --- Writer ---------------------------------------------------------------

Writer::Writer(Style style) : style_(style) {}

void Writer::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
}

void Writer::before_value() {
  if (stack_.empty()) {
    if (done_) fail("more than one JSON value");
    return;
  }
  Level& top = stack_.back();
  if (top.object) {
    if (!after_key_) fail("object member without a key");
    after_key_ = false;
    return;
  }
  if (top.count != 0) out_.push_back(',');
  if (style_ == Style::Pretty) {
    out_.push_back('\n');
    out_.append(stack_.size() * 2, ' ');
  }
  ++top.count;
}

Writer& Writer::key(std::string_view name) {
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
  if (!append_quoted(out_, text)) {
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
  if (count != 0 && style_ == Style::Pretty) {
    out_.push_back('\n');
    out_.append(stack_.size() * 2, ' ');
  }
  out_.push_back(bracket);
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
  std::size_t before_string = out_.size();
  if (!append_quoted(out_, native)) {
    out_.resize(before_string);
    out_ += "null";
    fail("path contains invalid UTF-8 characters");
  }
  if (stack_.empty()) done_ = true;
  return *this;
}

Writer& Writer::value(std::uint64_t n) {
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

Writer& Writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
  if (stack_.empty()) done_ = true;
  return *this;
}

base::Result<std::string> Writer::finish() && {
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
        } else {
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
