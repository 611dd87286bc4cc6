/*
 * Tests the check that decides whether Claude Code would run the hooks the installer writes. It
 * covers allow-list patterns with stars, the merging of user, managed, drop-in, project and local
 * settings files into one status and summary, how HOME bears on which local file is read, and
 * files that are not regular or too large. Each fixture case installs into a fresh user file,
 * writes its other files under a temporary root, then compares installation_status, its summary
 * and warning_messages.
 */
#include "tracking/claude/hooks/settings_gate.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "tracking/claude/hooks/installer.hpp"

namespace {

namespace fs = std::filesystem;
namespace hooks = tracking::claude::hooks;
using test_support::TempDir;
using test_support::write_file;

// The collector address every pattern and allow-list here is checked against.
constexpr std::string_view kGateUrl = "http://127.0.0.1:4600/hooks";

TEST(HookSettingsGate, AllowListPatternsMayHoldSeveralStars) {
  struct Case {
    std::string_view pattern;
    bool allows;
  };
  const std::vector<Case> cases = {
      {"*", true},
      {"http://127.0.0.1:4600/hooks", true},
      {"http://127.0.0.1:*", true},
      {"http://127.0.0.1:*/*", true},
      {"http://*:*/hooks", true},
      {"*/hooks", true},
      {"http://127.0.0.1:4600/hooks*", true},
      {"**", true},
      {"http://*:46*0/h*s", true},
      {"http://127.0.0.1:*/other", false},
      {"http://localhost:*", false},
      {"https://*", false},
      {"http://*:*/hooks/*", false},
      {"http://127.0.0.1:4601/hooks", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hooks::allowed_url_pattern_matches(c.pattern, kGateUrl), c.allows) << c.pattern;
  }
}

// A user file with the program's hooks installed, managed settings, and a
// session folder "repo/sub" inside a git repository, each file written by
// the case.
class HookSettingsGateFiles : public ::testing::Test {
 protected:
  // The ".git" folder marks "repo" as a repository root; "elsewhere" is never created, so only
  // "repo/sub" has files to find.
  void SetUp() override {
    fs::create_directories(root_ / "repo" / ".git");
    fs::create_directories(root_ / "repo" / "sub");
    fs::create_directories(root_ / "etc");
    target_.enabled = true;
    target_.collector_url = std::string(kGateUrl);
    target_.settings_path = root_ / "config" / "settings.json";
    target_.program_search_path = "/nonexistent-folder";
    target_.managed_settings_dir = root_ / "etc";
    target_.project_folders = {root_ / "elsewhere", root_ / "repo" / "sub"};
  }

  // Installs into a user file that starts as `user`.
  void install(const std::string& user) {
    write_file(*target_.settings_path, user);
    auto installed = hooks::install_user_hooks(target_);
    ASSERT_TRUE(installed.ok()) << installed.error().chain();
  }

  // Clears every file a case may have written other than the user file, which install() rewrites,
  // so each case starts from the same state.
  void remove_written_files() {
    fs::remove_all(root_ / "etc");
    fs::remove_all(root_ / "repo" / ".claude");
    fs::remove_all(root_ / "repo" / "sub" / ".claude");
  }

  // Replaces every "{root}" placeholder with the temporary root, so expected summaries can name
  // real paths.
  std::string with_root(std::string text) const {
    for (auto at = text.find("{root}"); at != std::string::npos; at = text.find("{root}")) {
      text.replace(at, 6, root_.path().string());
    }
    return text;
  }

