/*
 * Clamps every floating-point value whose range is marked sanitized, recursing into nested records
 * through the field visitor; other values stay as read.
 */
#include "tuning/fields.hpp"

namespace tuning {
namespace {

template <class R>
void sanitize_record(R& record) {
  fields::for_each_field(record, [](const fields::Field& field, auto& member) {
    using T = std::decay_t<decltype(member)>;
    if constexpr (fields::Record<T>) {
      sanitize_record(member);
    } else if constexpr (std::is_floating_point_v<T>) {
      // For these ranges a NaN becomes the lower bound.
      if (field.range.sanitized) member = field.range.clamp(member);
    }
  });
}

}  // namespace

void sanitize_tuning(AppTuning& tuning) { sanitize_record(tuning); }

}  // namespace tuning
