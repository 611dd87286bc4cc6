#pragma once

// The strict JSON reader: one JSON text becomes a compact, read-only tree of
// values (a Document). Every value remembers where it stands in the text, so
// that any error found later, by the record layer or by a caller, can name its
// line and column. Strings without escapes are views into the text; decoded
// strings live in the document.
//
// What the reader enforces (and reports with line and column, in the wording
// of serde_json so that messages read the same everywhere):
//   - exactly one value, with only JSON white space (space, tab, CR, LF)
//     around it: "trailing characters", "EOF while parsing a value";
//   - full validation of every value, also of those nobody reads later;
//   - strings: valid UTF-8 ("invalid unicode code point"), no raw control
//     characters, valid escapes, surrogate pairs paired;
//   - a nesting limit (128 by default): "recursion limit exceeded";
//   - numbers classified exactly: a non-negative integer that fits 64 bits is
//     unsigned, a negative one that fits is signed, every other number
//     (fractions, exponents, larger integers, -0) is a double whose source
//     text stays available; a number beyond the double range is
//     "number out of range".
// Object members keep their text order and repeated keys are kept, so that a
// reader can decide what a repeated key means.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace base::json {

enum class Type : std::uint8_t { Null, Bool, Number, String, Array, Object };

// How a number was read: Unsigned fits uint64_t, Signed is negative and fits
// int64_t, Float is everything else (kept as the nearest double).
enum class NumberType : std::uint8_t { Unsigned, Signed, Float };

// 1-based line; column counts bytes as serde_json does: the column of an error
// found after a token is that of the token's last byte, of an error found at a
// byte that of the byte itself, and 0 at the very start of a line.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Keep;

// A member a reader needs, and how much of its value (all of it when `keep`
// is null).
struct KeptMember {
  std::string_view key;
  const Keep* keep = nullptr;
};

// What a reader needs of a value, so that the parser can validate the rest
// without building it: a large line whose reader takes a few members costs
// little more than a scan of its bytes. Validation and its errors are the
// same whatever is kept.
struct Keep {
  constexpr Keep(bool only_listed, std::span<const KeptMember> listed = {},
                 const Keep* each_element = nullptr)
      : only_listed_members(only_listed), members(listed), elements(each_element) {
    for (std::size_t i = 0; i < listed.size() && i < 64; ++i) {
      members_by_bit[key_bit(listed[i].key)] |= std::uint64_t{1} << i;
    }
  }

  // Objects: when set, only the listed members are in the document (repeats
  // of a listed key included); the others are checked and left out, as if
  // they were not in the text.
  bool only_listed_members = false;
  std::span<const KeptMember> members;
  // Arrays: what is kept of each element (all of it when null). Elements are
  // never left out.
  const Keep* elements = nullptr;
  // For each value of key_bit, the first 64 members that have it (one bit
  // per member): a key is compared with those alone.
  std::array<std::uint64_t, 64> members_by_bit{};

  // A number below 64 from a key's length and its first and last bytes.
  static constexpr std::size_t key_bit(std::string_view key) {
    if (key.empty()) return 0;
    const auto first = static_cast<unsigned char>(key.front());
    const auto last = static_cast<unsigned char>(key.back());
    return (key.size() * 7u + first * 3u + last) % 64u;
  }
};

struct ParseOptions {
  // Arrays and objects may nest this many levels minus one; the 128th level
  // fails with "recursion limit exceeded" (serde_json's limit).
  std::size_t max_depth = 128;
  // What is built of the root value; everything when null.
  const Keep* keep = nullptr;
};

// The line and column of byte index `index` of `text` (see Position).
Position position_at(std::string_view text, std::size_t index);
// `message` followed by " at line L column C" for byte index `index`.
base::Error error_at(std::string_view text, std::size_t index, std::string_view message);

namespace detail {

// The inside of a parsed document: one flat array of nodes in document order.
// A container's node is followed by its elements (objects: key node, then
// value node, per member) and records the index just past its last
// descendant, so siblings are found without a walk.
struct Node {
  std::uint32_t begin;  // offset of the value's first byte
  std::uint32_t end;    // offset just past its last byte
  Type type;
  // Bool: the value; Number: its NumberType; String: 1 when decoded into
  // DocumentData::strings.
  std::uint8_t sub;
  // Array, Object: element or member count; decoded String: its length.
  std::uint32_t aux;
  // Number: the value; Array, Object: the index past the subtree; decoded
  // String: its offset in DocumentData::strings.
  union {
    std::uint64_t u;
    std::int64_t i;
    double d;
  } payload;
};
static_assert(sizeof(Node) == 24);

struct DocumentData {
  std::string_view text;
  // Raw storage, grown by the parser; `node_count` are in use.
  std::unique_ptr<Node[]> nodes;
  std::size_t node_count = 0;
  std::size_t node_capacity = 0;
  // Decoded strings (never longer in total than the text).
  std::unique_ptr<char[]> strings;
  std::size_t strings_capacity = 0;
  bool parsed = false;

