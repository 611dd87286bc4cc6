#include "tracking/claude/hooks/installer.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "platform/stop_signal.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace hooks = tracking::claude::hooks;
namespace json = base::json;
using hooks::HookInstallTarget;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

constexpr std::string_view kUrl = "http://127.0.0.1:4600/hooks";
const fs::path kGolden = fs::path(__FILE__).parent_path() / "settings";

HookInstallTarget target_at(const fs::path& path, std::string_view url = kUrl) {
  HookInstallTarget target;
  target.enabled = true;
  target.collector_url = std::string(url);
  target.settings_path = path;
  // No "claude" program to ask, whatever the machine has installed.
  target.program_search_path = "/nonexistent-folder";
  // Nor the machine's managed settings.
  target.managed_settings_dir = "/nonexistent-folder";
  return target;
}

// A folder holding a "claude" program that prints `output` for --version
// (and exits with `code`).
fs::path fake_claude_folder(const TempDir& home, std::string_view output, int code = 0) {
  const fs::path folder = home / "bin";
  fs::create_directories(folder);
  const fs::path program = folder / "claude";
  write_file(program, fmt::format("#!/bin/sh\n[ \"$1\" = --version ] || exit 9\nprintf '%s\\n' "
                                  "'{}'\nexit {}\n",
                                  output, code));
  fs::permissions(program, fs::perms::owner_all);
  return folder;
}

// Compares with a golden file; LUMIVALE_UPDATE_GOLDEN=1 rewrites it instead.
void expect_golden(const fs::path& actual_file, const std::string& golden_name) {
  const std::string actual = read_file(actual_file);
  const fs::path golden = kGolden / golden_name;
  if (const char* update = std::getenv("LUMIVALE_UPDATE_GOLDEN"); update && *update == '1') {
    write_file(golden, actual);
  }
  EXPECT_EQ(actual, read_file(golden)) << golden_name;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The line of a refused change: the cause first, the file or program last.
std::string not_changed(std::string_view cause, const fs::path& concerning) {
  return fmt::format("{}; hooks were not changed \u2014 {}", cause, concerning.string());
}

TEST(HookInstaller, InstallCreatesTheFileFromNothing) {
  TempDir home;
  const fs::path path = home / ".claude" / "settings.json";
  const HookInstallTarget target = target_at(path);
  const auto before = hooks::installation_status(target);
  EXPECT_FALSE(before.installed);
  EXPECT_EQ(before.blocked_reason, std::nullopt);
  EXPECT_EQ(before.summary(), "not installed");
  EXPECT_EQ(hooks::warning_messages(target),
            std::vector<std::string>{"Claude live hooks are not installed. Use the dashboard to "
                                     "enable richer live state."});

  auto status = hooks::install_user_hooks(target);
  ASSERT_TRUE(status.ok()) << status.error().chain();
  EXPECT_TRUE(status->installed);
  EXPECT_FALSE(status->outdated);
  EXPECT_EQ(status->summary(), "installed");
  EXPECT_EQ(status->collector_url, kUrl);
  EXPECT_EQ(status->settings_path, path);
  expect_golden(path, "from_nothing.after.json");
  // A new settings file is the user's alone.
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(entries_in(home / ".claude"), 1u);
  EXPECT_TRUE(hooks::warning_messages(target).empty());

  // Installing again gives the same file.
  ASSERT_TRUE(hooks::install_user_hooks(target).ok());
  expect_golden(path, "from_nothing.after.json");

  auto removed = hooks::uninstall_user_hooks(target);
  ASSERT_TRUE(removed.ok());
  EXPECT_FALSE(removed->installed);
  expect_golden(path, "from_nothing.uninstalled.json");
}

TEST(HookInstaller, KeepsTheUsersOwnHooksAndAllowList) {
  TempDir home;
  const fs::path path = home / "settings.json";
  write_file(path, read_file(kGolden / "user_hooks.before.json"));
  const HookInstallTarget target = target_at(path);

  auto status = hooks::install_user_hooks(target);
  ASSERT_TRUE(status.ok()) << status.error().chain();
  EXPECT_TRUE(status->installed);
  EXPECT_EQ(status->blocked_reason, std::nullopt);
  expect_golden(path, "user_hooks.installed.json");

  auto removed = hooks::uninstall_user_hooks(target);
  ASSERT_TRUE(removed.ok()) << removed.error().chain();
  EXPECT_FALSE(removed->installed);
  EXPECT_FALSE(removed->outdated);
  // Everything that was the user's, as the user wrote it.
  EXPECT_EQ(read_file(path), read_file(kGolden / "user_hooks.before.json"));
}

TEST(HookInstaller, ReplacesEntriesOfOutdatedPorts) {
  TempDir home;
  const fs::path path = home / "settings.json";
  write_file(path, read_file(kGolden / "outdated.before.json"));
  const HookInstallTarget target = target_at(path);
  const auto before = hooks::installation_status(target);
  EXPECT_TRUE(before.outdated);
  EXPECT_FALSE(before.installed);
  EXPECT_EQ(before.summary(), "outdated install \u2014 reinstall hooks");

  auto status = hooks::install_user_hooks(target);
  ASSERT_TRUE(status.ok()) << status.error().chain();
  EXPECT_TRUE(status->installed);
  EXPECT_FALSE(status->outdated);
  expect_golden(path, "outdated.installed.json");

  // The same file seen by a collector that moved to another port.
  const auto moved = hooks::installation_status(target_at(path, "http://127.0.0.1:4700/hooks"));
  EXPECT_FALSE(moved.installed);
  EXPECT_TRUE(moved.outdated);
  EXPECT_EQ(hooks::warning_messages(target_at(path, "http://127.0.0.1:4700/hooks")),
            std::vector<std::string>{
                "Claude live hooks point at an outdated collector address. Reinstall hooks from "
                "the dashboard to repair them."});
}

TEST(HookInstaller, RefusesMisshapenFilesAndLeavesThemAlone) {
  struct Case {
    std::string text;
    std::string install_cause;
    std::optional<std::string> blocked;
  };
  const std::string secret = "sk-ant-secret-value";
  const std::vector<Case> cases = {
      {"[1, 2]", "Claude settings root must be a JSON object",
       "Claude settings root must be a JSON object"},
      {R"({"hooks": []})", R"(Claude settings "hooks" must be a JSON object)", std::nullopt},
      {R"({"hooks": {"Stop": {"x": 1}}})", "Claude settings hooks.Stop must be an array",
       std::nullopt},
      {R"({"allowedHttpHookUrls": "http://127.0.0.1:*"})",
       R"(Claude settings "allowedHttpHookUrls" must be an array)", std::nullopt},
      {"{\"env\": {\"TOKEN\": \"" + secret + "\"} \"model\": 1}",
       "the settings file is not valid JSON (expected `,` or `}` at line 1 column 42)",
       "Claude settings are invalid JSON: expected `,` or `}` at line 1 column 42"},
      {"{\"env\": {\"TOKEN\": \"" + secret + "\n\"}}",
       "the settings file is not valid JSON (control character (\\u0000-\\u001F) found while "
       "parsing a string at line 2 column 0)",
       "Claude settings are invalid JSON: control character (\\u0000-\\u001F) found while "
       "parsing a string at line 2 column 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir home;
    const fs::path path = home / "settings.json";
    write_file(path, c.text);
    const HookInstallTarget target = target_at(path);

    auto installed = hooks::install_user_hooks(target);
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().chain(), not_changed(c.install_cause, path));
    EXPECT_EQ(installed.error().chain().find(secret), std::string::npos);
    EXPECT_EQ(read_file(path), c.text);
    EXPECT_EQ(entries_in(home.path()), 1u);

    const auto status = hooks::installation_status(target);
    EXPECT_EQ(status.blocked_reason, c.blocked);
    for (const std::string& warning : hooks::warning_messages(target)) {
      EXPECT_EQ(warning.find(secret), std::string::npos) << warning;
    }
    // Uninstall changes nothing in any of them (and fails where they are not JSON objects).
    (void)hooks::uninstall_user_hooks(target);
    EXPECT_EQ(read_file(path), c.text);
  }
}

TEST(HookInstaller, KeepsASymbolicLinkAndAPrivateFileAsTheyWere) {
  TempDir home;
  fs::create_directories(home / "dotfiles");
  fs::create_directories(home / ".claude");
  const fs::path real = home / "dotfiles" / "claude-settings.json";
  write_file(real, read_file(kGolden / "user_hooks.before.json"));
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  const fs::path link = home / ".claude" / "settings.json";
  fs::create_symlink("../dotfiles/claude-settings.json", link);

  auto status = hooks::install_user_hooks(target_at(link));
  ASSERT_TRUE(status.ok()) << status.error().chain();
  EXPECT_TRUE(status->installed);
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), fs::path("../dotfiles/claude-settings.json"));
  EXPECT_EQ(mode_of(real), 0600u);
  expect_golden(real, "user_hooks.installed.json");
  EXPECT_EQ(entries_in(home / "dotfiles"), 1u);
  EXPECT_EQ(entries_in(home / ".claude"), 1u);

  ASSERT_TRUE(hooks::uninstall_user_hooks(target_at(link)).ok());
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(mode_of(real), 0600u);
  EXPECT_EQ(read_file(real), read_file(kGolden / "user_hooks.before.json"));
}

