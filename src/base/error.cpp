/*
 * Keeps an Error as a vector of frames, outermost first: the constructor makes the innermost
 * frame, context() prepends outer ones, and message(), chain() and code() read them back.
 */
#include "base/error.hpp"

namespace base {

Error::Error(std::string message, std::error_code code) {
  frames_.push_back(Frame{std::move(message), code});
}

Error Error::system(int err) {
  std::error_code code(err, std::generic_category());
  return Error(code.message(), code);
}

Error Error::from_errno(std::string message, int err) {
  return system(err).context(std::move(message));
}

Error Error::context(std::string message) && {
  // Prepending keeps the outermost-first order, and the new frame carries no code, so code() still
  // finds the inner one.
  frames_.insert(frames_.begin(), Frame{std::move(message), {}});
  return std::move(*this);
}

Error Error::context(std::string message) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(message));
}

std::string Error::chain() const {
  std::string joined;
  for (const Frame& frame : frames_) {
    if (!joined.empty()) joined += ": ";
    joined += frame.message;
  }
  return joined;
}

std::error_code Error::code() const {
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    if (it->code) return it->code;
  }
  return {};
}

bool Error::is_not_found() const {
  return code() == std::errc::no_such_file_or_directory;
}

}  // namespace base
