/*
 * Tests the Claude process probe: the switch that turns it off, shell-like command splitting,
 * reading the --resume value, parsing ps lines and whole ps outputs, turning folders into project
 * slugs, looking slugs up through a WorkingFolderReader, and the rule behind
 * session_appears_running. Most tests call the pure functions directly. The last two start a real
 * shell script named claude with platform::ChildProcess and run probe_active_sessions against the
 * live process table, setting kDisableProbeVariable through ScopedEnv.
 */
#include "tracking/claude/process_probe.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/test_support.hpp"

namespace {

using namespace tracking::claude::process_probe;
namespace fs = std::filesystem;

using Args = std::vector<std::string>;

TEST(ProcessProbe, TheSwitchTurnsTheProbeOffForAnyValueButFalseZeroAndBlank) {
  // The value is trimmed and compared with its case ignored: unset, blank, "0" and "false" keep
  // the probe on; anything else, even "no" or "00", turns it off.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, false},     {std::string(""), false},        {std::string("  \t "), false},
      {std::string("0"), false}, {std::string(" False "), false}, {std::string("FALSE"), false},
      {std::string("1"), true},  {std::string("true"), true},     {std::string("yes"), true},
      {std::string("no"), true}, {std::string("00"), true},
  };
  for (const auto& [value, disabled] : cases) {
    // The optional string is viewed, not copied, for the call.
    EXPECT_EQ(probe_disabled_by(value ? std::optional<std::string_view>(*value) : std::nullopt),
              disabled)
        << (value ? *value : "<unset>");
  }
}

TEST(ProcessProbe, CommandsSplitLikeAShellWithoutEscapes) {
  // Quotes group words and are removed, and each kind of quote keeps the other literally. Empty
  // quoted words vanish, adjacent quoted pieces join ("a''b" gives "ab"), an unclosed quote runs
  // to the end with its spaces, a backslash is an ordinary character, and U+3000 separates words.
  const std::vector<std::pair<std::string, Args>> cases = {
      {"claude --resume abc", {"claude", "--resume", "abc"}},
      {"  a \t b\u3000c  ", {"a", "b", "c"}},
      {"claude '--resume' 'my id'", {"claude", "--resume", "my id"}},
      {"x \"it's\" 'say \"hi\"'", {"x", "it's", "say \"hi\""}},
      {"a '' \"\" b", {"a", "b"}},
      {"a''b", {"ab"}},
      {"open 'unclosed quote  ", {"open", "unclosed quote  "}},
      {"back\\ slash", {"back\\", "slash"}},
      {"", {}},
  };
  for (const auto& [command, args] : cases) {
    EXPECT_EQ(split_command_arguments(command), args) << command;
  }
}

TEST(ProcessProbe, TheResumeIdIsTheFirstResumeFlagsValue) {
  // The first argument that is "--resume" or starts with "--resume=" decides. The spaced form
  // takes the next argument as it is, even "--resume=x"; "--resume=" gives an empty id; a trailing
  // "--resume" gives none; "--resumed" never matches.
  const std::vector<std::pair<Args, std::optional<std::string>>> cases = {
      {{"claude", "--resume", "abc"}, "abc"},
      {{"claude", "--resume=def", "--verbose"}, "def"},
      {{"claude", "--resume="}, ""},
      {{"claude", "--resume"}, std::nullopt},
      {{"claude", "--resume", "--resume=x"}, "--resume=x"},
      {{"claude", "--resume=first", "--resume", "second"}, "first"},
      {{"claude", "--resumed", "x"}, std::nullopt},
      {{"claude"}, std::nullopt},
  };
  for (const auto& [args, id] : cases) {
    EXPECT_EQ(find_resume_session_id(args), id) << ::testing::PrintToString(args);
  }
}

TEST(ProcessProbe, PsLinesNameAPidAndAClaudeCommand) {
  struct Case {
    std::string line;
    std::optional<ClaudeProcessEntry> entry;
  };
  // A line is optional spaces, a decimal pid with an optional '+', whitespace (U+00A0 included),
  // then a command that names claude. The pid must fit in 32 bits: 4294967295 is kept, 4294967296
  // is refused. A pid alone, a sign, a minus or a letter before it gives nothing, and so does
  // "Claude.app".
  const std::vector<Case> cases = {
      {"   123 /usr/local/bin/claude --resume abc", ClaudeProcessEntry{"abc", 123}},
      {"456 node /opt/tools/claude/cli.js --resume=def --verbose", ClaudeProcessEntry{"def", 456}},
      {"789 claude --resume", ClaudeProcessEntry{std::nullopt, 789}},
      {"321 claude '--resume' 'my id'", ClaudeProcessEntry{"my id", 321}},
      {"77 grep claude", ClaudeProcessEntry{std::nullopt, 77}},
      {"+5\u00a0claude", ClaudeProcessEntry{std::nullopt, 5}},
      {"4294967295 claude", ClaudeProcessEntry{std::nullopt, 4294967295u}},
      {"4294967296 claude", std::nullopt},
      {"12 Claude.app", std::nullopt},
      {"x12 claude", std::nullopt},
      {"-12 claude", std::nullopt},
      {"+ claude", std::nullopt},
      {"12", std::nullopt},
      {"12 ", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_ps_line(c.line), c.entry) << c.line;
  }
}