  TempDir root_;
  hooks::HookInstallTarget target_;
};

TEST_F(HookSettingsGateFiles, EveryMergedFileCanTurnTheHooksOff) {
  struct Case {
    const char* name;
    std::string user;
    // Paths below the root, and their text.
    std::vector<std::pair<std::string, std::string>> files;
    std::string summary;
  };
  const std::string disabled = R"({"disableAllHooks": true})";
  const std::string enabled = R"({"disableAllHooks": false})";
  const auto off = [](const std::string& file) {
    return "blocked: disableAllHooks is true in {root}/" + file + ", so Claude Code runs no hooks";
  };
  const auto managed_only = [](const std::string& file) {
    return "blocked: allowManagedHooksOnly in {root}/" + file +
           " lets Claude Code run managed hooks only";
  };
  // The order the cases pin down: managed beats user, drop-ins are read by name after
  // managed-settings.json, local beats project, the repository root's local file beats the session
  // folder's, and allow-lists from every file are joined.
  const std::vector<Case> cases = {
      {"nothing else", "{}", {}, "installed"},
      {"user file", disabled, {}, off("config/settings.json")},
      // Still off for every session started anywhere else.
      {"user file, one project on",
       disabled,
       {{"repo/sub/.claude/settings.json", enabled}},
       off("config/settings.json")},
      {"managed beats user", disabled, {{"etc/managed-settings.json", enabled}}, "installed"},
      {"managed",
       "{}",
       {{"etc/managed-settings.json", disabled}},
       off("etc/managed-settings.json")},
      {"later drop-in wins",
       "{}",
       {{"etc/managed-settings.json", enabled}, {"etc/managed-settings.d/10-off.json", disabled}},
       off("etc/managed-settings.d/10-off.json")},
      {"drop-ins by name",
       "{}",
       {{"etc/managed-settings.d/20-on.json", enabled},
        {"etc/managed-settings.d/10-off.json", disabled}},
       "installed"},
      {"hidden and other drop-ins are not read",
       "{}",
       {{"etc/managed-settings.d/.off.json", disabled},
        {"etc/managed-settings.d/off.json.bak", disabled}},
       "installed"},
      {"managed only",
       "{}",
       {{"etc/managed-settings.json", R"({"allowManagedHooksOnly": true})"}},
       managed_only("etc/managed-settings.json")},
      {"managed only, invalid value counts as set",
       "{}",
       {{"etc/managed-settings.json", R"({"allowManagedHooksOnly": "yes"})"}},
       managed_only("etc/managed-settings.json")},
      {"managed only, off",
       "{}",
       {{"etc/managed-settings.json", R"({"allowManagedHooksOnly": false})"}},
       "installed"},
      {"managed only means nothing elsewhere",
       "{}",
       {{"repo/sub/.claude/settings.json", R"({"allowManagedHooksOnly": true})"}},
       "installed"},
      {"project file",
       "{}",
       {{"repo/sub/.claude/settings.json", disabled}},
       off("repo/sub/.claude/settings.json")},
      {"local beats project",
       "{}",
       {{"repo/sub/.claude/settings.json", disabled},
        {"repo/sub/.claude/settings.local.json", enabled}},
       "installed"},
      {"local file",
       "{}",
       {{"repo/sub/.claude/settings.json", enabled},
        {"repo/sub/.claude/settings.local.json", disabled}},
       off("repo/sub/.claude/settings.local.json")},
      {"local file at the repository root",
       "{}",
       {{"repo/.claude/settings.local.json", disabled}},
       off("repo/.claude/settings.local.json")},
      {"the repository root's local file wins",
       "{}",
       {{"repo/.claude/settings.local.json", enabled},
        {"repo/sub/.claude/settings.local.json", disabled}},
       "installed"},
      {"the repository root's shared file is not read",
       "{}",
       {{"repo/.claude/settings.json", disabled}},
       "installed"},
      // Claude Code reads past a leading byte-order mark in every file.
      {"a managed file with a byte-order mark",
       "{}",
       {{"etc/managed-settings.json", "\xEF\xBB\xBF" + disabled}},
       off("etc/managed-settings.json")},
      {"a local file at the repository root with a byte-order mark",
       "{}",
       {{"repo/.claude/settings.local.json", "\xEF\xBB\xBF" + disabled}},
       off("repo/.claude/settings.local.json")},
      {"a project file with a byte-order mark",
       "{}",
       {{"repo/sub/.claude/settings.json",
         "\xEF\xBB\xBF"
         R"({"allowedHttpHookUrls": ["https://hooks.example.com/*"]})"}},
       "blocked: allowedHttpHookUrls in {root}/repo/sub/.claude/settings.json does not allow the "
       "lumivale collector"},
      {"a user file with a byte-order mark",
       "\xEF\xBB\xBF" + disabled,
       {},
       off("config/settings.json")},
      {"a file Claude Code rejects adds nothing",
       "{}",
       {{"repo/sub/.claude/settings.json", R"({"disableAllHooks": true,})"},
        {"repo/sub/.claude/settings.local.json", "[true]"}},
       "installed"},
      {"allow-list in a project file",
       "{}",
       {{"repo/sub/.claude/settings.json",
         R"({"allowedHttpHookUrls": ["https://hooks.example.com/*"]})"}},
       "blocked: allowedHttpHookUrls in {root}/repo/sub/.claude/settings.json does not allow the "
       "lumivale collector"},
      {"allow-list in a local file",
       "{}",
       {{"repo/sub/.claude/settings.local.json", R"({"allowedHttpHookUrls": []})"}},
       "blocked: allowedHttpHookUrls in {root}/repo/sub/.claude/settings.local.json does not "
       "allow the lumivale collector"},
      {"allow-list with stars in a local file",
       "{}",
       {{"repo/sub/.claude/settings.local.json",
         R"({"allowedHttpHookUrls": ["http://127.0.0.1:*/*"]})"}},
       "installed"},
      {"managed allow-list with stars",
       "{}",
       {{"etc/managed-settings.json", R"({"allowedHttpHookUrls": ["http://*:*/hooks"]})"}},
       "installed"},
      {"managed allow-list for another host",
       "{}",
       {{"etc/managed-settings.json", R"({"allowedHttpHookUrls": ["http://localhost:*"]})"}},
       "blocked: allowedHttpHookUrls in {root}/etc/managed-settings.json does not allow the "
       "lumivale collector"},
      // Lists are joined across files: the address the installer added to
      // the user's own list is enough.
      {"lists are joined",
       R"({"allowedHttpHookUrls": []})",
       {{"etc/managed-settings.json", R"({"allowedHttpHookUrls": ["http://localhost:*"]})"},
        {"repo/sub/.claude/settings.json", R"({"allowedHttpHookUrls": ["https://x/*"]})"}},
       "installed"},
  };
  // Every case reinstalls, writes its own files, and checks the status three ways: its summary,
  // the same status from project files found ahead, and the warnings.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remove_written_files();
    // Always installs the program's hooks, so the status must say they are installed even when
    // blocked.
    install(c.user);
    for (const auto& [path, text] : c.files) {
      fs::create_directories((root_ / path).parent_path());
      write_file(root_ / path, text);
    }
    const auto status = hooks::installation_status(target_);
    EXPECT_TRUE(status.installed);
    EXPECT_EQ(status.summary(), with_root(c.summary));
    // The files of the folders, found once ahead, give the same status.
    hooks::HookInstallTarget found_ahead = target_;
    // project_settings_files finds each folder's files once; passing them in must change nothing.
    found_ahead.project_settings_files = hooks::project_settings_files(target_.project_folders);
    EXPECT_EQ(hooks::installation_status(found_ahead), status);
    // A blocked status gives exactly one warning, the reason behind a fixed prefix; an unblocked
    // one gives none.
    if (status.blocked_reason) {
      EXPECT_EQ(
          hooks::warning_messages(target_),
          std::vector<std::string>{"Claude live hooks are blocked: " + *status.blocked_reason});
    } else {
      EXPECT_TRUE(hooks::warning_messages(target_).empty());
    }
  }

  // A folder no session works in is not looked at.
  remove_written_files();
  install("{}");
  write_file(root_ / "repo" / "sub" / ".claude" / "settings.json", disabled);
  // Only "elsewhere" is a session folder now, so the disabling file under "repo/sub" is never
  // read.
  target_.project_folders = {root_ / "elsewhere"};
  EXPECT_EQ(hooks::installation_status(target_).summary(), "installed");
}

// A repository rooted at the home folder has no local file of its own at
// its root. The home folder is HOME as every other part of the program reads
// it: a value that is empty or not valid UTF-8 names no home folder.
TEST(HookSettingsGateHome, ARepositoryAtTheHomeFolderHasNoRootLocalFile) {
  TempDir root;
  const fs::path plain_home = root / "home";
  // A folder name ending in the byte 0xff, which is not valid UTF-8.
  const fs::path unreadable_home = root / "home\xff";
  for (const fs::path& home : {plain_home, unreadable_home}) {
    fs::create_directories(home / ".git");
    fs::create_directories(home / "work");
  }
  struct Case {
    const char* name;
    fs::path repository;
    std::optional<std::string> home;
    bool root_local_file_read;
  };
  const Case cases[] = {
      {"HOME is the repository root", plain_home, plain_home.string(), false},
      {"HOME is the repository root, with a trailing slash", plain_home, plain_home.string() + "/",
       false},
      {"HOME is elsewhere", plain_home, (root / "elsewhere").string(), true},
      {"HOME is not set", plain_home, std::nullopt, true},
      {"HOME is empty", plain_home, std::string(), true},
      {"HOME is not valid UTF-8", unreadable_home, unreadable_home.string(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedEnv home_env("HOME", c.home);
    // One file list per folder given; each entry's second member is the file's path.
    const auto files = hooks::project_settings_files({c.repository / "work"});
    ASSERT_EQ(files.size(), 1u);
    // The local file at the repository root, which must be skipped only when HOME names that root.
    const fs::path root_local_file = c.repository / ".claude" / "settings.local.json";
    const bool read = std::any_of(files[0].begin(), files[0].end(),
                                  [&](const auto& file) { return file.second == root_local_file; });
    EXPECT_EQ(read, c.root_local_file_read);
  }
}

// A FIFO in place of a settings file, or an oversized project file, becomes a blocked reason
// naming the file, instead of a read that would wait on the pipe.
TEST_F(HookSettingsGateFiles, AFileThatIsNotARegularFileOrTooLargeIsNamedNotWaitedOn) {
  install("{}");
  struct Case {
    fs::path path;
    bool fifo;
  };
  const std::vector<Case> cases = {
      {*target_.settings_path, true},
      {root_ / "etc" / "managed-settings.json", true},
      {root_ / "repo" / "sub" / ".claude" / "settings.local.json", true},
      {root_ / "repo" / "sub" / ".claude" / "settings.json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    // Keeps what was there, so the file can be put back and the next case sees only its own
    // change.
    const std::string before = fs::exists(c.path) ? test_support::read_file(c.path) : std::string();
    fs::create_directories(c.path.parent_path());
    fs::remove(c.path);
    std::string error;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(c.path.c_str(), 0600), 0);
      error = "not a regular file";
    } else {
      // One byte past kMaxSettingsFileBytes, the 4194304 bytes the error names.
      write_file(c.path, std::string(hooks::kMaxSettingsFileBytes + 1, ' '));
      error = "file is larger than 4194304 bytes";
    }
    const std::string reason = "failed to read Claude settings: " + c.path.string() + ": " + error;
    EXPECT_EQ(hooks::installation_status(target_).blocked_reason, reason);
    EXPECT_EQ(hooks::warning_messages(target_),
              std::vector<std::string>{"Claude live hooks are blocked: " + reason});
    fs::remove(c.path);
    if (!before.empty()) write_file(c.path, before);
  }
  // With every file restored, the hooks count as installed again.
  EXPECT_EQ(hooks::installation_status(target_).summary(), "installed");

  // Installing over a pipe fails at once and leaves it there.
  fs::remove(*target_.settings_path);
  ASSERT_EQ(::mkfifo(target_.settings_path->c_str(), 0600), 0);
  // Install must refuse a FIFO in place of the user file before writing anything.
  auto installed = hooks::install_user_hooks(target_);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().chain(),
            "could not read the settings file (not a regular file); hooks were not changed "
            "\u2014 " +
                target_.settings_path->string());
}

}  // namespace
