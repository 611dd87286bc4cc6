#pragma once

// Bit-for-bit comparison of tuning records, reporting the first key that
// differs (operator== cannot tell -0 from 0 and never matches a NaN).

#include <bit>
#include <cstdint>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "tuning/fields.hpp"

namespace tuning_test {

template <class R>
void first_difference(const R& a, const R& b, const std::string& path, std::string& found) {
  tuning::fields::for_each_field(a, [&](std::string_view name, const auto& left) {
    if (!found.empty()) return;
    using T = std::decay_t<decltype(left)>;
    const std::string key = path.empty() ? std::string(name) : path + "." + std::string(name);
    // The same member of `b`, found by its key.
    const T* right = nullptr;
    tuning::fields::for_each_field(b, [&](std::string_view other, const auto& member) {
      if constexpr (std::is_same_v<std::decay_t<decltype(member)>, T>) {
        if (other == name) right = &member;
      }
    });
    if constexpr (std::is_same_v<T, float>) {
      if (std::bit_cast<std::uint32_t>(left) != std::bit_cast<std::uint32_t>(*right)) found = key;
    } else if constexpr (std::is_same_v<T, double>) {
      if (std::bit_cast<std::uint64_t>(left) != std::bit_cast<std::uint64_t>(*right)) found = key;
    } else if constexpr (std::is_same_v<T, bool>) {
      if (left != *right) found = key;
    } else if constexpr (std::is_same_v<T, tuning::Accent>) {
      for (std::size_t i = 0; i < 4; ++i) {
        if (std::bit_cast<std::uint32_t>(left[i]) != std::bit_cast<std::uint32_t>((*right)[i])) {
          found = fmt::format("{}[{}]", key, i);
        }
      }
    } else {
      first_difference(left, *right, key, found);
    }
  });
}

// Empty when every value has the same bits; else the first key that differs.
template <class R>
std::string bit_difference(const R& a, const R& b) {
  std::string found;
  first_difference(a, b, "", found);
  return found;
}

}  // namespace tuning_test
