#include "base/json/text_edit.hpp"

#include <algorithm>
#include <iterator>

#include "base/json/writer.hpp"

namespace base::json {
namespace {

bool is_container(Value value) { return value.is_array() || value.is_object(); }

// One element of an array or member of an object: for a member, `begin` is
// where its key starts.
struct Child {
  std::size_t begin = 0;
  std::size_t end = 0;
  Value value;
  // Just past a member's key; `begin` for an element.
  std::size_t key_end = 0;
};

std::vector<Child> children_of(Value container) {
  std::vector<Child> children;
  children.reserve(container.size());
  if (container.is_array()) {
    for (Value element : container.elements()) {
      children.push_back(
          {element.begin_offset(), element.end_offset(), element, element.begin_offset()});
    }
  } else {
    for (const Member& member : container.members()) {
      const Value key = member.key_value();
      const Value value = member.value();
      children.push_back({key.begin_offset(), value.end_offset(), value, key.end_offset()});
    }
  }
  return children;
}

std::string_view slice(std::string_view text, std::size_t begin, std::size_t end) {
  return text.substr(begin, end - begin);
}

// The white space between child `index` and the comma before it (or the
// opening bracket for the first).
std::string_view gap_before(std::string_view text, Value container,
                            const std::vector<Child>& children, std::size_t index) {
  std::size_t from = index == 0 ? container.begin_offset() + 1 : children[index - 1].end;
  const std::size_t to = children[index].begin;
  if (index > 0) from = text.find(',', from) + 1;
  return slice(text, from, to);
}

bool has_line_break(std::string_view text) { return text.find('\n') != std::string_view::npos; }

// What follows the last line break of white space: the indentation it sets.
std::string_view after_last_line_break(std::string_view space) {
  const std::size_t at = space.rfind('\n');
  return at == std::string_view::npos ? space : space.substr(at + 1);
}

// Where the last line break of white space starts ("\r\n" as one), or its
// end when it has none.
std::size_t last_line_break(std::string_view space) {
  const std::size_t at = space.rfind('\n');
  if (at == std::string_view::npos) return space.size();
  return at > 0 && space[at - 1] == '\r' ? at - 1 : at;
}

// The white space before the line that follows it: all of it when it holds
// no line break.
std::string_view before_last_line(std::string_view space) {
  return space.substr(0, last_line_break(space));
}

// The last line break of white space and the indentation after it.
std::string_view last_line(std::string_view space) { return space.substr(last_line_break(space)); }

std::string written(const OwnedValue& value, std::string& error) {
  auto text = to_string(value, Style::Compact);
  if (!text.ok()) {
    if (error.empty()) error = text.error().chain();
    return {};
  }
  return std::move(*text);
}

std::string written_key(std::string_view key, std::string& error) {
  return written(OwnedValue(std::string(key)), error);
}

}  // namespace

std::optional<FoundMember> find_last_member(Value object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  std::optional<FoundMember> found;
  std::size_t index = 0;
  for (const Member& member : object.members()) {
    if (member.key == key) found = FoundMember{index, member.value()};
    ++index;
  }
  return found;
}

TextEditor::TextEditor(Value root) : root_(root), text_(root.document_text()) {
  line_starts_.push_back(0);
  for (std::size_t at = text_.find('\n'); at != std::string_view::npos;
       at = text_.find('\n', at + 1)) {
    line_starts_.push_back(at + 1);
  }
  if (text_.find("\r\n") != std::string_view::npos) layout_.newline = "\r\n";
  // A text on one line keeps to one line; an empty root shows no layout,
  // and gets lines.
  layout_.one_line =
      root.size() > 0 && !has_line_break(slice(text_, root.begin_offset(), root.end_offset()));

  // The first indented child, colon and comma of the text set its style.
  bool step_seen = false;
  bool colon_seen = false;
  bool comma_seen = false;
  const auto look = [&](const auto& self, Value container) -> void {
    if (!is_container(container) || (step_seen && colon_seen && comma_seen)) return;
    const std::vector<Child> children = children_of(container);
    for (std::size_t index = 0; index < children.size(); ++index) {
      const std::string_view gap = gap_before(text_, container, children, index);
      if (!step_seen && has_line_break(gap)) {
        const std::string outer = indent_of_line_at(container.begin_offset());
        const std::string_view inner = after_last_line_break(gap);
        if (inner.size() > outer.size() && inner.starts_with(outer)) {
          layout_.indent_step = std::string(inner.substr(outer.size()));
          step_seen = true;
        }
      }
      if (!comma_seen && index > 0 && !has_line_break(gap)) {
        layout_.comma = std::string(gap);
        comma_seen = true;
      }
      if (!colon_seen && container.is_object()) {
        const std::string_view colon =
            slice(text_, children[index].key_end, children[index].value.begin_offset());
        if (!has_line_break(colon)) {
          layout_.colon = std::string(colon);
          colon_seen = true;
        }
      }
      self(self, children[index].value);
    }
  };
  look(look, root);
  if (!comma_seen) layout_.comma = layout_.colon.ends_with(' ') ? " " : "";
}

TextEditor::ContainerEdit& TextEditor::edit_of(Value container) {
  ContainerEdit& edit = edits_[container.begin_offset()];
  edit.removed.resize(container.size(), false);
  return edit;
}

void TextEditor::remove(Value container, std::size_t index) {
  if (!is_container(container) || index >= container.size()) return;
  edit_of(container).removed[index] = true;
}

void TextEditor::append(Value array, OwnedValue element) {
  if (!array.is_array()) return;
  edit_of(array).appended.push_back({std::nullopt, std::move(element)});
}

void TextEditor::append(Value object, std::string key, OwnedValue value) {
  if (!object.is_object()) return;
  edit_of(object).appended.push_back({std::move(key), std::move(value)});
}

base::Result<std::string> TextEditor::text() const {
  error_.clear();
  std::string out(slice(text_, 0, root_.begin_offset()));
  render(root_, out);
  out += text_.substr(root_.end_offset());
  if (!error_.empty()) return base::Error(error_);
  return out;
}

bool TextEditor::edited_within(std::size_t begin, std::size_t end) const {
  const auto next = edits_.lower_bound(begin);
  return next != edits_.end() && next->first < end;
}

std::string TextEditor::indent_of_line_at(std::size_t offset) const {
  const std::size_t from =
      *std::prev(std::upper_bound(line_starts_.begin(), line_starts_.end(), offset));
  std::size_t to = from;
  while (to < text_.size() && (text_[to] == ' ' || text_[to] == '\t')) ++to;
  return std::string(slice(text_, from, to));
}

void TextEditor::render(Value value, std::string& out) const {
  const std::size_t begin = value.begin_offset();
  const std::size_t end = value.end_offset();
  if (!is_container(value) || !edited_within(begin, end)) {
    out += slice(text_, begin, end);
    return;
  }
  const auto edit = edits_.find(begin);
  render_container(value, edit == edits_.end() ? nullptr : &edit->second, out);
}

void TextEditor::render_container(Value container, const ContainerEdit* edit,
                                  std::string& out) const {
  const std::vector<Child> children = children_of(container);
  const std::size_t open = container.begin_offset();
  const std::size_t close = container.end_offset() - 1;
  const auto removed = [&](std::size_t index) { return edit && edit->removed[index]; };
  const auto render_child = [&](std::size_t index) {
    const Child& child = children[index];
    out += slice(text_, child.begin, child.value.begin_offset());
    render(child.value, out);
  };

  std::vector<std::size_t> kept;
  for (std::size_t index = 0; index < children.size(); ++index) {
    if (!removed(index)) kept.push_back(index);
  }
  const std::vector<Appended> none;
  const std::vector<Appended>& appended = edit ? edit->appended : none;

  // Where appended values go: after the gap the text puts between
  // neighbours here, or a fresh layout when there were none.
  std::string opening;
  std::string separator;
  std::string closing;
  if (!children.empty()) {
    opening = std::string(gap_before(text_, container, children, 0));
    // A lone child's gap after the bracket shows the line layout, not the
    // spacing after commas; blank lines above it are the user's, and are not
    // repeated between the values appended after it.
    separator = children.size() > 1
                    ? std::string(gap_before(text_, container, children, children.size() - 1))
                : has_line_break(opening) ? std::string(last_line(opening))
                                          : layout_.comma;
    closing = std::string(slice(text_, children.back().end, close));
  } else if (layout_.one_line) {
    separator = layout_.comma;
  } else {
    const std::string outer = indent_of_line_at(open);
    opening = separator = layout_.newline + outer + layout_.indent_step;
    closing = layout_.newline + outer;
  }
  const bool multi_line = has_line_break(separator);
  const std::string indent(after_last_line_break(separator));
  const auto render_appended = [&](const Appended& item) {
    if (item.key) {
      out += written_key(*item.key, error_);
      out += layout_.colon;
    }
    render_new(item.value, indent, multi_line, out);
  };

  out += text_[open];
  if (children.empty()) {
    // The blanks of an empty container: the values appended come after
    // them, and removing those values again gives them back.
    out += slice(text_, open + 1, close);
  }
  if (!kept.empty() || !appended.empty()) {
    out += opening;
    for (std::size_t at = 0; at < kept.size(); ++at) {
      render_child(kept[at]);
      // A kept child keeps the separator that followed it, so a removed run
      // takes its own commas and leading white space with it.
      if (at + 1 < kept.size()) {
        out += slice(text_, children[kept[at]].end, children[kept[at] + 1].begin);
      }
    }
    for (std::size_t at = 0; at < appended.size(); ++at) {
      if (!kept.empty() || at > 0) out += "," + separator;
      render_appended(appended[at]);
    }
    out += closing;
  } else if (!children.empty()) {
    // Emptied: the white space up to its first child's line stays, which
    // is all of the blanks an appended first child came after.
    out += before_last_line(opening);
  }
  out += text_[close];
}

void TextEditor::render_new(const OwnedValue& value, const std::string& indent, bool multi_line,
                            std::string& out) const {
  const OwnedValue::Array* array = value.as_array();
  const OwnedValue::Object* object = value.as_object();
  const std::size_t size = array ? array->size() : object ? object->size() : 0;
  if (size == 0) {
    out += written(value, error_);
    return;
  }
  const std::string inner = indent + layout_.indent_step;
  out += array ? '[' : '{';
  for (std::size_t index = 0; index < size; ++index) {
    if (index > 0) out += multi_line ? "," : "," + layout_.comma;
    if (multi_line) out += layout_.newline + inner;
    if (object) {
      out += written_key((*object)[index].first, error_);
      out += layout_.colon;
    }
    render_new(array ? (*array)[index] : (*object)[index].second, inner, multi_line, out);
  }
  if (multi_line) out += layout_.newline + indent;
  out += array ? ']' : '}';
}

}  // namespace base::json