TEST(ProcessProbe, APsOutputGivesPidsInOrderAndDistinctSortedIds) {
  // The header line is not a pid and /bin/bash is not claude, so both drop out; CR before LF is
  // tolerated.
  const ProcessState state = process_state_from_ps_output(
      "  PID COMMAND\r\n"
      "  900 claude --resume zed\r\n"
      "  12 /bin/bash\n"
      "  30 claude --resume abc\n"
      "  31 claude --resume=zed\n"
      "  40 claude\n"
      "  41 claude --resume last");
  // Pids keep the order of the output and include processes without a resume id.
  EXPECT_EQ(state.pids, (std::vector<std::uint32_t>{900, 30, 31, 40, 41}));
  // Ids come out sorted with duplicates gone: zed appears twice.
  EXPECT_EQ(state.resumed_session_ids, (std::vector<std::string>{"abc", "last", "zed"}));
  EXPECT_EQ(state.resumed_session_id_set.size(), 3u);
  // Slugs are left for populate_active_project_slugs.
  EXPECT_TRUE(state.active_project_slugs.empty());

  // Output that is not UTF-8 is not trusted at all.
  const ProcessState garbled = process_state_from_ps_output("1 claude --resume a\n2 \xff claude\n");
  // The first line alone would parse, yet one invalid byte anywhere empties the whole result.
  EXPECT_TRUE(garbled.pids.empty());
  EXPECT_TRUE(process_state_from_ps_output("1 bash\n").pids.empty());
}

TEST(ProcessProbe, SlugsFollowClaudeCodesFolderNames) {
  // Each character that is not an ASCII letter or digit becomes '-', counted as UTF-16 units: é
  // and each CJK character give one dash, the emoji above U+FFFF gives two, and each invalid byte
  // gives one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/me/projects/app", "-home-me-projects-app"},
      {"/Users/me/my.project", "-Users-me-my-project"},
      {"/srv/my_app v2", "-srv-my-app-v2"},
      {"/home/me/café", "-home-me-caf-"},
      {"/home/me/日本", "-home-me---"},
      {"/home/me/\U0001F600x", "-home-me---x"},
      {"/tmp/a\xff\xfe", "-tmp-a--"},
  };
  for (const auto& [folder, slug] : cases) {
    EXPECT_EQ(project_slug_for_folder(folder), slug) << folder;
  }
  // Only an absolute folder other than "/" has a slug.
  EXPECT_EQ(project_slug_for_working_folder("/srv/x.y"), "-srv-x-y");
  EXPECT_EQ(project_slug_for_working_folder("/"), std::nullopt);
  EXPECT_EQ(project_slug_for_working_folder("relative/folder"), std::nullopt);
  EXPECT_EQ(project_slug_for_working_folder(""), std::nullopt);
}

TEST(ProcessProbe, SlugsAreLookedUpOnceAndOnlyWithPids) {
  int lookups = 0;
  // Pid 2 resolves to "/", which has no slug, and pid 4 resolves to nothing, so only two slugs
  // result.
  const WorkingFolderReader reader = [&](std::uint32_t pid) -> std::optional<fs::path> {
    ++lookups;
    if (pid == 1) return fs::path("/home/me/my.project");
    if (pid == 2) return fs::path("/");
    if (pid == 3) return fs::path("/home/me/other");
    return std::nullopt;  // gone, or another user's
  };

  ProcessState state;
  state.pids = {1, 2, 3, 4, 3};
  populate_active_project_slugs(state, reader);
  EXPECT_EQ(state.active_project_slugs,
            (std::set<std::string, std::less<>>{"-home-me-my-project", "-home-me-other"}));
  // Five lookups for five entries: the repeated pid 3 is looked up again.
  EXPECT_EQ(lookups, 5);

  // A second call on the same state does no further lookups.
  populate_active_project_slugs(state, reader);
  EXPECT_EQ(lookups, 5);

  ProcessState no_pids;
  // With no pids the reader is never called.
  populate_active_project_slugs(no_pids, reader);
  EXPECT_EQ(lookups, 5);
  EXPECT_TRUE(no_pids.active_project_slugs.empty());
}

