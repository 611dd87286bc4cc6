// Every line of the real Claude Code transcripts and Codex rollouts is valid
// JSON: the reader must take each one, and what the writer makes of it must
// read back to the same value, compact and pretty.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json/json.hpp"
#include "support/test_support.hpp"

namespace json = base::json;
namespace fs = std::filesystem;

namespace {

TEST(RealFiles, EveryLineReadsAndRoundTrips) {
  LUMIVALE_REAL_FILES_OR_SKIP(root);
  std::size_t files = 0;
  std::size_t lines = 0;
  json::Document doc;
  json::Document again;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".jsonl") continue;
    ++files;
    std::string text = test_support::read_file(entry.path());
    std::size_t start = 0;
    std::size_t number = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + start, end - start);
      start = end + 1;
      ++number;
      if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
      ++lines;
      auto value = doc.parse(line);
      ASSERT_TRUE(value.ok()) << entry.path() << ":" << number << ": " << value.error().message();
      json::OwnedValue owned = json::OwnedValue::from(*value);
      for (json::Style style : {json::Style::Compact, json::Style::Pretty}) {
        auto written = json::to_string(*value, style);
        ASSERT_TRUE(written.ok()) << entry.path() << ":" << number;
        auto back = again.parse(*written);
        ASSERT_TRUE(back.ok()) << entry.path() << ":" << number << ": " << back.error().message();
        ASSERT_EQ(json::OwnedValue::from(*back), owned) << entry.path() << ":" << number;
      }
    }
  }
  EXPECT_GT(files, 0u);
  EXPECT_GT(lines, 1000u);
}

}  // namespace
