#pragma once

// What kinds of C++ values the JSON reader and writer both know: integers of
// up to 64 bits and enumerations written by name.

#include <concepts>
#include <cstddef>
#include <string_view>
#include <type_traits>

namespace base::json {

namespace detail {
template <class I>
concept Integer = std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, char> &&
                  !std::same_as<I, char8_t> && !std::same_as<I, char16_t> &&
                  !std::same_as<I, char32_t> && !std::same_as<I, wchar_t> && sizeof(I) <= 8;
}  // namespace detail

// Enumerations by name. Specialize for an enum whose values are 0..N-1 in
// declared order:
//
//   template <> struct base::json::EnumNames<ConversationRunState> {
//     static constexpr std::string_view type_name = "ConversationRunState";
//     static constexpr std::array<std::string_view, 4> names = {
//         "Running", "NeedingUser", "Interrupted", "Waiting"};
//   };
//
// Reading accepts the variant name as a string, or an object whose only
// member is the variant name with the value null. Writing writes the name.
template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires {
  EnumNames<E>::type_name;
  EnumNames<E>::names;
};

template <NamedEnum E>
std::string_view enum_name(E value) {
  auto index = static_cast<std::size_t>(value);
  return index < EnumNames<E>::names.size() ? EnumNames<E>::names[index] : std::string_view{};
}

}  // namespace base::json
