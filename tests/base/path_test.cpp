/*
 * Tests base::path helpers that compare and split paths by component, so repeated separators,
 * trailing separators and inner "." names make no difference, unlike with std::filesystem.
 * components splits text into an optional root "/" followed by names. equal, compare, Less and
 * starts_with all work on those components. file_name and parent return empty optionals when there
 * is no name or parent, and join appends with a single separator.
 */
#include "base/path.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using base::path::compare;
using base::path::components;
using base::path::equal;
using base::path::file_name;
using base::path::join;
using base::path::parent;

TEST(Path, ComponentsDropEmptyAndInnerDotNames) {
  // A leading "." is kept as a component while inner and trailing ones are dropped. ".." is kept
  // and not resolved, "//" is just the root, and the empty path has no components.
  EXPECT_EQ(components("/a//b/./c/"), (std::vector<std::string_view>{"/", "a", "b", "c"}));
  EXPECT_EQ(components("./a/."), (std::vector<std::string_view>{".", "a"}));
  EXPECT_EQ(components("a/../b"), (std::vector<std::string_view>{"a", "..", "b"}));
  EXPECT_EQ(components("//"), (std::vector<std::string_view>{"/"}));
  EXPECT_TRUE(components("").empty());
}

TEST(Path, EqualityIsComponentWise) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"/a/b", "/a//b/", true}, {"/a/./b", "/a/b", true}, {"a/b", "a/b/.", true},
      {"/a/b", "a/b", false},   {"./a", "a", false},      {"/a/../b", "/b", false},
      {"/A/b", "/a/b", false},  {"", "", true},           {"/", "//", true},
      {"./.", ".", true},       {"", ".", false},         {"/.", "/", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    // compare must give 0 exactly for the pairs that equal accepts.
    EXPECT_EQ(compare(c.a, c.b) == 0, c.equal) << c.a << " vs " << c.b;
  }
}

TEST(Path, StdFilesystemDiffersOnTrailingSeparators) {
  // The reasons these rules exist: std::filesystem compares "/a/b/" and
  // "/a/b" as different paths and gives "/a/b/" an empty file name.
  EXPECT_NE(fs::path("/a/b/"), fs::path("/a/b"));
  EXPECT_TRUE(equal("/a/b/", "/a/b"));
  EXPECT_EQ(fs::path("/a/b/").filename(), fs::path(""));
  EXPECT_EQ(file_name("/a/b/"), "b");
  EXPECT_EQ(fs::path("/a/..").filename(), fs::path(".."));
  // ".." is not treated as a file name, so the result is empty.
  EXPECT_EQ(file_name("/a/.."), std::nullopt);
}

TEST(Path, OrderIsComponentWiseAndPrefixFirst) {
  std::vector<fs::path> paths = {"/p/x.jsonl", "/p/x/y", "/p/x", "/p", "/"};
  // Less orders component by component, with a prefix first, so a directory sorts directly before
  // its contents.
  std::sort(paths.begin(), paths.end(), base::path::Less{});
  EXPECT_EQ(paths, (std::vector<fs::path>{"/", "/p", "/p/x", "/p/x/y", "/p/x.jsonl"}));
  // Byte order of the whole text would put "/p/x.jsonl" before "/p/x/y".
  EXPECT_LT(fs::path("/p/x.jsonl").native(), fs::path("/p/x/y").native());
  // The root sorts before ".", "." before "..", ".." before names.
  EXPECT_LT(compare("/a", "a"), 0);
  EXPECT_LT(compare("./a", "../a"), 0);
  EXPECT_LT(compare("../a", "-a"), 0);
  // Comparison stops at the first differing component, "b" against "a", whatever follows.
  EXPECT_GT(compare("b", "a/z"), 0);
}

TEST(Path, FileNameAndParent) {
  struct Case {
    const char* path;
    std::optional<std::string> name;
    std::optional<fs::path> parent;
  };
  const std::vector<Case> cases = {
      {"/a/b", "b", fs::path("/a")},     {"/a//b//", "b", fs::path("/a")},
      {"/a", "a", fs::path("/")},        {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},  {"a", "a", fs::path("")},
      {"a/b/.", "b", fs::path("a")},     {"a/..", std::nullopt, fs::path("a")},
      {".", std::nullopt, fs::path("")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name(c.path), c.name) << c.path;
    const auto got = parent(c.path);
    ASSERT_EQ(got.has_value(), c.parent.has_value()) << c.path;
    if (got) {
      // Compared with equal, not ==, so a different spelling of the same components still passes.
      EXPECT_TRUE(equal(*got, *c.parent)) << c.path << " -> " << *got;
    }
  }
}

TEST(Path, JoinAddsOneSeparatorAndAbsoluteReplaces) {
  // A trailing separator on the base does not double the one join adds. An empty base returns the
  // second argument unchanged, and an absolute second argument replaces the base.
  EXPECT_EQ(join("/home/u/", "Library").native(), "/home/u/Library");
  EXPECT_EQ(join("/home/u", "Library").native(), "/home/u/Library");
  EXPECT_EQ(join("/", "x").native(), "/x");
  EXPECT_EQ(join("", "x").native(), "x");
  EXPECT_EQ(join("rel/dir", "x/y").native(), "rel/dir/x/y");
  EXPECT_EQ(join("/home/u", "/etc").native(), "/etc");
}

TEST(Path, StartsWithIsComponentWise) {
  EXPECT_TRUE(base::path::starts_with("/p/x/y", "/p/x/"));
  EXPECT_TRUE(base::path::starts_with("/p/x", "/p//x"));
  // "/p/x" is a byte prefix of "/p/xy" but not a component prefix.
  EXPECT_FALSE(base::path::starts_with("/p/xy", "/p/x"));
  EXPECT_FALSE(base::path::starts_with("p/x", "/p"));
  EXPECT_TRUE(base::path::starts_with("/p", "/"));
}

}  // namespace
