#pragma once

// Errors are values: an Error holds a chain of context messages, outermost
// first, each able to carry the system error code that caused it. Result<T>
// holds either a value or an Error. No exception crosses a module boundary.

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace base {

class Error {
 public:
  struct Frame {
    std::string message;
    std::error_code code;
  };

  explicit Error(std::string message, std::error_code code = {});

  // The system's own description of errno value `err`, carrying its code.
  static Error system(int err = errno);
  // `message` over the system's description of `err`: "reading x: No such file or directory".
  static Error from_errno(std::string message, int err = errno);

  // Wraps this error in an outer message: "reading {path}" over "No such file".
  Error context(std::string message) &&;
  Error context(std::string message) const&;

  // The outermost message alone.
  const std::string& message() const { return frames_.front().message; }
  // Every message, outermost first, joined by ": ".
  std::string chain() const;
  // The innermost frame's non-empty error code, or an empty one.
  std::error_code code() const;
  bool is_not_found() const;

  const std::vector<Frame>& frames() const { return frames_; }

  friend bool operator==(const Error& a, const Error& b) { return a.chain() == b.chain(); }

 private:
  std::vector<Frame> frames_;  // outermost first
};

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  Result(const T& value) : storage_(std::in_place_index<0>, value) {}
  Result(T&& value) : storage_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : storage_(std::in_place_index<1>, std::move(error)) {}
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, T> &&
                                              !std::is_same_v<std::decay_t<U>, Error> &&
                                              !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : storage_(std::in_place_index<0>, std::forward<U>(value)) {}

  bool ok() const { return storage_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(storage_); }
  const T& value() const& { return std::get<0>(storage_); }
  T&& value() && { return std::get<0>(std::move(storage_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(storage_); }
  Error&& error() && { return std::get<1>(std::move(storage_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

  // Adds an outer message to an error; a value passes unchanged.
  Result context(std::string message) && {
    if (ok()) return std::move(*this);
    return std::move(*this).error().context(std::move(message));
  }

 private:
  std::variant<T, Error> storage_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const {}
  // Only meaningful when !ok().
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

  Result context(std::string message) && {
    if (ok()) return {};
    return std::move(*error_).context(std::move(message));
  }

 private:
  // Empty on success, so that the common path allocates nothing.
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Status ok() { return {}; }

}  // namespace base

// TRY(expr): evaluates a Result; returns its error from the enclosing function,
// else yields its value. TRY_STATUS(expr) does the same for Result<void>.
#define LUMIVALE_CONCAT_INNER(a, b) a##b
#define LUMIVALE_CONCAT(a, b) LUMIVALE_CONCAT_INNER(a, b)
#define TRY(expr)                                                       \
  __extension__({                                                       \
    auto LUMIVALE_CONCAT(try_result_, __LINE__) = (expr);               \
    if (!LUMIVALE_CONCAT(try_result_, __LINE__).ok())                   \
      return std::move(LUMIVALE_CONCAT(try_result_, __LINE__)).error(); \
    std::move(LUMIVALE_CONCAT(try_result_, __LINE__)).value();          \
  })
#define TRY_STATUS(expr)                                                \
  do {                                                                  \
    auto LUMIVALE_CONCAT(try_status_, __LINE__) = (expr);               \
    if (!LUMIVALE_CONCAT(try_status_, __LINE__).ok())                   \
      return std::move(LUMIVALE_CONCAT(try_status_, __LINE__)).error(); \
  } while (false)

// "{}" formats the outermost message, "{:#}" the whole chain joined by ": ".
template <>
struct fmt::formatter<base::Error> {
  bool alternate = false;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '#') {
      alternate = true;
      ++it;
    }
    return it;
  }
  template <class FormatContext>
  auto format(const base::Error& error, FormatContext& ctx) const {
    return fmt::format_to(ctx.out(), "{}", alternate ? error.chain() : error.message());
  }
};