TEST(ProcessProbe, ASessionRunsByItsResumedIdOrItsProjectSlug) {
  ProcessState state;
  // An empty state never reports a session running.
  EXPECT_FALSE(state.session_appears_running("", ""));
  EXPECT_FALSE(state.session_appears_running("abc", "-p"));
  state.resumed_session_id_set = {"abc"};
  state.active_project_slugs = {"-p"};
  // Either the resumed id or the project slug is enough; one of them matching suffices.
  EXPECT_TRUE(state.session_appears_running("abc", "-q"));
  EXPECT_TRUE(state.session_appears_running("xyz", "-p"));
  EXPECT_FALSE(state.session_appears_running("xyz", "-q"));
}

// The random suffix keeps the resume id unique, so the probe can pick this process out from any
// other claude process on the machine.
std::string random_id() {
  std::random_device device;
  std::mt19937_64 generator(device());
  return "lumivale-probe-" + std::to_string(generator());
}

// A stand-in claude: a script named claude that idles until killed, started
// in a folder of its own whose name Claude Code would rewrite.
struct FakeClaude {
  test_support::TempDir root;
  // The name holds a dot, an underscore, a space, a dash and é, each of which the slug rewrites.
  fs::path working_folder = root / "my.proj_x y-\u00e9";
  std::string resume_id = random_id();
  // Left empty when the spawn fails; the tests assert on it first.
  std::optional<platform::ChildProcess> child;

  FakeClaude() {
    fs::create_directories(working_folder);
    const fs::path script = root / "bin" / "claude";
    test_support::write_file(script, "#!/bin/sh\nwhile :; do sleep 1; done\n");
    ::chmod(script.c_str(), 0755);
    platform::Command command;
    command.program = script.string();
    // The resume flag puts the id on the process's command line, where the probe reads it.
    command.args = {"--resume", resume_id};
    command.working_directory = working_folder;
    command.stdout_mode = platform::Stdio::Null;
    const test_support::ProgramFolders folders(root / "home");
    auto spawned = platform::ChildProcess::spawn(command);
    if (spawned.ok()) child = std::move(*spawned);
  }

  // The slug spelled out by hand: the temporary root is plain ASCII.
  std::string expected_slug() const {
    std::string slug;
    for (char c : root.path().string()) {
      // Works byte by byte, which matches the per-character rule only because these bytes are
      // ASCII.
      slug.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '-');
    }
    // "/my.proj_x y-é" gives "-my-proj-x-y--": slash, dot, underscore, space and dash each turn
    // into one dash, and é into one more.
    return slug + "-my-proj-x-y--";
  }
};

TEST(ProcessProbe, FindsARealClaudeProcessWithItsResumeIdAndProjectSlug) {
  // Unsetting the variable turns the probe on, whatever the surrounding environment holds.
  test_support::ScopedEnv enabled(kDisableProbeVariable, std::nullopt);
  FakeClaude claude;
  ASSERT_TRUE(claude.child.has_value());
  const auto pid = static_cast<std::uint32_t>(claude.child->id());

  ProcessState state = probe_active_sessions();
  EXPECT_TRUE(state.resumed_session_id_set.contains(claude.resume_id));
  EXPECT_TRUE(std::find(state.resumed_session_ids.begin(), state.resumed_session_ids.end(),
                        claude.resume_id) != state.resumed_session_ids.end());
  EXPECT_TRUE(std::find(state.pids.begin(), state.pids.end(), pid) != state.pids.end());
  // probe_active_sessions fills no slugs; the call below adds them from the process's working
  // folder.
  EXPECT_TRUE(state.active_project_slugs.empty());

  populate_active_project_slugs(state);
  EXPECT_TRUE(state.active_project_slugs.contains(claude.expected_slug()))
      << claude.expected_slug();
  // Found by its resume id even though the slug does not match.
  EXPECT_TRUE(state.session_appears_running(claude.resume_id, "-elsewhere"));
  // Found by the slug even though the id does not match.
  EXPECT_TRUE(state.session_appears_running("another-session", claude.expected_slug()));
}

TEST(ProcessProbe, TheSwitchKeepsTheProbeFromLookingAtAll) {
  FakeClaude claude;
  ASSERT_TRUE(claude.child.has_value());
  {
    // " True " is not one of the values that keep the probe on, so the probe does not even see the
    // live process.
    test_support::ScopedEnv disabled(kDisableProbeVariable, " True ");
    const ProcessState state = probe_active_sessions();
    EXPECT_TRUE(state.pids.empty());
    EXPECT_TRUE(state.resumed_session_id_set.empty());
  }
  // "false" turns the probe back on within the same test.
  test_support::ScopedEnv enabled(kDisableProbeVariable, "false");
  EXPECT_TRUE(probe_active_sessions().resumed_session_id_set.contains(claude.resume_id));
}

}  // namespace
