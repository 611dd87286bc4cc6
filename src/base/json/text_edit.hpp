#pragma once

// Editing a JSON text in place, for files a person writes and reads: array
// elements and object members are removed and appended, and every byte
// outside the edited spans stays as it was (layout, key order, number and
// string spellings, line ends, a final line break or its absence).
//
// The spans come from the strict reader: the editor works on a parsed
// Document, whose values know where they stand in the text. A removed
// element takes the comma that separated it and the white space that was its
// own; appended values are laid out like the text around them: its line
// ends, the indentation of their neighbours (or the text's own indentation
// step, two spaces when none shows), and on a single line the spacing the
// text uses after colons and commas. White space the user put inside an
// empty container stays right after its opening bracket when values are
// appended, and a container whose every child is removed keeps the white
// space that stood before its first child's line: an edit that takes out
// what it added gives the text back.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json/value.hpp"

namespace base::json {

// The last member named `key` of an object, with its index among the
// members: the one every reader of a file with a repeated key uses.
struct FoundMember {
  std::size_t index = 0;
  Value value;
};
std::optional<FoundMember> find_last_member(Value object, std::string_view key);

class TextEditor {
 public:
  // `root` is the root of a parsed Document; the document and its text must
  // outlive the editor.
  explicit TextEditor(Value root);

  // Removes the element (array) or member (object) at `index` of
  // `container`. Edits inside a removed value are dropped with it.
  void remove(Value container, std::size_t index);
  // Appends after the last element of an array that is not removed.
  void append(Value array, OwnedValue element);
  // Appends a member after the last member of an object that is not removed.
  void append(Value object, std::string key, OwnedValue value);

  // The text with every edit applied; fails only for new text that cannot be
  // written (a string that is not valid UTF-8).
  base::Result<std::string> text() const;

 private:
  struct Appended {
    std::optional<std::string> key;
    OwnedValue value;
  };
  struct ContainerEdit {
    std::vector<bool> removed;
    std::vector<Appended> appended;
  };
  // How the text lays out its values, read once from the text itself.
  struct Layout {
    std::string newline = "\n";
    std::string indent_step = "  ";
    std::string colon = ": ";
    std::string comma = " ";
    bool one_line = false;
  };

  ContainerEdit& edit_of(Value container);
  bool edited_within(std::size_t begin, std::size_t end) const;
  void render(Value value, std::string& out) const;
  void render_container(Value container, const ContainerEdit* edit, std::string& out) const;
  void render_new(const OwnedValue& value, const std::string& indent, bool multi_line,
                  std::string& out) const;
  std::string indent_of_line_at(std::size_t offset) const;

  Value root_;
  std::string_view text_;
  // Where each line of the text starts, in order: a line's indentation is
  // found without reading back through the line, however long it is.
  std::vector<std::size_t> line_starts_;
  Layout layout_;
  // Keyed by the offset of the container's opening bracket.
  std::map<std::size_t, ContainerEdit> edits_;
  mutable std::string error_;
};

}  // namespace base::json