  const Node& node(std::uint32_t index) const { return nodes[index]; }
  std::uint32_t next(std::uint32_t index) const {
    const Node& n = nodes[index];
    if (n.type == Type::Array || n.type == Type::Object) {
      return static_cast<std::uint32_t>(n.payload.u);
    }
    return index + 1;
  }
  std::string_view string(std::uint32_t index) const {
    const Node& n = nodes[index];
    if (n.sub != 0) return std::string_view(strings.get() + n.payload.u, n.aux);
    return std::string_view(text.data() + n.begin + 1, n.end - n.begin - 2);
  }
};

}  // namespace detail

class Value;

struct Member {
  std::string_view key;  // decoded
  inline Value key_value() const;
  inline Value value() const;

  // internal
  const detail::DocumentData* doc_ = nullptr;
  std::uint32_t key_index_ = 0;
};

// A handle to one value of a Document: cheap to copy, valid while the
// document lives and is not parsed again.
class Value {
 public:
  Value() = default;

  Type type() const { return doc_ ? doc_->node(index_).type : Type::Null; }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_number() const { return type() == Type::Number; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // Preconditions: the value has the matching type.
  bool as_bool() const { return doc_->node(index_).sub != 0; }
  NumberType number_type() const { return static_cast<NumberType>(doc_->node(index_).sub); }
  std::uint64_t as_u64() const { return doc_->node(index_).payload.u; }  // Unsigned
  std::int64_t as_i64() const { return doc_->node(index_).payload.i; }   // Signed
  double as_f64() const;  // any number, converted to the nearest double
  // The decoded contents.
  std::string_view as_string() const { return doc_->string(index_); }

  // The value's own JSON text, exactly as in the input.
  std::string_view source() const;
  // Byte offsets of the value's first byte and just past its last byte.
  std::size_t begin_offset() const { return doc_ ? doc_->node(index_).begin : 0; }
  std::size_t end_offset() const { return doc_ ? doc_->node(index_).end : 0; }
  // Where the value starts (the column of its first byte).
  Position position() const;
  // The whole text that was parsed.
  std::string_view document_text() const;

  // Elements of an array, members of an object; 0 for other values.
  std::size_t size() const {
    if (!doc_) return 0;
    const detail::Node& n = doc_->node(index_);
    return (n.type == Type::Array || n.type == Type::Object) ? n.aux : 0;
  }

  class ElementIterator;
  class MemberIterator;
  // Ranges for range-for loops.
  struct Elements {
    const detail::DocumentData* doc_;
    std::uint32_t first_, last_;
    ElementIterator begin() const;
    ElementIterator end() const;  // defined below
  };
  struct Members {
    const detail::DocumentData* doc_;
    std::uint32_t first_, last_;
    MemberIterator begin() const;
    MemberIterator end() const;
  };
  // Precondition: is_array() / is_object().
  Elements elements() const { return Elements{doc_, index_ + 1, doc_->next(index_)}; }
  Members members() const { return Members{doc_, index_ + 1, doc_->next(index_)}; }
  // The first member named `key` (objects only; nothing for other values).
  std::optional<Value> find(std::string_view key) const;
  // The element at `index` of an array (linear walk); nothing when out of range.
  std::optional<Value> at(std::size_t index) const;

  // What this value is, as serde names an unexpected value in its messages:
  // "null", "boolean `true`", "integer `-1`", "floating point `1.5`",
  // "string \"x\"", "sequence", "map".
  std::string describe() const;

  // Errors at this value: `message` plus " at line L column C". error() places
  // the position where serde_json would stop after reading the value (after a
  // scalar, at the opening bracket of an array or object); error_after() just
  // past the whole value; error_at_start() at its first byte.
  base::Error error(std::string_view message) const;
  base::Error error_after(std::string_view message) const;
  base::Error error_at_start(std::string_view message) const;
  // "invalid type: {describe()}, expected {expected}" placed as error() does.
  base::Error invalid_type(std::string_view expected) const;
  // "invalid value: {describe()}, expected {expected}" placed as error() does.
  base::Error invalid_value(std::string_view expected) const;

  friend bool operator==(const Value& a, const Value& b) {
    return a.doc_ == b.doc_ && a.index_ == b.index_;
  }

  // internal
  Value(const detail::DocumentData* doc, std::uint32_t index) : doc_(doc), index_(index) {}
  const detail::DocumentData* doc_ = nullptr;
  std::uint32_t index_ = 0;
};

class Value::ElementIterator {
 public:
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using iterator_category = std::forward_iterator_tag;
  ElementIterator() = default;
  ElementIterator(const detail::DocumentData* doc, std::uint32_t index)
      : doc_(doc), index_(index) {}
  Value operator*() const { return Value(doc_, index_); }
  ElementIterator& operator++() {
    index_ = doc_->next(index_);
    return *this;
  }
  ElementIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  friend bool operator==(const ElementIterator& a, const ElementIterator& b) {
    return a.index_ == b.index_;
  }