// Files this process writes may not grow past `bytes` while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &saved_action_);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    active_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::sigaction(SIGXFSZ, &saved_action_, nullptr);
  }
  bool active() const { return active_; }

 private:
  rlimit saved_{};
  struct sigaction saved_action_ {};
  bool active_ = false;
};

TEST(HookInstaller, AFailedWriteLeavesTheOriginalBytes) {
  TempDir home;
  const fs::path path = home / "settings.json";
  const std::string original = read_file(kGolden / "user_hooks.before.json");
  write_file(path, original);
  base::Result<hooks::ClaudeHookInstallationStatus> status = base::Error("not run");
  {
    FileSizeLimit limit(original.size());
    ASSERT_TRUE(limit.active());
    status = hooks::install_user_hooks(target_at(path));
  }
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().chain(),
            not_changed("could not write the settings file (File too large)", path));
  EXPECT_EQ(read_file(path), original);
  EXPECT_EQ(entries_in(home.path()), 1u);
}

TEST(HookInstaller, RedoesTheEditWhenAnotherProgramSavedInBetween) {
  TempDir home;
  const fs::path path = home / "settings.json";
  write_file(path, R"({"model": "opus"})");
  hooks::SettingsWriteOptions options;
  std::vector<int> checks;
  options.before_check = [&](int attempt) {
    checks.push_back(attempt);
    if (attempt == 1) write_file(path, R"({"model": "sonnet", "theme": "dark"})");
  };
  auto status = hooks::install_user_hooks(target_at(path), options);
  ASSERT_TRUE(status.ok()) << status.error().chain();
  EXPECT_EQ(checks, (std::vector<int>{1, 2}));
  EXPECT_TRUE(status->installed);
  // The other program's save is kept.
  const std::string text = read_file(path);
  auto settings = base::json::Document();
  const auto root = settings.parse(text);
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->find("model")->as_string(), "sonnet");
  EXPECT_EQ(root->find("theme")->as_string(), "dark");
  EXPECT_EQ(entries_in(home.path()), 1u);
}

TEST(HookInstaller, GivesUpOnAFileThatKeepsChanging) {
  TempDir home;
  const fs::path path = home / "settings.json";
  write_file(path, "{}");
  hooks::SettingsWriteOptions options;
  options.max_attempts = 3;
  int saves = 0;
  options.before_check = [&](int) { write_file(path, fmt::format(R"({{"save": {}}})", ++saves)); };

  auto installed = hooks::install_user_hooks(target_at(path), options);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(
      installed.error().chain(),
      not_changed("another program kept changing the settings file (gave up after 3 attempts)",
                  path));
  EXPECT_EQ(read_file(path), R"({"save": 3})");

  // Uninstall redoes its edit the same way.
  write_file(path, read_file(kGolden / "from_nothing.after.json"));
  saves = 0;
  options.before_check = [&](int attempt) {
    if (attempt == 1) write_file(path, read_file(kGolden / "outdated.installed.json"));
  };
  auto removed = hooks::uninstall_user_hooks(target_at(path), options);
  ASSERT_TRUE(removed.ok()) << removed.error().chain();
  expect_golden(path, "outdated.uninstalled.json");
  EXPECT_EQ(entries_in(home.path()), 1u);
}

TEST(HookInstaller, OnlyAMissingFileCountsAsAbsent) {
  TempDir home;
  // A link that points at itself cannot be read, yet it is not missing.
  const fs::path path = home / "settings.json";
  fs::create_symlink("settings.json", path);
  const HookInstallTarget target = target_at(path);
  auto installed = hooks::install_user_hooks(target);
  ASSERT_FALSE(installed.ok());
  const std::string unreadable =
      not_changed("could not read the settings file (Too many levels of symbolic links)", path);
  EXPECT_EQ(installed.error().chain(), unreadable);
  auto removed = hooks::uninstall_user_hooks(target);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().chain(), unreadable);
  EXPECT_EQ(
      hooks::installation_status(target).blocked_reason,
      "failed to read Claude settings: " + path.string() + ": Too many levels of symbolic links");
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(entries_in(home.path()), 1u);

  // A folder in the file's place.
  const fs::path folder = home / "folder.json";
  fs::create_directories(folder);
  auto over_folder = hooks::install_user_hooks(target_at(folder));
  ASSERT_FALSE(over_folder.ok());
  EXPECT_EQ(over_folder.error().chain(),
            not_changed("could not read the settings file (Is a directory)", folder));
  EXPECT_TRUE(fs::is_directory(folder));
}

// The settings folder is a link to nowhere: the file reads as missing, and
// the folder cannot be made in the link's place.
TEST(HookInstaller, AFolderThatCannotBeMadeIsNamedAfterTheCause) {
  TempDir home;
  fs::create_symlink(home / "nowhere", home / ".claude");
  auto installed = hooks::install_user_hooks(target_at(home / ".claude" / "settings.json"));
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().chain(),
            not_changed("could not create the settings folder (File exists)", home / ".claude"));
  EXPECT_TRUE(fs::is_symlink(home / ".claude"));
  EXPECT_FALSE(fs::exists(home / "nowhere"));
}

TEST(HookInstaller, UninstallWritesOnlyWhenItRemovedSomething) {
  TempDir home;
  const fs::path path = home / "settings.json";
  const HookInstallTarget target = target_at(path);

  // No file: nothing is created.
  auto missing = hooks::uninstall_user_hooks(target);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(fs::exists(path));

  // Nothing of ours: the user's own layout stays, byte for byte and file for file.
  const std::string own = read_file(kGolden / "user_hooks.before.json");
  write_file(path, own);
  struct stat before {};
  ::stat(path.c_str(), &before);
  ASSERT_TRUE(hooks::uninstall_user_hooks(target).ok());
  struct stat after {};
  ::stat(path.c_str(), &after);
  EXPECT_EQ(read_file(path), own);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // The user's own empty group and empty event array are not ours to tidy:
  // nothing is removed, so nothing is written.
  const std::string empty_ones =
      R"({"hooks": {"Stop": [{"hooks": []}], "Notification": [], "PreToolUse": [{"matcher": "x", "hooks": [{"type": "command", "command": "a"}]}]}})";
  write_file(path, empty_ones);
  ASSERT_TRUE(hooks::uninstall_user_hooks(target).ok());
  EXPECT_EQ(read_file(path), empty_ones);
}

