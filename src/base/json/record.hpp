#pragma once

// Records declared once, read and written by the same table.
//
//   struct TokenUsage { std::uint64_t input_tokens = 0; ... };
//
//   inline const base::json::Record<TokenUsage, 4> kTokenUsageRecord{
//       "struct TokenUsage",
//       {{base::json::field<&TokenUsage::input_tokens>("input_tokens"),
//         base::json::field<&TokenUsage::output_tokens>("output_tokens"), ...}}};
//
//   base::Status from_json(base::json::Value v, TokenUsage& out) {
//     return kTokenUsageRecord.read(v, out);
//   }
//   void to_json(base::json::Writer& w, const TokenUsage& in) {
//     kTokenUsageRecord.write(w, in);
//   }
//
// Reading fills only the fields that are given, so a field missing from the
// text (Optional or Defaulted) keeps the value `out` had: read into a
// default-made record. Writing writes an object with every key in declared
// order, absent optional values as null.
//
// A field that needs a reader of its own is a RecordField made by hand, with
// its own read and write functions (plain functions or captureless lambdas).

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error.hpp"
#include "base/json/read.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace base::json {

template <class T>
struct RecordField {
  Field field;
  base::Status (*read)(Value value, T& out);
  void (*write)(Writer& writer, const T& in);
};

namespace detail {
template <class C, class M>
C record_class_of(M C::*);
}  // namespace detail

// A field stored in data member `Member`, read with from_json and written with
// to_json of the member's type. A record of members without to_json (declare
// it before the record) can be read but not written: its write is null.
template <auto Member>
auto field(std::string_view name, Presence presence = Presence::Required,
           std::string_view alias = {}) {
  using C = decltype(detail::record_class_of(Member));
  using M = std::remove_cvref_t<decltype(std::declval<const C&>().*Member)>;
  void (*write)(Writer&, const C&) = nullptr;
  if constexpr (Writable<M>) {
    write = [](Writer& writer, const C& in) { writer.write(in.*Member); };
  }
  return RecordField<C>{
      Field{name, presence, alias},
      [](Value value, C& out) -> base::Status { return from_json(value, out.*Member); }, write};
}

template <class T, std::size_t N>
class Record {
 public:
  Record(std::string_view expecting, std::array<RecordField<T>, N> fields,
         ShortArray short_array = ShortArray::Reject, std::string_view expecting_length = {})
      : expecting_(expecting),
        expecting_length_(expecting_length),
        short_array_(short_array),
        fields_(fields) {
    for (std::size_t i = 0; i < N; ++i) keys_[i] = fields_[i].field;
  }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  RecordShape shape() const {
    return RecordShape{expecting_, keys_, short_array_, expecting_length_};
  }

  base::Status read(Value value, T& out) const {
    return read_record(value, shape(), [&](std::size_t index, Value field_value) {
      return fields_[index].read(field_value, out);
    });
  }

  // Precondition: every field has a write function.
  void write(Writer& writer, const T& in) const {
    writer.begin_object();
    for (const RecordField<T>& f : fields_) {
      writer.key(f.field.name);
      if (f.write) {
        f.write(writer, in);
      } else {
        writer.null();
      }
    }
    writer.end_object();
  }

  const std::array<RecordField<T>, N>& fields() const { return fields_; }

 private:
  std::string_view expecting_;
  std::string_view expecting_length_;
  ShortArray short_array_;
  std::array<RecordField<T>, N> fields_;
  std::array<Field, N> keys_{};
};

}  // namespace base::json
