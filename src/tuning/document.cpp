#include "tuning/document.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "tuning/fields.hpp"

namespace tuning {
namespace {

using fields::for_each_field;
using fields::Record;

std::string place(const toml::node& node) {
  const toml::source_position begin = node.source().begin;
  if (!begin) return {};
  return fmt::format(" at line {}, column {}", begin.line, begin.column);
}

std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return fmt::format("string \"{}\"", node.as_string()->get());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point:
      return fmt::format("floating point `{}`", format_float(node.as_floating_point()->get()));
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::array:
      return "array";
    case toml::node_type::table:
      return "table";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      return "date-time";
    default:
      return "value";
  }
}

std::string child_key(std::string_view parent, std::string_view name) {
  if (parent.empty()) return std::string(name);
  return fmt::format("{}.{}", parent, name);
}

std::string element_key(std::string_view parent, std::size_t index) {
  return fmt::format("{}[{}]", parent, index);
}

base::Error wrong_type(const toml::node& node, std::string_view key, std::string_view expected) {
  return base::Error(fmt::format("invalid type: {}, expected {} for key `{}`{}", describe(node),
                                 expected, key, place(node)));
}

template <class T>
constexpr bool is_record = Record<T>;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  template <class R>
  base::Status read_record(const toml::node& node, std::string_view key, R& out) {
    out = R{};
    if (const toml::table* table = node.as_table()) {
      // Entries in document order, so that the first fault reported is the first one written.
      std::vector<std::pair<std::string_view, const toml::node*>> entries;
      for (auto&& [name, value] : *table) entries.emplace_back(name.str(), &value);
      std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const toml::source_position pa = a.second->source().begin;
        const toml::source_position pb = b.second->source().begin;
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
      });
      for (const auto& entry : entries) {
        // Plain names, not a structured binding: clang 14 cannot capture those
        // in a lambda.
        const std::string_view name = entry.first;
        const toml::node& value = *entry.second;
        base::Status status;
        for_each_field(out, [&](std::string_view field, auto& member) {
          if (field == name) status = read_field(value, child_key(key, field), member);
        });
        if (!status.ok()) return status;
      }
      return base::ok();
    }
    if (const toml::array* array = node.as_array()) {
      base::Status status;
      std::size_t index = 0;
      for_each_field(out, [&](std::string_view, auto& member) {
        if (status.ok() && index < array->size()) {
          status = read_field(*array->get(index), element_key(key, index), member);
        }
        ++index;
      });
      return status;
    }
    if (node.is_date() || node.is_time() || node.is_date_time()) return base::ok();
    return wrong_type(node, key, fmt::format("struct {}", fields::type_name<R>));
  }

 private:
  template <class T>
  base::Status read_field(const toml::node& node, const std::string& key, T& out) {
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
      auto number = read_number<T>(node, key);
      if (!number.ok()) return std::move(number).error();
      out = *number;
      return base::ok();
    } else if constexpr (std::is_same_v<T, bool>) {
      const toml::value<bool>* flag = node.as_boolean();
      if (flag == nullptr) return wrong_type(node, key, "a boolean");
      out = flag->get();
      return base::ok();
    } else if constexpr (std::is_same_v<T, Accent>) {
      const toml::array* array = node.as_array();
      if (array == nullptr) return wrong_type(node, key, "an array of four numbers");
      if (array->size() < out.size()) {
        return base::Error(
            fmt::format("invalid length {}, expected an array of four numbers for key `{}`{}",
                        array->size(), key, place(node)));
      }
      for (std::size_t i = 0; i < out.size(); ++i) {
        auto channel = read_number<float>(*array->get(i), element_key(key, i));
        if (!channel.ok()) return std::move(channel).error();
        out[i] = *channel;
      }
      return base::ok();
    } else {
      static_assert(is_record<T>);
      return read_record(node, key, out);
    }
  }

  // Integers convert once, straight to the field's width; floats keep their
  // sign through the narrowing, a NaN's included; no range applies.
  template <class F>
  base::Result<F> read_number(const toml::node& node, const std::string& key) {
    if (const toml::value<std::int64_t>* integer = node.as_integer()) {
      return static_cast<F>(integer->get());
    }
    if (const toml::value<double>* number = node.as_floating_point()) {
      double value = number->get();
      if (std::isnan(value)) value = std::copysign(value, written_negative(node) ? -1.0 : 1.0);
      return static_cast<F>(value);
    }
    return wrong_type(node, key, std::is_same_v<F, float> ? "a 32-bit float" : "a 64-bit float");
  }

  // The TOML reader drops the sign of "-nan"; the text still has it.
  bool written_negative(const toml::node& node) const {
    const toml::source_position begin = node.source().begin;
    if (!begin) return false;
    std::size_t offset = 0;
    for (toml::source_index line = 1; line < begin.line; ++line) {
      offset = text_.find('\n', offset);
      if (offset == std::string_view::npos) return false;
      ++offset;
    }
    // Columns count code points.
    for (toml::source_index column = 1; column < begin.column && offset < text_.size(); ++column) {
      ++offset;
      while (offset < text_.size() && (static_cast<unsigned char>(text_[offset]) & 0xC0) == 0x80) {
        ++offset;
      }
    }
    return offset < text_.size() && text_[offset] == '-';
  }

  std::string_view text_;
};