TEST(HookInstaller, UninstallKeepsAGroupTheUserSharesWithUs) {
  base::json::Document document;
  auto root = document.parse(
      R"({"hooks":{"Stop":[{"matcher":"*","hooks":[{"type":"command","command":"say"},)"
      R"({"type":"http","url":"http://127.0.0.1:4600/hooks"}]}],"Other":"text"},)"
      R"("allowedHttpHookUrls":["http://127.0.0.1:4600/hooks",7,"http://127.0.0.1:4600/hooks/x"]})");
  ASSERT_TRUE(root.ok());
  auto settings = base::json::OwnedValue::from(*root);
  auto changed = hooks::uninstall_hooks_from_settings(settings, kUrl);
  ASSERT_TRUE(changed.ok());
  EXPECT_TRUE(*changed);
  EXPECT_EQ(*hooks::serialize_settings(settings),
            R"({
  "allowedHttpHookUrls": [
    7,
    "http://127.0.0.1:4600/hooks/x"
  ],
  "hooks": {
    "Other": "text",
    "Stop": [
      {
        "hooks": [
          {
            "command": "say",
            "type": "command"
          }
        ],
        "matcher": "*"
      }
    ]
  }
})");
  auto again = hooks::uninstall_hooks_from_settings(settings, kUrl);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
}

TEST(HookInstaller, RecognisesItsOwnEntries) {
  const auto entry = [](std::string_view json) {
    base::json::Document document;
    return base::json::OwnedValue::from(document.parse(json).value());
  };
  // Ours: our status message (at any address), or exactly our address.
  EXPECT_TRUE(hooks::hook_is_lumivale(
      entry(R"({"type":"http","url":"http://127.0.0.1:4600/hooks"})"), kUrl));
  EXPECT_TRUE(hooks::hook_is_lumivale(
      entry(R"({"type":"http","statusMessage":"lumivale live tracking","url":"http://x/y"})"),
      kUrl));
  // Another local tool posting to a loopback /hooks path is not ours.
  EXPECT_FALSE(
      hooks::hook_is_lumivale(entry(R"({"type":"http","url":"http://127.0.0.1:9/hooks"})"), kUrl));
  EXPECT_FALSE(hooks::hook_is_lumivale(
      entry(R"({"type":"http","statusMessage":"other","url":"http://127.0.0.1:9/hooks"})"), kUrl));
  EXPECT_FALSE(hooks::hook_is_lumivale(
      entry(R"({"type":"command","statusMessage":"lumivale live tracking"})"), kUrl));
  EXPECT_FALSE(hooks::hook_is_lumivale(entry(R"({"url":"http://127.0.0.1:4600/hooks"})"), kUrl));
  EXPECT_FALSE(hooks::hook_is_lumivale(entry(R"(["http"])"), kUrl));
}

// Settings files in the layout the program writes, installed then
// uninstalled: everything that is not ours comes back byte for byte.
TEST(HookInstaller, InstallThenUninstallGivesBackEveryEntryThatIsNotOurs) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // empty: the same as before
  };
  const std::vector<Case> cases = {
      {"another tool's loopback hook with its own status message",
       R"({
  "allowedHttpHookUrls": [
    "http://127.0.0.1:4601/hooks",
    "http://127.0.0.1:5000/hooks"
  ],
  "hooks": {
    "Stop": [
      {
        "hooks": [
          {
            "statusMessage": "other tool",
            "type": "http",
            "url": "http://127.0.0.1:4601/hooks"
          },
          {
            "type": "http",
            "url": "http://127.0.0.1:5000/hooks"
          }
        ]
      }
    ]
  }
})",
       ""},
      {"a remote http hook and command hooks",
       R"({
  "hooks": {
    "PreToolUse": [
      {
        "hooks": [
          {
            "command": "~/bin/check.sh",
            "timeout": 30,
            "type": "command"
          }
        ],
        "matcher": "Bash"
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "timeout": 2,
            "type": "http",
            "url": "https://hooks.example.com/claude"
          }
        ]
      }
    ]
  }
})",
       ""},
      {"empty groups and event arrays of the user",
       R"({
  "hooks": {
    "Stop": [
      {
        "hooks": []
      },
      {
        "hooks": [],
        "matcher": "x"
      }
    ],
    "TeammateIdle": []
  }
})",
       ""},
      // The user's empty "hooks" object comes back emptied.
      {"numbers beyond 64 bits, minus zero and exponents",
       R"({
  "cleanupPeriodDays": 123456789012345678901234567890,
  "hooks": {},
  "limits": [
    -0,
    1E+2,
    2.50,
    -18446744073709551617
  ]
})",
       ""},
      {"ours at the current and an older port, and by status message only",
       R"({
  "allowedHttpHookUrls": [
    "http://127.0.0.1:4599/hooks",
    "http://127.0.0.1:4600/hooks",
    "http://127.0.0.1:4601/hooks",
    "http://localhost:9/hooks"
  ],
  "hooks": {
    "PostToolUse": [
      {
        "hooks": [
          {
            "type": "http",
            "url": "http://127.0.0.1:4600/hooks"
          }
        ]
      }
    ],
    "SessionStart": [
      {
        "hooks": [
          {
            "statusMessage": "lumivale live tracking",
            "timeout": 1.5,
            "type": "http",
            "url": "http://127.0.0.1:4599/hooks"
          }
        ]
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "command": "say done",
            "type": "command"
          },
          {
            "statusMessage": "lumivale live tracking",
            "type": "http",
            "url": "http://localhost:9/hooks"
          }
        ]
      },
      {
        "hooks": []
      }
    ]
  }
})",
       R"({
  "allowedHttpHookUrls": [
    "http://127.0.0.1:4601/hooks"
  ],
  "hooks": {
    "Stop": [
      {
        "hooks": [
          {
            "command": "say done",
            "type": "command"
          }
        ]
      },
      {
        "hooks": []
      }
    ]
  }
})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const fs::path path = home / "settings.json";
    write_file(path, c.before);
    const HookInstallTarget target = target_at(path);
    auto installed = hooks::install_user_hooks(target);
    ASSERT_TRUE(installed.ok()) << installed.error().chain();
    EXPECT_TRUE(installed->installed);
    EXPECT_FALSE(installed->outdated);
    ASSERT_TRUE(hooks::uninstall_user_hooks(target).ok());
    EXPECT_EQ(read_file(path), c.after.empty() ? c.before : c.after);
    EXPECT_EQ(entries_in(home.path()), 1u);
  }
}

