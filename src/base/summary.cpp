/*
 * Accumulates a one-line summary across add calls. Each run of white space becomes one blank,
 * white space before any text is dropped, and copying stops once the character count passes
 * max_whole_chars. finish then returns the whole text, or cuts it to cut_chars characters and
 * appends a fixed marker.
 */
#include "base/summary.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "base/utf8_scan.hpp"

namespace base::text {

void Summary::add(std::string_view text) {
  using utf8_scan::char_width;
  using utf8_scan::white_space_at;
  std::size_t pos = 0;
  while (pos < text.size() && chars_ <= limit_.max_whole_chars) {
    if (const std::size_t ws = white_space_at(text, pos); ws != 0) {
      pending_blank_ = !out_.empty();
      pos += ws;
      continue;
    }
    if (pending_blank_) {
      pending_blank_ = false;
      out_.push_back(' ');
      if (++chars_ > limit_.max_whole_chars) break;
    }
    // The width is clamped to the bytes left, so a sequence cut off at the end of text is copied
    // only as far as it goes.
    const std::size_t width =
        std::min(char_width(static_cast<unsigned char>(text[pos])), text.size() - pos);
    out_.append(text.substr(pos, width));
    ++chars_;
    pos += width;
  }
}

std::string Summary::finish() && {
  if (chars_ <= limit_.max_whole_chars) return std::move(out_);
  std::string out(take_chars(out_, limit_.cut_chars));
  out.append("\xE2\x80\xA6");
  return out;
}

std::string summarize(std::string_view text, SummaryLimit limit) {
  Summary summary(limit);
  summary.add(text);
  return std::move(summary).finish();
}

}  // namespace base::text
