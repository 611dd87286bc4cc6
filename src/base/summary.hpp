#pragma once

// One-line summaries of texts: white space collapsed to single blanks, and a
// text over the limit cut by characters and ended with "…". The trackers of
// the two agents differ only in their limits.

#include <cstddef>
#include <string>
#include <string_view>

namespace base::text {

struct SummaryLimit {
  // The longest summary kept whole, in characters.
  std::size_t max_whole_chars;
  // Characters kept before the "…" when the text is longer.
  std::size_t cut_chars;
};

// Builds the summary of a text, or of texts joined with blanks, reading no
// further than the summary needs: a long tool output costs the first
// characters up to the limit, not its length. Input must be valid UTF-8.
class Summary {
 public:
  explicit Summary(SummaryLimit limit) : limit_(limit) {}

  void add(std::string_view text);
  // A blank between two texts.
  void separate() { pending_blank_ = !out_.empty(); }

  std::string finish() &&;

 private:
  SummaryLimit limit_;
  std::string out_;
  std::size_t chars_ = 0;
  bool pending_blank_ = false;
};

std::string summarize(std::string_view text, SummaryLimit limit);

}  // namespace base::text
