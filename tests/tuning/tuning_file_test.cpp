/*
 * Tests the reading and writing of the tuning file. This covers the three static loaders on
 * AppTuning, the save_pretty and save_commented_template savers, is_not_found_error on error
 * chains, and default_tuning_path's choice among environment variables. Failures are checked
 * through error().chain(), whose text must start with a context naming the file or folder
 * involved, such as "reading tuning file", "parsing tuning file" or "creating tuning directory".
 * Tuning read back is compared with bit_difference, which the tests expect to be empty when the
 * values match. The save tests check that a save replaces the file by rename and keeps the
 * template's and the user's own comments. They also check that each value lands on the line its
 * key already had.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "tuning/bits.hpp"
#include "tuning/document.hpp"
#include "tuning/tuning.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using tuning::AppTuning;
using tuning_test::bit_difference;

using test_support::starts_with;

TEST(TuningFile, LoadOrCreateMakesFoldersWritesTemplateAndGivesBuiltIns) {
  TempDir dir;
  const fs::path path = dir / "a" / "b" / "render-tuning.toml";
  // Folders a and b do not exist yet, so load_or_create makes them and writes the commented
  // template. It returns the built-ins because every line of the template is a comment.
  auto tuning = AppTuning::load_or_create(path);
  ASSERT_TRUE(tuning.ok()) << tuning.error().chain();
  EXPECT_EQ(bit_difference(*tuning, AppTuning{}), "");
  EXPECT_EQ(read_file(path), tuning::commented_template());
}

TEST(TuningFile, LoadOrCreateLeavesAnExistingFileAlone) {
  TempDir dir;
  const fs::path path = dir / "render-tuning.toml";
  write_file(path, "[popup]\nwidth = 300\n");
  auto tuning = AppTuning::load_or_create(path);
  ASSERT_TRUE(tuning.ok()) << tuning.error().chain();
  EXPECT_EQ(tuning->popup.width, 300.0);
  // An existing file is read, never rewritten, so its text stays the same byte for byte.
  EXPECT_EQ(read_file(path), "[popup]\nwidth = 300\n");
}

TEST(TuningFile, LoadOrCreateWritesNoTemplateWhenTheFileCannotBeSeenForAnotherReason) {
  TempDir dir;
  // The folder is a file: the status read fails with "not a directory", not "not found".
  write_file(dir / "blocker", "keep me");
  const fs::path path = dir / "blocker" / "render-tuning.toml";
  // Only a not-found status leads to writing the template. Any other failure is reported under
  // "reading tuning file" and nothing is created, so the blocker keeps its text.
  auto tuning = AppTuning::load_or_create(path);
  ASSERT_FALSE(tuning.ok());
  EXPECT_TRUE(starts_with(tuning.error().chain(), "reading tuning file " + path.string() + ": "))
      << tuning.error().chain();
  EXPECT_EQ(read_file(dir / "blocker"), "keep me");
}

TEST(TuningFile, UnreadableFileIsReportedAndKept) {
  TempDir dir;
  // A folder in the file's place cannot be read as text, whoever runs the test.
  const fs::path path = dir / "render-tuning.toml";
  // With a directory in the file's place, reading fails with an error that is not not-found.
  // load_or_create therefore does not write over it, and the directory survives.
  fs::create_directory(path);
  auto tuning = AppTuning::load_or_create(path);
  ASSERT_FALSE(tuning.ok());
  EXPECT_TRUE(starts_with(tuning.error().chain(), "reading tuning file " + path.string() + ": "))
      << tuning.error().chain();
  EXPECT_FALSE(tuning::is_not_found_error(tuning.error()));
  EXPECT_TRUE(fs::is_directory(path));
}

// A pipe in the tuning file's place: nobody writes to it, so a blocking open
// would wait for ever. The load fails at once and its message names the file,
// and the pipe is left alone.
TEST(TuningFile, APipeInPlaceOfTheFileFailsAtOnceNamingTheFile) {
  TempDir dir;
  const fs::path path = dir / "render-tuning.toml";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Each of the three static loaders must refuse the pipe the same way, without blocking.
  for (auto load :
       {&AppTuning::load, &AppTuning::load_or_create, &AppTuning::load_or_default_if_missing}) {
    auto tuning = load(path);
    ASSERT_FALSE(tuning.ok());
    EXPECT_TRUE(starts_with(tuning.error().chain(), "reading tuning file " + path.string() + ": "))
        << tuning.error().chain();
  }
  EXPECT_TRUE(fs::is_fifo(path));
}

TEST(TuningFile, AFileFarLargerThanAnyTuningIsRefusedUnread) {
  TempDir dir;
  const fs::path path = dir / "render-tuning.toml";
  // The '#' padding keeps the text a valid TOML comment, so any refusal comes from the size alone.
  // The file is kMaxTuningFileBytes plus the 21-byte popup block, so it is just over the limit.
  write_file(path, "[popup]\nwidth = 300\n" + std::string(tuning::kMaxTuningFileBytes, '#'));
  auto tuning = AppTuning::load(path);
  ASSERT_FALSE(tuning.ok());
  EXPECT_TRUE(starts_with(tuning.error().chain(), "reading tuning file " + path.string() + ": "))
      << tuning.error().chain();
}

TEST(TuningFile, EmptyFileGivesBuiltIns) {
  TempDir dir;
  // An empty document holds no keys, so every value keeps its built-in default.
  write_file(dir / "t.toml", "");
  auto tuning = AppTuning::load(dir / "t.toml");
  ASSERT_TRUE(tuning.ok()) << tuning.error().chain();
  EXPECT_EQ(bit_difference(*tuning, AppTuning{}), "");
}

TEST(TuningFile, MissingFileIsNotFoundAndDefaultsWhenAskedFor) {
  TempDir dir;
  const fs::path path = dir / "gone.toml";
  auto loaded = AppTuning::load(path);
  ASSERT_FALSE(loaded.ok());
  // The whole chain is pinned: the read context followed directly by the system's text for ENOENT.
  EXPECT_EQ(loaded.error().chain(),
            "reading tuning file " + path.string() + ": No such file or directory");
  EXPECT_TRUE(tuning::is_not_found_error(loaded.error()));
  // This loader turns only the not-found case into built-ins and, unlike load_or_create, writes no
  // file.
  auto fallback = AppTuning::load_or_default_if_missing(path);
  ASSERT_TRUE(fallback.ok());
  EXPECT_EQ(bit_difference(*fallback, AppTuning{}), "");
  EXPECT_FALSE(fs::exists(path));
}

TEST(TuningFile, SyntaxErrorIsAParseFailureEvenForDefaultIfMissing) {
  TempDir dir;
  const fs::path path = dir / "t.toml";
  write_file(path, "[popup\n");
  // A file that exists but does not parse is an error here too, because the default covers only a
  // missing file.
  auto loaded = AppTuning::load_or_default_if_missing(path);
  ASSERT_FALSE(loaded.ok());
  EXPECT_TRUE(starts_with(loaded.error().chain(), "parsing tuning file " + path.string() + ": "))
      << loaded.error().chain();
  EXPECT_FALSE(tuning::is_not_found_error(loaded.error()));
}

TEST(TuningFile, NotUtf8IsAReadFailure) {
  TempDir dir;
  // The bad bytes sit inside a comment, so the failure comes from the read step's UTF-8 check, not
  // from parsing.
  write_file(dir / "t.toml", "# \xff\xfe\n");
  auto loaded = AppTuning::load(dir / "t.toml");
  ASSERT_FALSE(loaded.ok());
  EXPECT_TRUE(starts_with(loaded.error().chain(), "reading tuning file "))
      << loaded.error().chain();
}

TEST(TuningFile, IsNotFoundLooksThroughTheWholeChain) {
  // ENOENT is found even two contexts deep, and EACCES does not count. A plain message with the
  // same words also does not count, so the check goes by the error code and not by the text.
  EXPECT_TRUE(tuning::is_not_found_error(
      base::Error::from_errno("inner", ENOENT).context("middle").context("outer")));
  EXPECT_FALSE(
      tuning::is_not_found_error(base::Error::from_errno("inner", EACCES).context("outer")));
  EXPECT_FALSE(tuning::is_not_found_error(base::Error("No such file or directory")));
}

TEST(TuningFile, SavePrettyThenLoadGivesTheSameBits) {
  TempDir dir;
  const fs::path path = dir / "new" / "render-tuning.toml";
  AppTuning tuning;
  // The values exercise the round trip: a float, a non-default bool, and a double of 1/3 that
  // survives only if the saved decimal reads back to the same bits.
  tuning.visuals.running.glow = 0.3f;
  tuning.render.show_ground_line = true;
  tuning.placement.row_spacing_factor = 1.0 / 3.0;
  ASSERT_TRUE(tuning.save_pretty(path).ok());
  auto back = AppTuning::load(path);
  ASSERT_TRUE(back.ok()) << back.error().chain();
  EXPECT_EQ(bit_difference(*back, tuning), "");
}

TEST(TuningFile, SavingReplacesTheFileRatherThanRewritingIt) {
  TempDir dir;
  const fs::path path = dir / "render-tuning.toml";
  ASSERT_TRUE(AppTuning::save_commented_template(path).ok());
  // A reader that opened the old file keeps seeing all of it: the new text
  // arrived in a new file renamed into place, so no one can see half of it.
  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(AppTuning{}.save_pretty(path).ok());
  // The buffer is 16 bytes larger than the template, so a read that returned more than the old
  // text would show up as a mismatch.
  std::string old_text(tuning::commented_template().size() + 16, '\0');
  const ssize_t count = ::pread(reader, old_text.data(), old_text.size(), 0);
  ::close(reader);
  // pread returns -1 on error, and the resize treats that result as empty text.
  old_text.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  EXPECT_EQ(old_text, tuning::commented_template());
  // The new text is the template with the values written in by update_tuning_document.
  EXPECT_EQ(read_file(path),
            tuning::update_tuning_document(tuning::commented_template(), AppTuning{}));
  // Nothing is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Splits on '\n' and drops the empty piece after a final newline; for example, "a\n\nb\n" gives
// {"a", "", "b"}.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Saving the active values over the commented template keeps every comment
// and writes each value where its commented line stood.
TEST(TuningFile, SavingActiveValuesKeepsTheTemplatesCommentsAndUpdatesValuesInPlace) {
  TempDir dir;
  const fs::path path = dir / "render-tuning.toml";
  ASSERT_TRUE(AppTuning::save_commented_template(path).ok());
  AppTuning tuning;
  tuning.visuals.running.glow = 0.3f;
  tuning.popup.width = 512.0;
  ASSERT_TRUE(tuning.save_pretty(path).ok());

  const std::vector<std::string> before = lines_of(std::string(tuning::commented_template()));
  const std::vector<std::string> after = lines_of(read_file(path));
  // The same line count means each template line maps to exactly one saved line.
  ASSERT_EQ(after.size(), before.size());
  std::string table;
  for (std::size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(before[i]);
    // Entries are commented headers ("# [") or lines containing " = ". Every other line must come
    // through unchanged.
    const bool entry = before[i].rfind("# [", 0) == 0 || before[i].find(" = ") != std::string::npos;
    if (!entry) {
      EXPECT_EQ(after[i], before[i]);  // a comment or a blank line stays
      continue;
    }
    // The same entry, without its "#".
    EXPECT_EQ(after[i].substr(0, after[i].find(" = ")),
              before[i].substr(2, before[i].find(" = ") - 2));
    // The latest active header tells which table the following keys belong to, because glow and
    // width appear in more than one table.
    if (after[i].front() == '[') table = after[i];
    if (table == "[visuals.running]" && after[i].rfind("glow = ", 0) == 0) {
      EXPECT_EQ(after[i], "glow = 0.3");
    }
    if (table == "[popup]" && after[i].rfind("width = ", 0) == 0) {
      EXPECT_EQ(after[i], "width = 512.0");
    }
  }
  auto back = AppTuning::load(path);
  ASSERT_TRUE(back.ok()) << back.error().chain();
  EXPECT_EQ(bit_difference(*back, tuning), "");
}

TEST(TuningFile, SavingKeepsTheUsersOwnLinesAndAddsWhatTheFileLacks) {
  struct Case {
    const char* name;
    std::string text;
    std::string kept;  // how the saved file starts
  };
  // Each case gives a starting file and the prefix the saved file must start with. Every case
  // saves width 512 and a non-zero subagent accent, and then checks that the file reads back to
  // those values.
  const std::vector<Case> cases = {
      {"a note and a value with its own comment", "# my notes\n[popup]\nwidth = 300 # wide\n",
       "# my notes\n[popup]\nwidth = 512.0 # wide\n"},
      // A line the user made active wins over the template's commented
      // default for the same key, wherever the two stand.
      {"commented default plus active override",
       "[popup]\n# width = 240.0\nwidth = 300 # mine\n# width = 250.0\n",
       "[popup]\n# width = 240.0\nwidth = 512.0 # mine\nheight = 86.0\n"},
      // A commented header stays a comment beside a real one, and so do the
      // values under it: taking them would put them in another table.
      {"a commented header beside a real one",
       "# [popup]\n# width = 240.0\n# height = 86.0\n\n# mine\n[popup]\nwidth = 300\n"
       "\n# [popup]\n# padding = 14.0\n",
       "# [popup]\n# width = 240.0\n# height = 86.0\n\n# mine\n[popup]\nwidth = 512.0\n"
       "height = 86.0\n"},
      {"a header with a trailing comment", "[popup] # mine\nwidth = 300\n",
       "[popup] # mine\nwidth = 512.0\n"},
      {"the accents written across lines by an earlier save",
       tuning::write_tuning_document(AppTuning{}),
       "[visuals]\nsubagent_accent = [0.25, 0.0, 0.0, 1.0]\n\n[visuals.running]\n"},
      // A file that does not parse cannot take the values in place: the
      // template's comments take its place.
      {"a broken file", "[popup\nwidth = 1\n", "# lumivale live tuning template\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "render-tuning.toml";
    write_file(path, c.text);
    AppTuning tuning;
    tuning.popup.width = 512.0;
    tuning.visuals.subagent_accent = {0.25f, 0.0f, 0.0f, 1.0f};
    ASSERT_TRUE(tuning.save_pretty(path).ok());
    const std::string saved = read_file(path);
    // Only the prefix is compared. Keys the file lacked are appended later, and the read-back
    // check covers them.
    EXPECT_EQ(saved.substr(0, c.kept.size()), c.kept) << saved.substr(0, 400);
    auto back = AppTuning::load(path);
    ASSERT_TRUE(back.ok()) << back.error().chain();
    EXPECT_EQ(bit_difference(*back, tuning), "");
  }
}

TEST(TuningFile, SavingThroughASymbolicLinkKeepsTheLink) {
  TempDir dir;
  fs::create_directory(dir / "real");
  write_file(dir / "real" / "tuning.toml", "");
  // The link is relative and resolves from its own folder to real/tuning.toml.
  fs::create_symlink("real/tuning.toml", dir / "render-tuning.toml");
  AppTuning tuning;
  tuning.popup.width = 512.0;
  ASSERT_TRUE(tuning.save_pretty(dir / "render-tuning.toml").ok());
  // The save replaces the link's target and leaves the link itself, so reading the real path shows
  // the new width.
  EXPECT_TRUE(fs::is_symlink(dir / "render-tuning.toml"));
  auto back = AppTuning::load(dir / "real" / "tuning.toml");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->popup.width, 512.0);
}

TEST(TuningFile, SaveIntoAFolderThatCannotBeMadeFails) {
  TempDir dir;
  write_file(dir / "file", "");
  // "file" is a regular file, so "sub" cannot be made under it, and the error names that
  // directory.
  const fs::path path = dir / "file" / "sub" / "t.toml";
  auto saved = AppTuning{}.save_pretty(path);
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(starts_with(saved.error().chain(),
                          "creating tuning directory " + (dir / "file" / "sub").string()))
      << saved.error().chain();
  auto templated = AppTuning::save_commented_template(dir / "file" / "t.toml");
  ASSERT_FALSE(templated.ok());
  // Here the target folder is the file itself, and either the directory step or the write step may
  // be the one that reports the failure.
  EXPECT_TRUE(starts_with(templated.error().chain(), "creating tuning directory ") ||
              starts_with(templated.error().chain(), "writing tuning template "))
      << templated.error().chain();
}

TEST(TuningFile, BareFileNameLivesInTheWorkingFolder) {
  TempDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  test_support::ScopedEnv env("PELORIN_RADUVUROR_TUNING_PATH", "render-tuning.toml");
  auto path = tuning::default_tuning_path();
  ASSERT_TRUE(path.ok());
  // The override is used exactly as given and is not made absolute.
  EXPECT_EQ(path->native(), "render-tuning.toml");
  // The result is stored and the working folder is restored before the result is checked, so a
  // failed save does not leave the process inside the temporary folder.
  const bool saved = AppTuning{}.save_pretty(*path).ok();
  fs::current_path(previous);
  EXPECT_TRUE(saved);
  EXPECT_TRUE(fs::exists(dir / "render-tuning.toml"));
}

TEST(TuningFile, DefaultPathComesFromTheDataFolderWithoutTheOverride) {
  // The path override stays unset for all three blocks, and each block's own variables are
  // restored when the block ends.
  test_support::ScopedEnv unset("PELORIN_RADUVUROR_TUNING_PATH", std::nullopt);
  {
    test_support::ScopedEnv data("PELORIN_RADUVUROR_DATA_DIR", "/data/here");
    auto path = tuning::default_tuning_path();
    ASSERT_TRUE(path.ok());
    // With the data-folder variable set, the file name is joined onto it.
    EXPECT_EQ(path->native(), "/data/here/render-tuning.toml");
  }
  {
    test_support::ScopedEnv data("PELORIN_RADUVUROR_DATA_DIR", std::nullopt);
    test_support::ScopedEnv home("HOME", std::nullopt);
    test_support::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    // With neither the data-folder variable, HOME nor XDG_DATA_HOME set, no folder can be derived,
    // and the error starts with "HOME is not set".
    auto path = tuning::default_tuning_path();
    ASSERT_FALSE(path.ok());
    EXPECT_TRUE(starts_with(path.error().chain(), "HOME is not set")) << path.error().chain();
  }
  {
    test_support::ScopedEnv set("PELORIN_RADUVUROR_TUNING_PATH", "");
    // An empty override is accepted and gives an empty path instead of a fallback.
    auto path = tuning::default_tuning_path();
    ASSERT_TRUE(path.ok());
    EXPECT_TRUE(path->empty());
  }
}

}  // namespace
