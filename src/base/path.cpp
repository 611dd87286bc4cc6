/*
 * Implements the component-wise path rules. A path is split on '/' into an optional root "/"
 * followed by non-empty names, with "." kept only as the first component of a relative path.
 * Equality, file name, parent and prefix tests all work on those lists. compare walks both paths
 * with ComponentCursor, which yields the same sequence without building a vector. join works on
 * raw text, and is_plain_path_below does its own splitting so that empty and "." pieces below the
 * folder can be seen and refused.
 */
#include "base/path.hpp"

#include "base/text.hpp"

#include <algorithm>

namespace base::path {
namespace {

// Kinds of components in the order paths sort by: the root before "." before
// ".." before names.
enum class Kind { Root, Current, Parent, Name };

Kind kind_of(std::string_view component) {
  if (component == "/") return Kind::Root;
  if (component == ".") return Kind::Current;
  if (component == "..") return Kind::Parent;
  return Kind::Name;
}

int compare_component(std::string_view a, std::string_view b) {
  const Kind ka = kind_of(a);
  const Kind kb = kind_of(b);
  // Kinds decide first by their enum order, so "/" sorts before "." before ".." before any name;
  // components of the same kind compare by bytes, folded to -1, 0 or 1.
  if (ka != kb) return ka < kb ? -1 : 1;
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// The components of a path one at a time, as components() lists them.
class ComponentCursor {
 public:
  explicit ComponentCursor(std::string_view text)
      : text_(text), at_root_(!text.empty() && text.front() == '/') {}

  std::optional<std::string_view> next() {
    if (at_root_) {
      at_root_ = false;
      pos_ = 1;
      // The root is yielded once as "/" and scanning resumes after it.
      return text_.substr(0, 1);
    }
    const bool relative = text_.empty() || text_.front() != '/';
    while (pos_ < text_.size()) {
      const std::size_t start = pos_;
      std::size_t end = text_.find('/', start);
      if (end == std::string_view::npos) end = text_.size();
      // pos_ may step one past the end after the last part; the loop condition then ends the scan.
      pos_ = end + 1;
      const std::string_view part = text_.substr(start, end - start);
      // "." means something only as the first component of a relative path.
      if (!part.empty() && (part != "." || (relative && start == 0))) return part;
    }
    return std::nullopt;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  bool at_root_ = false;
};

std::filesystem::path from_components(const std::vector<std::string_view>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The root adds only its slash, so {"/", "a", "b"} rebuilds "/a/b" and {"a", "b"} rebuilds
    // "a/b"; an empty list gives an empty path.
    if (parts[i] == "/") {
      text += '/';
      continue;
    }
    if (!text.empty() && text.back() != '/') text += '/';
    text += parts[i];
  }
  return std::filesystem::path(std::move(text));
}

}  // namespace

std::vector<std::string_view> components(const std::string& path) {
  std::vector<std::string_view> parts;
  const std::string_view text(path);
  std::size_t pos = 0;
  if (!text.empty() && text.front() == '/') {
    parts.emplace_back(text.substr(0, 1));
    pos = 1;
  }
  // Only a path without a root can keep a leading ".", e.g. "./a/./b" gives ".", "a", "b" while
  // "/a//b/" gives "/", "a", "b".
  const bool relative = parts.empty();
  while (pos < text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(pos, end - pos);
    if (!part.empty()) {
      // "." means something only as the first component of a relative path.
      if (part != "." || (relative && pos == 0)) parts.push_back(part);
    }
    pos = end + 1;
  }
  return parts;
}

int compare(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Maps keyed by path compare on every look-up: walk both paths in place
  // rather than listing their components.
  ComponentCursor ca(a.native());
  ComponentCursor cb(b.native());
  for (;;) {
    const std::optional<std::string_view> pa = ca.next();
    const std::optional<std::string_view> pb = cb.next();
    // When one walk ends first, that path is a prefix of the other and sorts before it, e.g.
    // "/p/x" before "/p/x/y".
    if (!pa || !pb) return pa ? 1 : (pb ? -1 : 0);
    if (const int order = compare_component(*pa, *pb); order != 0) return order;
  }
}

bool equal(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Byte-identical text is equal without splitting; otherwise "/a//b/" and "/a/b" still match
  // component-wise.
  if (a.native() == b.native()) return true;
  return components(a.native()) == components(b.native());
}

std::optional<std::string> file_name(const std::filesystem::path& path) {
  const auto parts = components(path.native());
  // A last component of "/", "." or ".." is not a name, so "a/.." and "." give no file name.
  if (parts.empty() || kind_of(parts.back()) != Kind::Name) return std::nullopt;
  return std::string(parts.back());
}

std::optional<std::filesystem::path> parent(const std::filesystem::path& path) {
  auto parts = components(path.native());
  // Only a root or empty path has no parent; a single relative component such as "a" yields the
  // empty path.
  if (parts.empty() || kind_of(parts.back()) == Kind::Root) return std::nullopt;
  parts.pop_back();
  return from_components(parts);
}

std::filesystem::path join(const std::filesystem::path& base, const std::filesystem::path& child) {
  const std::string& tail = child.native();
  // An absolute child replaces base outright; otherwise exactly one slash joins them, e.g. "a/" +
  // "b" and "a" + "b" both give "a/b", and an empty base gives the child unchanged.
  if (!tail.empty() && tail.front() == '/') return child;
  std::string text = base.native();
  if (!text.empty() && text.back() != '/') text += '/';
  text += tail;
  return std::filesystem::path(std::move(text));
}

bool starts_with(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto pp = components(path.native());
  const auto pf = components(folder.native());
  // Whole components are compared, so "/a/bc" is not under "/a/b", and equal paths count as a
  // match.
  if (pf.size() > pp.size()) return false;
  return std::equal(pf.begin(), pf.end(), pp.begin());
}

bool is_plain_path_below(const std::filesystem::path& folder, const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::vector<std::string_view> pieces;
  // Every '/' splits, keeping empty pieces: "/srv//d/x/" gives "", "srv", "", "d", "x", "". An
  // absolute path's first piece is that leading empty one, which next starts past.
  for (std::size_t start = 0;;) {
    const std::size_t slash = raw.find('/', start);
    if (slash == std::string::npos) {
      pieces.emplace_back(raw.data() + start, raw.size() - start);
      break;
    }
    pieces.emplace_back(raw.data() + start, slash - start);
    start = slash + 1;
  }
  const bool absolute = !raw.empty() && raw.front() == '/';

  // Inside the folder's own spelling, doubled separators and "."
  // are only spelling; below it they are refused.
  const std::vector<std::string_view> prefix = base::path::components(folder.native());
  // An empty folder matches nothing, and folder and path must agree on being absolute.
  if (prefix.empty() || (prefix.front() == "/") != absolute) return false;
  std::size_t next = absolute ? 1 : 0;
  for (std::string_view component : prefix) {
    if (component == "/" || component == ".") continue;
    while (next < pieces.size() && (pieces[next].empty() || pieces[next] == ".")) ++next;
    if (next >= pieces.size() || pieces[next] != component) return false;
    ++next;
  }
  // At least one piece must remain below the folder, so the folder itself is refused.
  if (next >= pieces.size()) return false;
  for (std::size_t i = next; i < pieces.size(); ++i) {
    // Below the folder, any empty piece (from a doubled or trailing slash), "." or ".." refuses
    // the path, so "/srv/d/x/" fails.
    if (pieces[i].empty() || pieces[i] == "." || pieces[i] == "..") return false;
  }
  return true;
}

std::string display(const std::filesystem::path& path) {
  return base::text::decode_utf8_lossy(path.native());
}

}  // namespace base::path