// A settings file in `home` holding `text`.
fs::path settings_file(const TempDir& home, const std::string& text) {
  const fs::path path = home / "settings.json";
  write_file(path, text);
  return path;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

json::OwnedValue parsed_settings(std::string_view text) {
  // Claude Code reads past a leading byte-order mark.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  json::Document document;
  auto root = document.parse(text);
  EXPECT_TRUE(root.ok()) << text;
  if (!root.ok()) return json::OwnedValue();
  auto value = json::OwnedValue::from(*root);
  // Repeated keys read as their last, as Claude Code reads them.
  value.sort_keys();
  return value;
}

// What an install into `original` (holding nothing of ours) must read as:
// the user's settings, one own group more in each event, and the address at
// the end of an allow list that was there.
json::OwnedValue value_after_install(std::string_view original, std::string_view url) {
  json::OwnedValue value = parsed_settings(original);
  const json::OwnedValue group = parsed_settings(fmt::format(
      R"({{"hooks":[{{"statusMessage":"lumivale live tracking","timeout":1.5,"type":"http","url":"{}"}}]}})",
      url));
  auto& root = *value.as_object();
  if (!value.find("hooks"))
    root.emplace_back("hooks", json::OwnedValue(json::OwnedValue::Object{}));
  json::OwnedValue& hooks = *value.find("hooks");
  for (const std::string_view event : hooks::kHookEvents) {
    if (!hooks.find(event)) {
      hooks.as_object()->emplace_back(std::string(event),
                                      json::OwnedValue(json::OwnedValue::Array{}));
    }
    hooks.find(event)->as_array()->push_back(group);
  }
  if (json::OwnedValue* allowed = value.find("allowedHttpHookUrls")) {
    allowed->as_array()->push_back(json::OwnedValue(std::string(url)));
  }
  value.sort_keys();
  return value;
}

// Whether `inner` is `outer` with bytes taken out: an install that only
// adds never changes or drops a byte of the user's.
bool only_added_to(std::string_view inner, std::string_view outer) {
  std::size_t at = 0;
  for (const char byte : outer) {
    if (at < inner.size() && inner[at] == byte) ++at;
  }
  return at == inner.size();
}

// Files as people write them: installing adds the program's spans and
// nothing else, reinstalling for a new port replaces them, and uninstalling
// after either gives back the very bytes the user had, apart from what a row
// says it changes, and why.
TEST(HookInstaller, InstallKeepsEveryByteOfTheUsersLayout) {
  struct Case {
    const char* name;
    std::string text;
    // The file after the uninstall, when it is not `text`.
    std::optional<std::string> after = std::nullopt;
    const char* why = "";
  };
  const char* const kHooksObjectStays =
      "the install made a \"hooks\" object; emptied, it stays, since its text no longer tells "
      "whether the user wrote it";
  const std::vector<Case> cases = {
      {"tabs, keys in the user's order, a matcher group, final line break",
       "{\n\t\"model\": \"opus\",\n\t\"hooks\": {\n\t\t\"PreToolUse\": [\n\t\t\t{\n"
       "\t\t\t\t\"matcher\": \"Bash\",\n\t\t\t\t\"hooks\": [\n\t\t\t\t\t{ \"type\": \"command\", "
       "\"command\": \"~/bin/check.sh\" }\n\t\t\t\t]\n\t\t\t}\n\t\t]\n\t},\n"
       "\t\"cleanupPeriodDays\": 30\n}\n"},
      {"four spaces, CRLF, no final line break, an inline allow list",
       "{\r\n    \"permissions\": {\r\n        \"deny\": [],\r\n        \"allow\": "
       "[\"Bash(ls)\"]\r\n    },\r\n    \"allowedHttpHookUrls\": "
       "[\"https://hooks.example.com/*\"]\r\n}",
       "{\r\n    \"permissions\": {\r\n        \"deny\": [],\r\n        \"allow\": "
       "[\"Bash(ls)\"]\r\n    },\r\n    \"allowedHttpHookUrls\": "
       "[\"https://hooks.example.com/*\"],\r\n    \"hooks\": {}\r\n}",
       kHooksObjectStays},
      {"one line, numbers and strings as written, no hooks yet",
       R"({"z":1.50,"a":1e3,"big":123456789012345678901234567890,"neg":-0,"s":"caf\u00e9 \"q\" \/ é 😀","t":"\ud83d\ude00"})",
       R"({"z":1.50,"a":1e3,"big":123456789012345678901234567890,"neg":-0,"s":"caf\u00e9 \"q\" \/ é 😀","t":"\ud83d\ude00","hooks":{}})",
       kHooksObjectStays},
      {"one line, the user's hooks and allow list",
       R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"x"}]}]},"allowedHttpHookUrls":["https://x/*"]})"},
      {"repeated keys: only the last is read and edited",
       "{\n  \"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"a\"}]}]},\n"
       "  \"hooks\": {\n    \"Stop\": [],\n    \"Notification\": [\n      {\n        \"hooks\": "
       "[{\"type\": \"command\", \"command\": \"b\"}]\n      }\n    ],\n    \"Stop\": [\n      "
       "{\"matcher\": \"\", \"hooks\": [{\"type\": \"command\", \"command\": \"c\"}]}\n    ]\n  "
       "},\n  \"allowedHttpHookUrls\": 7,\n  \"allowedHttpHookUrls\": [\"*\"]\n}\n"},
      {"the user's empty group and another event's empty array",
       "{\n  \"hooks\": {\n    \"Stop\": [\n      {\n        \"hooks\": []\n      }\n    ],\n"
       "    \"TeammateIdle\": []\n  },\n  \"env\": {\"A\": \"1\"}\n}\n"},
      {"keys out of order, two spaces, another event's empty array",
       "{\n  \"theme\": \"dark\",\n  \"hooks\": {\n    \"TeammateIdle\": []\n  },\n  "
       "\"allowedHttpHookUrls\": [\n    "
       "\"http://localhost:*\"\n  ],\n  \"env\": {}\n}"},
      {"an empty \"hooks\" object of the user's", R"({"hooks": {}})"},
      {"a byte-order mark, CRLF, four spaces, the user's hooks",
       "\xEF\xBB\xBF{\r\n    \"hooks\": {\r\n        \"Stop\": [\r\n            {\r\n"
       "                \"hooks\": [\r\n                    {\"type\": \"command\", \"command\": "
       "\"say done\"}\r\n                ]\r\n            }\r\n        ]\r\n    },\r\n"
       "    \"allowedHttpHookUrls\": [\"http://localhost:*\"]\r\n}\r\n"},
      {"a byte-order mark and an empty \"hooks\" object", "\xEF\xBB\xBF{\"hooks\": {}}"},
      {"an empty object", "{}\n", "{\n  \"hooks\": {}\n}\n", kHooksObjectStays},
      {"the user's empty array of an event the program hooks",
       "{\n  \"hooks\": {\n    \"Stop\": [],\n    \"TeammateIdle\": []\n  }\n}",
       "{\n  \"hooks\": {\n    \"TeammateIdle\": []\n  }\n}",
       "the program's group went into the user's empty \"Stop\" array, and the array goes "
       "with it"},
      {"the user's hooks of every type, two spaces",
       R"({
  "hooks": {
    "PreToolUse": [
      {
        "matcher": "Edit|Write",
        "hooks": [
          {"type": "command", "command": "~/bin/check.sh", "timeout": 30},
          {"type": "mcp_tool", "server": "guard", "tool": "check", "input": {"path": "${tool_input.file_path}"}}
        ]
      }
    ],
    "PostToolUse": [
      {"hooks": [{"type": "http", "url": "http://127.0.0.1:9000/hooks", "headers": {"Authorization": "Bearer $TOKEN"}, "allowedEnvVars": ["TOKEN"]}]}
    ],
    "Stop": [
      {
        "hooks": [
          {"type": "prompt", "prompt": "Is the task done? $ARGUMENTS"},
          {"type": "agent", "prompt": "Check that the tests pass", "model": "haiku"}
        ]
      }
    ],
    "UserPromptSubmit": [{"hooks": [{"type": "command", "command": "log-prompt", "async": true}]}]
  },
  "allowedHttpHookUrls": [
    "http://127.0.0.1:9000/*"
  ]
}
)"},
      {"the user's entries in a group with an entry of the program's, tabs",
       "{\n\t\"hooks\": {\n\t\t\"Stop\": [\n\t\t\t{\n\t\t\t\t\"hooks\": [\n"
       "\t\t\t\t\t{\"type\": \"command\", \"command\": \"say done\"},\n"
       "\t\t\t\t\t{\"statusMessage\": \"lumivale live tracking\", \"timeout\": 1.5, \"type\": "
       "\"http\", \"url\": \"http://127.0.0.1:4599/hooks\"},\n"
       "\t\t\t\t\t{\"type\": \"prompt\", \"prompt\": \"Done?\"}\n\t\t\t\t]\n\t\t\t}\n\t\t]\n\t},\n"
       "\t\"allowedHttpHookUrls\": [\n\t\t\"http://127.0.0.1:4599/hooks\",\n\t\t\"https://x/*\"\n"
       "\t]\n}\n",
       "{\n\t\"hooks\": {\n\t\t\"Stop\": [\n\t\t\t{\n\t\t\t\t\"hooks\": [\n"
       "\t\t\t\t\t{\"type\": \"command\", \"command\": \"say done\"},\n"
       "\t\t\t\t\t{\"type\": \"prompt\", \"prompt\": \"Done?\"}\n\t\t\t\t]\n\t\t\t}\n\t\t]\n\t},\n"
       "\t\"allowedHttpHookUrls\": [\n\t\t\"https://x/*\"\n\t]\n}\n",
       "the entry and the address an earlier install left at port 4599 are the program's; the "
       "user's entries beside it stay"},
      {"one line, blanks inside the user's empty \"hooks\"", "{\"hooks\": { \t }}"},
      {"one line, blanks inside an empty allow list and an empty \"hooks\"",
       R"({"hooks":{ },"allowedHttpHookUrls":[  ]})"},
      {"lines of blanks inside the empty \"hooks\" and allow list",
       "{\n  \"model\": \"opus\",\n  \"hooks\": {\n    \n  },\n  \"allowedHttpHookUrls\": "
       "[\n\n  ]\n}\n"},
      {"CRLF and tabs, blanks inside the empty \"hooks\" and allow list",
       "{\r\n\t\"hooks\": {\r\n\t\t\r\n\t},\r\n\t\"allowedHttpHookUrls\": [\t]\r\n}\r\n"},
      {"a repeated event whose last copy is an empty array with a blank, one line",
       R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "x"}]}], "Stop": [ ]}})"},
      {"a repeated event whose last copy is an empty array with a blank line",
       "{\n  \"hooks\": {\n    \"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": "
       "\"x\"}]}],\n    \"Stop\": [\n      \n    ]\n  }\n}\n"},
      {"blanks inside an empty root", "{ \t }", "{ \t \n  \"hooks\": {}\n}", kHooksObjectStays},
      {"blanks around the program's address, alone in the allow list",
       "{\"hooks\": {}, \"allowedHttpHookUrls\": [ \"http://127.0.0.1:4600/hooks\" ]}",
       "{\"hooks\": {}, \"allowedHttpHookUrls\": [ ]}",
       "the address is the program's and goes; the blank before it stood after the bracket, "
       "and stays there"},
  };
  const std::vector<std::vector<std::string_view>> install_runs = {
      {kUrl}, {kUrl, std::string_view("http://127.0.0.1:4700/hooks")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& expected = c.after ? *c.after : c.text;
    for (const std::vector<std::string_view>& urls : install_runs) {
      SCOPED_TRACE(urls.size() == 1 ? "install, uninstall"
                                    : "install, install on another port, uninstall");
      TempDir home;
      const fs::path path = settings_file(home, c.text);
      for (const std::string_view url : urls) {
        SCOPED_TRACE(url);
        auto installed = hooks::install_user_hooks(target_at(path, url));
        ASSERT_TRUE(installed.ok()) << installed.error().chain();
        EXPECT_TRUE(installed->installed);
        EXPECT_FALSE(installed->outdated);
        const std::string text = read_file(path);
        EXPECT_TRUE(only_added_to(expected, text)) << text;
        // Installing for another port replaced the entries of the first.
        EXPECT_EQ(parsed_settings(text), value_after_install(expected, url)) << text;
      }
      auto removed = hooks::uninstall_user_hooks(target_at(path, urls.back()));
      ASSERT_TRUE(removed.ok()) << removed.error().chain();
      EXPECT_EQ(read_file(path), expected) << c.why;
    }
  }
}