 private:
  const detail::DocumentData* doc_ = nullptr;
  std::uint32_t index_ = 0;
};

class Value::MemberIterator {
 public:
  using value_type = Member;
  using difference_type = std::ptrdiff_t;
  using iterator_category = std::forward_iterator_tag;
  MemberIterator() = default;
  MemberIterator(const detail::DocumentData* doc, std::uint32_t index) : doc_(doc), index_(index) {}
  Member operator*() const { return Member{doc_->string(index_), doc_, index_}; }
  MemberIterator& operator++() {
    index_ = doc_->next(index_ + 1);
    return *this;
  }
  MemberIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  friend bool operator==(const MemberIterator& a, const MemberIterator& b) {
    return a.index_ == b.index_;
  }

 private:
  const detail::DocumentData* doc_ = nullptr;
  std::uint32_t index_ = 0;
};

inline Value::ElementIterator Value::Elements::begin() const {
  return ElementIterator(doc_, first_);
}
inline Value::ElementIterator Value::Elements::end() const { return ElementIterator(doc_, last_); }
inline Value::MemberIterator Value::Members::begin() const { return MemberIterator(doc_, first_); }
inline Value::MemberIterator Value::Members::end() const { return MemberIterator(doc_, last_); }
inline Value Member::key_value() const { return Value(doc_, key_index_); }
inline Value Member::value() const { return Value(doc_, key_index_ + 1); }

// One parsed JSON text. The text is not copied: it must stay alive and
// unchanged while values of the document are used. A document can be reused
// for many texts (one JSONL line after another) to keep its buffers; each
// parse invalidates the values of the previous one. Moving a document keeps
// its values valid.
class Document {
 public:
  Document();
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Parses `text` as one JSON value with optional white space around it.
  // Texts of 4 GiB or more are refused.
  base::Result<Value> parse(std::string_view text, const ParseOptions& options = {});
  // The root of the last successful parse (a null Value before any).
  Value root() const;
  std::string_view text() const;

 private:
  std::unique_ptr<detail::DocumentData> data_;
};

// A JSON value that owns everything it holds, for values that must outlive
// their document (a transcript's free-form payloads, a settings file edited
// and written back). Objects keep their members in order, repeated keys
// included.
class OwnedValue {
 public:
  using Array = std::vector<OwnedValue>;
  using Object = std::vector<std::pair<std::string, OwnedValue>>;
  // A number read as a double (see NumberType::Float), with its text, so
  // that writing it back gives the text it was read from: integers beyond 64
  // bits, -0 and exponent forms come back unchanged. Equal by value.
  struct TextNumber {
    double value = 0;
    std::string text;
    friend bool operator==(const TextNumber& a, const TextNumber& b) { return a.value == b.value; }
  };
  using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double,
                               std::string, Array, Object, TextNumber>;

  OwnedValue() = default;
  OwnedValue(std::nullptr_t) {}
  OwnedValue(bool b) : storage_(b) {}
  OwnedValue(std::uint64_t n) : storage_(n) {}
  OwnedValue(std::int64_t n) : storage_(n) {}
  OwnedValue(double d) : storage_(d) {}
  OwnedValue(std::string s) : storage_(std::move(s)) {}
  OwnedValue(const char* s) : storage_(std::string(s)) {}
  OwnedValue(Array a) : storage_(std::move(a)) {}
  OwnedValue(Object o) : storage_(std::move(o)) {}
  OwnedValue(TextNumber n) : storage_(std::move(n)) {}

  // A deep copy of a document value.
  static OwnedValue from(Value value);

  Type type() const;
  bool is_null() const { return std::holds_alternative<std::nullptr_t>(storage_); }
  const bool* as_bool() const { return std::get_if<bool>(&storage_); }
  const std::uint64_t* as_u64() const { return std::get_if<std::uint64_t>(&storage_); }
  const std::int64_t* as_i64() const { return std::get_if<std::int64_t>(&storage_); }
  // A number held as a double, whether it was made from one or read.
  const double* as_f64() const {
    if (const auto* read = std::get_if<TextNumber>(&storage_)) return &read->value;
    return std::get_if<double>(&storage_);
  }
  const std::string* as_string() const { return std::get_if<std::string>(&storage_); }
  const Array* as_array() const { return std::get_if<Array>(&storage_); }
  Array* as_array() { return std::get_if<Array>(&storage_); }
  const Object* as_object() const { return std::get_if<Object>(&storage_); }
  Object* as_object() { return std::get_if<Object>(&storage_); }
  // The first member named `key` of an object; nullptr otherwise.
  const OwnedValue* find(std::string_view key) const;
  OwnedValue* find(std::string_view key);
  // Sorts the members of every object, at every depth, by key in byte order,
  // keeping only the last of repeated keys: the shape of a serde_json map,
  // for files written with sorted keys.
  void sort_keys();

  const Storage& storage() const { return storage_; }
  Storage& storage() { return storage_; }

  friend bool operator==(const OwnedValue&, const OwnedValue&) = default;

 private:
  Storage storage_;
};

}  // namespace base::json
