#include "tuning/document.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "base/text.hpp"
#include "tuning/fields.hpp"

namespace tuning {
namespace {

using base::text::trim_end;
using base::text::trim_start;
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
void write_scalar(std::string& out, std::string_view name, const T& value) {
  out += name;
  out += " = ";
  if constexpr (std::is_same_v<T, Accent>) {
    out += "[\n";
    for (float channel : value) {
      out += "    ";
      out += format_float(channel);
      out += ",\n";
    }
    out += "]";
  } else {
    // Each number at its own width: a 32-bit value as the shortest text
    // that reads back to it.
    out += format_inline_value(value);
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

// One value line of the saved file: its table, its key and its text.
struct ValueLine {
  std::string table;
  std::string key;
  std::string line;  // "key = value"
  bool written = false;
};

template <class R>
void collect_value_lines(std::vector<ValueLine>& out, const std::string& path, const R& record) {
  for_each_field(record, [&](std::string_view name, const auto& member) {
    using T = std::decay_t<decltype(member)>;
    if constexpr (is_record<T>) {
      collect_value_lines(out, child_key(path, name), member);
    } else {
      out.push_back({path, std::string(name),
                     std::string(name) + " = " + format_inline_value(member), false});
    }
  });
}

bool is_bare_key(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// A table header: "[a.b]" and any comment after it.
struct Header {
  std::string_view path;  // "a.b"
  std::string_view note;  // "# …", or empty
};

// "[a.b]" → its path and note; none for anything else (an array of tables
// included).
std::optional<Header> table_header(std::string_view text) {
  text = trim_end(text);
  if (text.size() < 3 || text.front() != '[' || text[1] == '[') return std::nullopt;
  const std::size_t close = text.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view note = trim_start(text.substr(close + 1));
  if (!note.empty() && note.front() != '#') return std::nullopt;
  const std::string_view path = text.substr(1, close - 1);
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t dot = std::min(path.find('.', start), path.size());
    if (!is_bare_key(path.substr(start, dot - start))) return std::nullopt;
    start = dot + 1;
  }
  return Header{path, note};
}

// "key = …" → key and what follows the sign.
std::optional<std::pair<std::string_view, std::string_view>> key_value(std::string_view text) {
  const std::size_t sign = text.find('=');
  if (sign == std::string_view::npos) return std::nullopt;
  const std::string_view key = trim_end(text.substr(0, sign));
  if (!is_bare_key(key)) return std::nullopt;
  return std::pair{key, trim_start(text.substr(sign + 1))};
}

// Whether `text` reads back as exactly `tuning` (NaNs alike).
bool reads_back_as(std::string_view text, const AppTuning& tuning) {
  auto back = read_tuning_document(text);
  return back.ok() && write_tuning_document(*back) == write_tuning_document(tuning);
}

// A line of the text the values are written into, read for what it holds.
struct TextLine {
  std::string_view text;
  bool commented = false;  // a header or a value behind "#"
  std::optional<Header> header;
  std::optional<std::pair<std::string_view, std::string_view>> entry;  // key, what follows "="
  bool continues_value = false;  // a later line of a value written across lines
  // Where the line stands once the text is saved.
  std::string table;
  bool uncommented_header = false;  // a commented header that becomes the table's own
  bool under_kept_comment = false;  // below a commented header that stays a comment
};

std::vector<TextLine> read_lines(std::string_view existing) {
  std::vector<TextLine> lines;
  bool in_array = false;
  std::size_t start = 0;
  while (start < existing.size()) {
    std::size_t end = existing.find('\n', start);
    if (end == std::string_view::npos) end = existing.size();
    TextLine line;
    line.text = existing.substr(start, end - start);
    start = end + 1;
    if (in_array) {
      // A value across lines continues until its closing bracket.
      line.continues_value = true;
      if (line.text.find(']') != std::string_view::npos) in_array = false;
      lines.push_back(std::move(line));
      continue;
    }
    std::string_view body = trim_start(line.text);
    line.commented = !body.empty() && body.front() == '#';
    if (line.commented) body = trim_start(body.substr(1));
    line.header = table_header(body);
    if (!line.header) line.entry = key_value(body);
    if (line.entry && !line.commented) {
      const std::string_view rest = line.entry->second;
      in_array = !rest.empty() && rest.front() == '[' && rest.find(']') == std::string_view::npos;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The values written into `existing` in place; see update_tuning_document.
std::string merge_values(std::string_view existing, const AppTuning& tuning) {
  std::vector<ValueLine> values;
  collect_value_lines(values, "", tuning);
  auto find = [&](std::string_view table, std::string_view key) -> ValueLine* {
    for (ValueLine& value : values) {
      if (value.table == table && value.key == key) return &value;
    }
    return nullptr;
  };
  auto known_table = [&](std::string_view table) {
    return std::any_of(values.begin(), values.end(),
                       [&](const ValueLine& value) { return value.table == table; });
  };

  std::vector<TextLine> text = read_lines(existing);

  // What the user made active wins over the template's comments: a commented
  // header becomes a table only where the table has no header of its own (and
  // only once), and a commented value takes the value only where no active
  // line holds it. Values commented under a header that stays a comment stay
  // comments too: taken, they would land in the table above.
  std::vector<std::string_view> tables_with_header;
  for (const TextLine& line : text) {
    if (line.header && !line.commented) tables_with_header.push_back(line.header->path);
  }
  auto has_header = [&](std::string_view table) {
    return std::find(tables_with_header.begin(), tables_with_header.end(), table) !=
           tables_with_header.end();
  };
  std::string table;
  bool under_kept_comment = false;
  for (TextLine& line : text) {
    if (line.header) {
      const std::string_view path = line.header->path;
      if (!line.commented) {
        table = std::string(path);
        under_kept_comment = false;
      } else if (known_table(path)) {
        if (has_header(path)) {
          under_kept_comment = true;
        } else {
          line.uncommented_header = true;
          tables_with_header.push_back(path);
          table = std::string(path);
          under_kept_comment = false;
        }
      }
    }
    line.table = table;
    line.under_kept_comment = under_kept_comment;
  }
  std::vector<const ValueLine*> set_in_text;
  for (const TextLine& line : text) {
    if (!line.entry || line.commented || line.continues_value) continue;
    if (const ValueLine* value = find(line.table, line.entry->first)) set_in_text.push_back(value);
  }
  auto is_set_in_text = [&](const ValueLine* value) {
    return std::find(set_in_text.begin(), set_in_text.end(), value) != set_in_text.end();
  };

  std::vector<std::string> lines;
  // Where each known table's block ends in `lines`, for values it lacks.
  std::vector<std::pair<std::string, std::size_t>> block_ends;
  bool replaced_array = false;
  for (const TextLine& line : text) {
    if (line.continues_value) {
      // The rest of a value written across lines, replaced above.
      if (!replaced_array) lines.emplace_back(line.text);
      continue;
    }
    replaced_array = false;
    if (line.header && (!line.commented || line.uncommented_header) &&
        known_table(line.header->path)) {
      if (line.commented) {
        std::string header = "[" + std::string(line.header->path) + "]";
        if (!line.header->note.empty()) header += " " + std::string(line.header->note);
        lines.push_back(std::move(header));
      } else {
        lines.emplace_back(line.text);
      }
      block_ends.emplace_back(line.table, lines.size());
      continue;
    }
    if (line.entry) {
      ValueLine* value = find(line.table, line.entry->first);
      const bool takes_value =
          value != nullptr && !value->written &&
          (!line.commented || (!line.under_kept_comment && !is_set_in_text(value)));
      if (takes_value) {
        std::string replaced = value->line;
        if (!line.commented) {
          const std::string_view rest = line.entry->second;
          replaced_array = !rest.empty() && rest.front() == '[';
          // A comment after the value stays.
          const std::size_t note = rest.find('#');
          if (note != std::string_view::npos) replaced += " " + std::string(rest.substr(note));
        }
        value->written = true;
        lines.push_back(std::move(replaced));
        for (auto& [name, at] : block_ends) {
          if (name == line.table) at = lines.size();
        }
        continue;
      }
    }
    lines.emplace_back(line.text);
  }

  // Values the text lacks go to the end of their table's block, or into a
  // table of their own at the end.
  for (auto it = block_ends.rbegin(); it != block_ends.rend(); ++it) {
    std::vector<std::string> missing;
    for (ValueLine& value : values) {
      if (value.table == it->first && !value.written) {
        missing.push_back(value.line);
        value.written = true;
      }
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(it->second), missing.begin(),
                 missing.end());
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  std::string open_table;
  for (const ValueLine& value : values) {
    if (value.written) continue;
    if (value.table != open_table) {
      out += "\n[" + value.table + "]\n";
      open_table = value.table;
    }
    out += value.line + "\n";
  }
  return out;
}

}  // namespace

std::string update_tuning_document(std::string_view existing, const AppTuning& tuning) {
  std::string merged = merge_values(existing, tuning);
  if (reads_back_as(merged, tuning)) return merged;
  // A text the values cannot be written into (a fault of its own, keys
  // written another way): the template's, else the plain document.
  merged = merge_values(commented_template(), tuning);
  if (reads_back_as(merged, tuning)) return merged;
  return write_tuning_document(tuning);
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

std::string format_inline_value(bool value) { return value ? "true" : "false"; }

std::string format_inline_value(float value) { return format_float(value); }

std::string format_inline_value(double value) { return format_float(value); }

std::string format_inline_value(const Accent& value) {
  std::string text = "[";
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i > 0) text += ", ";
    text += format_float(value[i]);
  }
  return text + "]";
}

}  // namespace tuning