// The program's events after the user's unindented keys follow them at
// their indentation, with the two-space step (the file shows no other),
// however long the line the "hooks" object opens on; the uninstall gives
// the bytes back.
TEST(HookInstaller, UnindentedKeysAfterALongFirstLine) {
  std::string text =
      R"({"notes": ")" + std::string(std::size_t{256} << 10, 'n') + R"(", "hooks": {)";
  for (int event = 0; event < 3; ++event) {
    text += fmt::format(
        "{}\n\"Event{}\": [{{\"hooks\": [{{\"type\": \"command\", \"command\": "
        "\"true\"}}]}}]",
        event == 0 ? "" : ",", event);
  }
  const std::string end = "\n}}\n";
  text += end;
  std::string ours;
  for (const std::string_view event : hooks::kHookEvents) {
    ours += fmt::format(
        ",\n\"{}\": [\n  {{\n    \"hooks\": [\n      {{\n        \"statusMessage\": \"lumivale "
        "live tracking\",\n        \"timeout\": 1.5,\n        \"type\": \"http\",\n        "
        "\"url\": \"{}\"\n      }}\n    ]\n  }}\n]",
        event, kUrl);
  }
  TempDir home;
  const fs::path path = settings_file(home, text);
  auto installed = hooks::install_user_hooks(target_at(path));
  ASSERT_TRUE(installed.ok()) << installed.error().chain();
  EXPECT_TRUE(installed->installed);
  const std::string after = read_file(path);
  const std::string_view users = std::string_view(text).substr(0, text.size() - end.size());
  ASSERT_TRUE(after.starts_with(users)) << "the install changed the user's bytes";
  EXPECT_EQ(after.substr(users.size()), ours + end);
  ASSERT_TRUE(hooks::uninstall_user_hooks(target_at(path)).ok());
  EXPECT_TRUE(read_file(path) == text) << "the uninstall changed the user's bytes";
}

// How often the allow list of the settings at `path` holds `url`.
std::size_t times_allowed(const fs::path& path, std::string_view url) {
  const json::OwnedValue settings = parsed_settings(read_file(path));
  const json::OwnedValue* allowed = settings.find("allowedHttpHookUrls");
  if (!allowed || !allowed->as_array()) return 0;
  return static_cast<std::size_t>(
      std::count_if(allowed->as_array()->begin(), allowed->as_array()->end(),
                    [&](const json::OwnedValue& element) {
                      return element.as_string() && *element.as_string() == url;
                    }));
}