template <class T>
void write_number(std::string& out, T value) {
  out += format_float(value);
}

template <class T>
void write_scalar(std::string& out, std::string_view name, const T& value) {
  out += name;
  out += " = ";
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, Accent>) {
    out += "[\n";
    for (float channel : value) {
      out += "    ";
      write_number(out, channel);
      out += ",\n";
    }
    out += "]";
  } else {
    // Each number at its own width: a 32-bit value as the shortest text
    // that reads back to it.
    write_number(out, value);
  }
  out += '\n';
}

template <class R>
void write_table(std::string& out, std::string_view path, const R& record) {
  bool has_values = false;
  for_each_field(record, [&](std::string_view, const auto& member) {
    has_values = has_values || !is_record<std::decay_t<decltype(member)>>;
  });
  if (has_values) {
    if (!out.empty()) out += '\n';
    out += fmt::format("[{}]\n", path);
    for_each_field(record, [&](std::string_view name, const auto& member) {
      if constexpr (!is_record<std::decay_t<decltype(member)>>) write_scalar(out, name, member);
    });
  }
  for_each_field(record, [&](std::string_view name, const auto& member) {
    if constexpr (is_record<std::decay_t<decltype(member)>>) {
      write_table(out, child_key(path, name), member);
    }
  });
}

}  // namespace

base::Result<AppTuning> read_tuning_document(std::string_view text) {
  try {
    toml::table document = toml::parse(text);
    AppTuning tuning;
    Reader reader(text);
    TRY_STATUS(reader.read_record(document, "", tuning));
    return tuning;
  } catch (const toml::parse_error& error) {
    const toml::source_position begin = error.source().begin;
    if (!begin) return base::Error(std::string(error.description()));
    return base::Error(
        fmt::format("{} at line {}, column {}", error.description(), begin.line, begin.column));
  } catch (const std::exception& error) {
    return base::Error(error.what());
  }
}

std::string write_tuning_document(const AppTuning& tuning) {
  std::string out;
  write_table(out, "", tuning);
  return out;
}

namespace {

template <class T>
std::string format_shortest(T value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The longest plain form of a double (a subnormal) is about 330 characters.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // The TOML reader takes at most 128 characters per number; far from 1 the
  // exponent form keeps the value exact within that.
  constexpr std::size_t longest_plain = 100;
  if (ec != std::errc() || text.size() > longest_plain) {
    auto [sci_end, sci_ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)sci_ec;
    return std::string(buffer, sci_end);
  }
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string format_float(double value) { return format_shortest(value); }

std::string format_float(float value) { return format_shortest(value); }

}  // namespace tuning
