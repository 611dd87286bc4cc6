#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tuning/document.hpp"
#include "tuning/fields.hpp"

namespace tuning {
namespace {

// A block per record that holds values, in the saved file's order; within a
// block the lines follow the table's template lines.
template <class R>
void append_block(std::string& out, std::string_view path, const R& builtin) {
  std::vector<std::pair<int, std::string>> lines;
  fields::for_each_field(builtin, [&](const fields::Field& field, const auto& member) {
    if constexpr (!fields::Record<std::decay_t<decltype(member)>>) {
      const std::string value =
          field.suggested.empty() ? format_inline_value(member) : std::string(field.suggested);
      lines.emplace_back(field.template_line, "# " + std::string(field.key) + " = " + value + "\n");
    }
  });
  if (!lines.empty()) {
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    out += "\n# [" + std::string(path) + "]\n";
    for (const auto& line : lines) out += line.second;
  }
  fields::for_each_field(builtin, [&](const fields::Field& field, const auto& member) {
    if constexpr (fields::Record<std::decay_t<decltype(member)>>) {
      append_block(
          out,
          path.empty() ? std::string(field.key) : std::string(path) + "." + std::string(field.key),
          member);
    }
  });
}

std::string build_commented_template() {
  std::string text =
      "# lumivale live tuning template\n"
      "#\n"
      "# Uncomment any value you want to override while the app is running.\n"
      "# Leaving every value commented keeps the built-in defaults active.\n"
      "# Save this file while the app is open to hot-reload changed values.\n";
  append_block(text, "", AppTuning{});
  return text;
}

}  // namespace

// Every key line is a comment, so a fresh file reads as an empty document and
// the built-in defaults stay in force. A few render lines suggest values that
// differ from the defaults; uncommenting them is how a user tries them out.
std::string_view commented_template() {
  static const std::string text = build_commented_template();
  return text;
}

}  // namespace tuning