// An entry of the user's that names the collector address, without being
// the program's (not of type "http"), keeps the address allowed through an
// uninstall; the installs that follow find it there and add no copy.
TEST(HookInstaller, TheCollectorAddressIsAllowedOnce) {
  struct Case {
    const char* name;
    std::string entry;
    std::string allowed;
    // Whether the uninstall gives back the file as it was: the address
    // that stays was the user's.
    bool back_as_it_was;
  };
  const auto with_url = [](std::string text) {
    for (auto at = text.find("{url}"); at != std::string::npos; at = text.find("{url}")) {
      text.replace(at, 5, kUrl);
    }
    return text;
  };
  const std::vector<Case> cases = {
      {"a command entry", R"({"type": "command", "command": "notify", "url": "{url}"})",
       R"(["https://x/*"])", false},
      {"an \"HTTP\" entry", R"({"type": "HTTP", "url": "{url}"})", R"(["https://x/*"])", false},
      {"a command entry, the address allowed by the user", R"({"type": "command", "url": "{url}"})",
       R"(["{url}", "https://x/*"])", true},
  };
  const std::string_view moved = "http://127.0.0.1:4700/hooks";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string entry = with_url(c.entry);
    const std::string text = R"({"hooks": {"Stop": [{"hooks": [)" + entry +
                             R"(]}]}, "allowedHttpHookUrls": )" + with_url(c.allowed) + "}";
    TempDir home;
    const fs::path path = settings_file(home, text);
    for (int install = 1; install <= 4; ++install) {
      SCOPED_TRACE(install);
      auto installed = hooks::install_user_hooks(target_at(path));
      ASSERT_TRUE(installed.ok()) << installed.error().chain();
      EXPECT_TRUE(installed->installed);
      EXPECT_EQ(times_allowed(path, kUrl), 1u) << read_file(path);
    }
    ASSERT_TRUE(hooks::uninstall_user_hooks(target_at(path)).ok());
    EXPECT_EQ(times_allowed(path, kUrl), 1u) << read_file(path);
    EXPECT_NE(read_file(path).find(entry), std::string::npos) << read_file(path);
    if (c.back_as_it_was) {
      EXPECT_EQ(read_file(path), text);
    }

    // A collector on another port: its address once, and the one the
    // user's entry names still there.
    for (int install = 1; install <= 2; ++install) {
      ASSERT_TRUE(hooks::install_user_hooks(target_at(path, moved)).ok());
    }
    EXPECT_EQ(times_allowed(path, moved), 1u) << read_file(path);
    EXPECT_EQ(times_allowed(path, kUrl), 1u) << read_file(path);
    ASSERT_TRUE(hooks::uninstall_user_hooks(target_at(path, moved)).ok());
    EXPECT_EQ(times_allowed(path, moved), 0u) << read_file(path);
  }
}

// The program's spans go with their commas and lines; what is left is laid
// out as the user had it.
TEST(HookInstaller, UninstallTakesOutOnlyTheProgramsSpans) {
  const std::string ours =
      R"({"statusMessage": "lumivale live tracking", "timeout": 1.5, "type": "http", "url": "http://127.0.0.1:4600/hooks"})";
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"the user's command hook in the program's group",
       "{\n\t\"hooks\": {\n\t\t\"Stop\": [\n\t\t\t{\n\t\t\t\t\"hooks\": [\n\t\t\t\t\t" + ours +
           ",\n\t\t\t\t\t{\"type\": \"command\", \"command\": \"say done\"}\n\t\t\t\t]\n\t\t\t}\n"
           "\t\t]\n\t}\n}\n",
       "{\n\t\"hooks\": {\n\t\t\"Stop\": [\n\t\t\t{\n\t\t\t\t\"hooks\": [\n\t\t\t\t\t"
       "{\"type\": \"command\", \"command\": \"say done\"}\n\t\t\t\t]\n\t\t\t}\n\t\t]\n\t}\n}\n"},
      {"a matcher group before the program's, a whole event of the program's after",
       "{\n    \"hooks\": {\n        \"PreToolUse\": [\n            {\"matcher\": \"Bash\", "
       "\"hooks\": [{\"type\": \"command\", \"command\": \"x\"}]},\n            {\"hooks\": [" +
           ours + "]}\n        ],\n        \"Stop\": [{\"hooks\": [" + ours +
           "]}]\n    },\n    \"model\": \"opus\"\n}",
       "{\n    \"hooks\": {\n        \"PreToolUse\": [\n            {\"matcher\": \"Bash\", "
       "\"hooks\": [{\"type\": \"command\", \"command\": \"x\"}]}\n        ]\n    },\n    "
       "\"model\": \"opus\"\n}"},
      // The emptied "hooks" object stays: nothing tells whether the user
      // wrote it.
      {"hooks that held only the program's, and its address in the allow list",
       "{\"model\":\"opus\",\"hooks\":{\"Stop\":[{\"hooks\":[" + ours +
           "]}]},\"allowedHttpHookUrls\":[\"http://127.0.0.1:4600/hooks\",\"https://x/*\"]}",
       R"({"model":"opus","hooks":{},"allowedHttpHookUrls":["https://x/*"]})"},
      {"the user's empty group stays beside the program's emptied one",
       "{\r\n  \"hooks\": {\r\n    \"Stop\": [\r\n      {\"hooks\": []},\r\n      {\"hooks\": [" +
           ours + "]}\r\n    ]\r\n  }\r\n}\r\n",
       "{\r\n  \"hooks\": {\r\n    \"Stop\": [\r\n      {\"hooks\": []}\r\n    ]\r\n  }\r\n}\r\n"},
      // Removing the emptied copy would bring the earlier one, read by
      // nobody until then, into force.
      {"a repeated event whose last copy held only the program's",
       R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"x"}]}],"Stop":[{"hooks":[)" +
           ours + "]}]}}",
       R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"x"}]}],"Stop":[]}})"},
      {"a repeated \"hooks\" whose last copy held only the program's",
       R"({"hooks":{"Stop":[]},"hooks":{"Stop":[{"hooks":[)" + ours + "]}]}}",
       R"({"hooks":{"Stop":[]},"hooks":{}})"},
      // An entry whose last "type" is "command" is the user's command hook.
      {"an entry with a repeated type, the last one not http",
       R"({"hooks":{"Stop":[{"hooks":[{"type":"http","url":"http://127.0.0.1:4600/hooks","type":"command","command":"x"}]}]}})",
       R"({"hooks":{"Stop":[{"hooks":[{"type":"http","url":"http://127.0.0.1:4600/hooks","type":"command","command":"x"}]}]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const fs::path path = settings_file(home, c.before);
    auto removed = hooks::uninstall_user_hooks(target_at(path));
    ASSERT_TRUE(removed.ok()) << removed.error().chain();
    EXPECT_EQ(read_file(path), c.after);
  }
}

// New text takes the file's indentation step and line ends, and the
// indentation of its neighbours.
TEST(HookInstaller, InstalledTextFollowsTheFilesIndentation) {
  struct Case {
    const char* name;
    std::string before;
    std::string step;
    std::string newline;
    int depth;         // of the new "hooks" member
    std::string tail;  // the file after the last event's array
    char lead = ',';   // what stands before the new "hooks" member's line
  };
  const std::vector<Case> cases = {
      {"tabs", "{\n\t\"model\": \"opus\"\n}\n", "\t", "\n", 1, "\n}\n"},
      {"four spaces and CRLF", "{\r\n    \"model\": \"opus\"\r\n}", "    ", "\r\n", 1, "\r\n}"},
      {"no step to follow: two spaces, at the neighbour's indentation",
       "{\"model\": \"opus\",\n\"x\": 1}", "  ", "\n", 0, "}"},
      {"an empty object: two spaces", "{}\n", "  ", "\n", 1, "\n}\n", '{'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const fs::path path = settings_file(home, c.before);
    ASSERT_TRUE(hooks::install_user_hooks(target_at(path)).ok());
    const auto line = [&](int depth, std::string_view text) {
      std::string out = c.newline;
      for (int level = 0; level < c.depth + depth; ++level) out += c.step;
      return out + std::string(text);
    };
    const std::string first_event = line(0, "\"hooks\": {") + line(1, "\"SessionEnd\": [") +
                                    line(2, "{") + line(3, "\"hooks\": [") + line(4, "{") +
                                    line(5, "\"statusMessage\": \"lumivale live tracking\",") +
                                    line(5, "\"timeout\": 1.5,") + line(5, "\"type\": \"http\",") +
                                    line(5, "\"url\": \"http://127.0.0.1:4600/hooks\"") +
                                    line(4, "}") + line(3, "]") + line(2, "}") + line(1, "],") +
                                    line(1, "\"UserPromptSubmit\": [");
    const std::string text = read_file(path);
    EXPECT_NE(text.find(c.lead + first_event), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(line(1, "]") + line(0, "}") + c.tail)) << text;
  }
}

// Claude Code reads a settings file that starts with a UTF-8 byte-order
// mark, and so does the program: the file is not blocked, takes the hooks
// and keeps its mark.
TEST(HookInstaller, ReadsPastAByteOrderMarkAndKeepsIt) {
  const std::string original = std::string(kByteOrderMark) +
                               R"({"model": "opus", "hooks": {"Stop": [{"hooks": [{"type": )"
                               R"("command", "command": "say done"}]}]}})";
  TempDir home;
  const fs::path path = settings_file(home, original);
  const HookInstallTarget target = target_at(path);
  const auto before = hooks::installation_status(target);
  EXPECT_EQ(before.blocked_reason, std::nullopt);
  EXPECT_EQ(before.summary(), "not installed");

  auto installed = hooks::install_user_hooks(target);
  ASSERT_TRUE(installed.ok()) << installed.error().chain();
  EXPECT_EQ(installed->summary(), "installed");
  const std::string text = read_file(path);
  EXPECT_TRUE(text.starts_with(original.substr(0, 20))) << text;
  EXPECT_EQ(parsed_settings(text), value_after_install(original, kUrl));
  EXPECT_TRUE(hooks::warning_messages(target).empty());

  auto removed = hooks::uninstall_user_hooks(target);
  ASSERT_TRUE(removed.ok()) << removed.error().chain();
  EXPECT_EQ(removed->summary(), "not installed");
  EXPECT_EQ(read_file(path), original);

  // Only the one mark Claude Code skips: a second is no JSON.
  write_file(path, std::string(kByteOrderMark) + original);
  EXPECT_EQ(hooks::installation_status(target).blocked_reason,
            "Claude settings are invalid JSON: expected value at line 1 column 1");
  EXPECT_FALSE(hooks::install_user_hooks(target).ok());
}

// The program reads settings files of at most kMaxSettingsFileBytes: an
// install that would make the file larger would leave hooks it could not
// remove, and is refused. Up to the limit, it installs and removes them.
TEST(HookInstaller, AnInstallPastTheReadLimitIsRefused) {
  const auto padded = [](std::size_t bytes) {
    return R"({"hooks": {}, "padding": ")" + std::string(bytes, 'x') + R"("})";
  };
  // What an install adds to such a file, whatever its padding.
  std::size_t added = 0;
  {
    TempDir home;
    const fs::path path = settings_file(home, padded(0));
    ASSERT_TRUE(hooks::install_user_hooks(target_at(path)).ok());
    added = read_file(path).size() - padded(0).size();
  }
  const std::size_t fits = hooks::kMaxSettingsFileBytes - added - padded(0).size();

  TempDir home;
  const std::string too_large = padded(fits + 1);
  const fs::path path = settings_file(home, too_large);
  const HookInstallTarget target = target_at(path);
  auto refused = hooks::install_user_hooks(target);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().chain(),
            "the settings would grow past 4194304 bytes, the most the program reads; hooks were "
            "not changed \u2014 " +
                path.string());
  EXPECT_TRUE(read_file(path) == too_large);
  EXPECT_EQ(entries_in(home.path()), 1u);
  EXPECT_EQ(hooks::installation_status(target).summary(), "not installed");

  const std::string largest = padded(fits);
  write_file(path, largest);
  auto installed = hooks::install_user_hooks(target);
  ASSERT_TRUE(installed.ok()) << installed.error().chain();
  EXPECT_EQ(installed->summary(), "installed");
  EXPECT_EQ(read_file(path).size(), hooks::kMaxSettingsFileBytes);
  auto removed = hooks::uninstall_user_hooks(target);
  ASSERT_TRUE(removed.ok()) << removed.error().chain();
  EXPECT_EQ(removed->summary(), "not installed");
  EXPECT_TRUE(read_file(path) == largest);
}

TEST(HookInstaller, AReadOnlyFileIsRefusedAndLeftAlone) {
  TempDir home;
  const fs::path path = home / "settings.json";
  const HookInstallTarget target = target_at(path);
  const std::string original = read_file(kGolden / "user_hooks.before.json");
  write_file(path, original);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);

  auto installed = hooks::install_user_hooks(target);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().chain(), not_changed("the settings file is read-only", path));
  EXPECT_EQ(read_file(path), original);
  EXPECT_EQ(mode_of(path), 0444u);
  EXPECT_EQ(entries_in(home.path()), 1u);
  const auto status = hooks::installation_status(target);
  EXPECT_EQ(status.blocked_reason, path.string() + " is read-only");
  EXPECT_EQ(status.summary(), "blocked: " + path.string() + " is read-only");
  // Nothing of ours to remove: nothing to refuse.
  EXPECT_TRUE(hooks::uninstall_user_hooks(target).ok());

  // Installed before the user protected the file: the hooks work, and
  // removing them is refused.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(hooks::install_user_hooks(target).ok());
  const std::string with_hooks = read_file(path);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_TRUE(hooks::installation_status(target).installed);
  EXPECT_EQ(hooks::installation_status(target).blocked_reason, std::nullopt);
  auto removed = hooks::uninstall_user_hooks(target);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().chain(), not_changed("the settings file is read-only", path));
  EXPECT_EQ(read_file(path), with_hooks);
  EXPECT_EQ(mode_of(path), 0444u);
}

TEST(HookInstaller, JudgesTheAllowList) {
  struct Case {
    std::string allowed;
    bool blocked;
  };
  const std::vector<Case> cases = {
      {R"(["https://hooks.example.com/*"])", true},
      {R"(["http://127.0.0.1:*"])", false},
      {R"(["*"])", false},
      {R"(["http://127.0.0.1:4600/hooks"])", false},
      {R"(["*/hooks"])", false},
      {R"(["http://127.0.0.1:4600/hooks*"])", false},
      {R"(["http://127.0.0.1:4601/hooks"])", true},
      {R"([])", true},
      {R"([1, null, {"url": "*"}])", true},
      {R"("*")", false},
      {R"(null)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allowed);
    TempDir home;
    const fs::path path = home / "settings.json";
    write_file(path, R"({"allowedHttpHookUrls": )" + c.allowed + "}");
    const auto status = hooks::installation_status(target_at(path));
    EXPECT_EQ(status.blocked_reason,
              c.blocked ? std::optional<std::string>(
                              "allowedHttpHookUrls does not allow the lumivale collector")
                        : std::nullopt);
    if (c.blocked) {
      EXPECT_EQ(status.summary(),
                "blocked: allowedHttpHookUrls does not allow the lumivale collector");
      EXPECT_EQ(hooks::warning_messages(target_at(path)),
                std::vector<std::string>{"Claude live hooks are blocked: allowedHttpHookUrls "
                                         "does not allow the lumivale collector"});
      // Installing adds the collector's address, which unblocks it.
      auto installed = hooks::install_user_hooks(target_at(path));
      ASSERT_TRUE(installed.ok()) << installed.error().chain();
      EXPECT_EQ(installed->blocked_reason, std::nullopt);
      EXPECT_TRUE(installed->installed);
    }
  }
}

TEST(HookInstaller, InstalledNeedsEveryEventForTheCurrentAddress) {
  TempDir home;
  const fs::path path = home / "settings.json";
  ASSERT_TRUE(hooks::install_user_hooks(target_at(path)).ok());
  base::json::Document document;
  const std::string installed_text = read_file(path);
  auto settings = base::json::OwnedValue::from(document.parse(installed_text).value());

  // Without one event it is not installed; a plain http entry with the
  // address but without our status message counts.
  auto* hooks_object = settings.find("hooks")->as_object();
  std::erase_if(*hooks_object, [](const auto& member) { return member.first == "PostCompact"; });
  write_file(path, *hooks::serialize_settings(settings));
  EXPECT_FALSE(hooks::installation_status(target_at(path)).installed);
  hooks_object->emplace_back(
      "PostCompact", base::json::OwnedValue(base::json::OwnedValue::Array{
                         base::json::OwnedValue(base::json::OwnedValue::Object{
                             {"hooks", base::json::OwnedValue(base::json::OwnedValue::Array{
                                           base::json::OwnedValue(base::json::OwnedValue::Object{
                                               {"type", base::json::OwnedValue("http")},
                                               {"url", base::json::OwnedValue(std::string(kUrl))},
                                           })})}})}));
  write_file(path, *hooks::serialize_settings(settings));
  const auto status = hooks::installation_status(target_at(path));
  EXPECT_TRUE(status.installed);
  EXPECT_FALSE(status.outdated);
}

TEST(HookInstaller, RefusesWithoutARunningCollectorOrAPath) {
  TempDir home;
  HookInstallTarget target = target_at(home / "settings.json");
  target.collector_error = "Address already in use";
  auto installed = hooks::install_user_hooks(target);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().chain(),
            "Claude hook collector is unavailable: Address already in use");
  // Uninstalling still works without a collector.
  EXPECT_TRUE(hooks::uninstall_user_hooks(target).ok());
  EXPECT_EQ(hooks::warning_messages(target),
            (std::vector<std::string>{
                "Claude live hook collector is unavailable: Address already in use",
                "Claude live hooks are not installed. Use the dashboard to enable richer live "
                "state."}));

  HookInstallTarget no_path = target_at(home / "settings.json");
  no_path.settings_path.reset();
  EXPECT_EQ(hooks::install_user_hooks(no_path).error().chain(),
            "Claude settings path is unavailable");
  EXPECT_EQ(hooks::uninstall_user_hooks(no_path).error().chain(),
            "Claude settings path is unavailable");
  EXPECT_EQ(hooks::installation_status(no_path).summary(),
            "blocked: Claude settings path is unavailable");
  EXPECT_FALSE(fs::exists(home / "settings.json"));
}

TEST(HookInstaller, ReadsClaudeVersions) {
  struct Case {
    std::string_view output;
    std::optional<hooks::ClaudeVersion> version;
  };
  const std::vector<Case> cases = {
      {"2.1.50 (Claude Code)\n", hooks::ClaudeVersion{2, 1, 50}},
      {"2.1.140", hooks::ClaudeVersion{2, 1, 140}},
      {"  1.0.98 (Claude Code)", hooks::ClaudeVersion{1, 0, 98}},
      {"2.1.78-beta.1", hooks::ClaudeVersion{2, 1, 78}},
      {"10.20.30\n", hooks::ClaudeVersion{10, 20, 30}},
      {"", std::nullopt},
      {"Claude Code 2.1.78", std::nullopt},
      {"2.1", std::nullopt},
      {"2.1.", std::nullopt},
      {"2..1", std::nullopt},
      {"2.1.78.4", std::nullopt},
      {"2.1.78x", std::nullopt},
      {"99999999999.1.1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(hooks::parse_claude_version(c.output), c.version);
  }
  EXPECT_LT((hooks::ClaudeVersion{2, 1, 77}), hooks::kOldestClaudeVersionForHooks);
  EXPECT_LT(hooks::kOldestClaudeVersionForHooks, (hooks::ClaudeVersion{2, 1, 140}));
  EXPECT_LT((hooks::ClaudeVersion{1, 99, 999}), hooks::kOldestClaudeVersionForHooks);
}

TEST(HookInstaller, InstallsOnlyForAClaudeCodeThatKnowsEveryEvent) {
  const std::string original =
      R"json({"model": "opus", "permissions": {"allow": ["Bash(ls)"]}})json";
  struct Case {
    std::string_view output;
    int code;
    std::string cause;  // empty: installs
  };
  const std::vector<Case> cases = {
      {"2.1.50 (Claude Code)", 0,
       "Claude Code 2.1.50 is too old for live hooks (2.1.78 or newer is needed)"},
      {"2.1.77 (Claude Code)", 0,
       "Claude Code 2.1.77 is too old for live hooks (2.1.78 or newer is needed)"},
      {"2.1.78 (Claude Code)", 0, ""},
      {"2.1.140", 0, ""},
      {"claude, a wrapper", 0,
       "could not read the version of Claude Code (it printed no version number)"},
      {"2.1.140", 3, "could not read the version of Claude Code (it exited with status 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    TempDir home;
    const test_support::ProgramFolders folders;
    const fs::path path = home / "settings.json";
    write_file(path, original);
    HookInstallTarget target = target_at(path);
    const fs::path folder = fake_claude_folder(home, c.output, c.code);
    target.program_search_path = folder.string();
    auto installed = hooks::install_user_hooks(target);
    if (c.cause.empty()) {
      ASSERT_TRUE(installed.ok()) << installed.error().chain();
      EXPECT_TRUE(installed->installed);
      continue;
    }
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().chain(), not_changed(c.cause, folder / "claude"));
    EXPECT_EQ(read_file(path), original);
    EXPECT_EQ(entries_in(home.path()), 2u);
  }

  // No "claude" on the search path: installed as before.
  TempDir home;
  const fs::path path = home / "settings.json";
  write_file(path, original);
  HookInstallTarget target = target_at(path);
  fs::create_directories(home / "empty");
  target.program_search_path = (home / "empty").string();
  auto installed = hooks::install_user_hooks(target);
  ASSERT_TRUE(installed.ok()) << installed.error().chain();
  EXPECT_TRUE(installed->installed);

  // Removing hooks never asks.
  const fs::path old_folder = fake_claude_folder(home, "2.1.50 (Claude Code)");
  target.program_search_path = old_folder.string();
  auto removed = hooks::uninstall_user_hooks(target);
  ASSERT_TRUE(removed.ok()) << removed.error().chain();
  EXPECT_FALSE(removed->installed);
}

// An install stopped from outside while `claude` is still asked for its
// version kills it and its group and returns without touching the file;
// stopped just before the file would be replaced, it leaves the file too.
TEST(HookInstaller, ACancelledInstallEndsItsClaudeAndChangesNothing) {
  const std::string original = R"json({"model": "opus"})json";
  TempDir home;
  const test_support::ProgramFolders folders;
  const fs::path path = home / "settings.json";
  write_file(path, original);
  const test_support::GatedClaude claude(home.path());
  const fs::path program = claude.program();
  HookInstallTarget target = target_at(path);
  target.program_search_path = claude.folder().string();
  auto cancel = platform::StopSignal::create();
  ASSERT_TRUE(cancel.ok()) << cancel.error().chain();
  hooks::SettingsWriteOptions options;
  options.cancel = &*cancel;

  base::Result<hooks::ClaudeHookInstallationStatus> installed = base::Error("not run");
  std::thread install([&] { installed = hooks::install_user_hooks(target, options); });
  const std::vector<long> asked = claude.wait_for_more_runs_than(0, std::chrono::seconds(60));
  cancel->raise();
  install.join();
  // Looked at while the gate is still shut, where a claude left alive would
  // wait: the install reaped its claude before it returned, and the group,
  // killed with it, ends a moment later with what it started.
  const bool reaped = !asked.empty() && !fs::exists(fs::path("/proc") / std::to_string(asked[0]));
  const bool group_ended =
      !asked.empty() && test_support::group_ends_within(asked[0], std::chrono::seconds(10));
  // Whatever happened, the gated program ends with the test.
  claude.open_gate();

  ASSERT_EQ(asked.size(), 1u) << "claude was never asked for its version";
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().chain(),
            not_changed("could not read the version of Claude Code (cancelled)", program));
  EXPECT_TRUE(reaped) << "the install returned while its claude was not reaped";
  EXPECT_TRUE(group_ended) << "the cancelled claude's process group still runs";
  EXPECT_EQ(read_file(path), original);

  // Stopped at the last moment before the file is replaced.
  auto late = platform::StopSignal::create();
  ASSERT_TRUE(late.ok());
  hooks::SettingsWriteOptions late_options;
  late_options.cancel = &*late;
  late_options.before_check = [&](int) { late->raise(); };
  const auto late_install = hooks::install_user_hooks(target, late_options);
  ASSERT_FALSE(late_install.ok());
  EXPECT_EQ(late_install.error().chain(), not_changed("cancelled", path));
  EXPECT_EQ(read_file(path), original);
  EXPECT_EQ(test_support::names_in(home.path()),
            (std::set<std::string>{"bin", "claude-gate", "claude-runs", "settings.json"}));
}

TEST(HookInstaller, NoSessionStartEntryAndAnOldOneIsRemoved) {
  const std::string old_entry = R"({"hooks": {"SessionStart": [{"hooks": [
      {"statusMessage": "lumivale live tracking", "timeout": 1.5, "type": "http",
       "url": "http://127.0.0.1:4600/hooks"}]},
      {"hooks": [{"type": "command", "command": "echo start"}]}]}})";
  TempDir home;
  const fs::path path = home / "settings.json";
  write_file(path, old_entry);
  const HookInstallTarget target = target_at(path);
  // Left from an earlier install: asks for a reinstall.
  EXPECT_TRUE(hooks::installation_status(target).outdated);

  auto installed = hooks::install_user_hooks(target);
  ASSERT_TRUE(installed.ok()) << installed.error().chain();
  EXPECT_TRUE(installed->installed);
  EXPECT_FALSE(installed->outdated);
  base::json::Document document;
  const std::string text = read_file(path);
  const auto root = document.parse(text);
  ASSERT_TRUE(root.ok());
  const auto settings = base::json::OwnedValue::from(*root);
  const base::json::OwnedValue* start = settings.find("hooks")->find("SessionStart");
  ASSERT_NE(start, nullptr);
  // Only the user's command hook is left there.
  ASSERT_EQ(start->as_array()->size(), 1u);
  EXPECT_EQ(*(*start->as_array())[0].find("hooks")->as_array()->at(0).find("type")->as_string(),
            "command");

  // And uninstalling takes an old one away too.
  write_file(path, old_entry);
  ASSERT_TRUE(hooks::uninstall_user_hooks(target).ok());
  EXPECT_EQ(read_file(path).find("lumivale"), std::string::npos);
  EXPECT_NE(read_file(path).find("echo start"), std::string::npos);
}

}  // namespace
