/*
 * Tests Claude Code transcript discovery: listing a projects folder's root trees newest first,
 * listing one tree's transcripts, mapping a transcript path back to its tree, and the name checks
 * these use. The fixture copies the real projects, makes every copy writable, then sets each
 * transcript's time and adds made-up projects with decoys, so every expected order follows from
 * those times alone. Tests that use the fixture skip when the real files are absent.
 */
#include "tracking/claude/discovery.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.hpp"

namespace {

using namespace tracking::claude::discovery;
using domain::session::SessionKind;
namespace fs = std::filesystem;

// The real files' two projects: the first holds the root with two subagents, kSmallProject two
// more roots.
constexpr const char* kRealProject = "-home-USER-projects-spotter-worktrees-spotter-4te";
constexpr const char* kRealRoot = "ae4a77f8-aedd-4bc1-888f-c94edc91af04";
constexpr const char* kSmallProject = "-home-marco-projects-spotter";

// Sets a file's (or link's) modification time to `seconds` after the epoch.
void set_time(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void touch(const fs::path& path, std::int64_t seconds) {
  test_support::write_file(path, "{}\n");
  set_time(path, seconds);
}

// Flattens locators to slug/id so a whole order can be compared in one EXPECT_EQ.
std::vector<std::string> locator_texts(const std::vector<ClaudeRootTreeLocator>& locators) {
  std::vector<std::string> texts;
  for (const auto& l : locators) texts.push_back(l.project_slug + "/" + l.root_session_id);
  return texts;
}

// A projects folder laid out as Claude Code lays it out: the real
// transcripts, plus trees, subagents and things that are not transcripts.
class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The real transcripts, each with the time the cases below give it.
    const fs::path tree = fs::path(kRealProject) / kRealRoot;
    // The real root at 1000 ranks by its subagent at 1500, and the small project's two roots fall
    // at 1300 and 1100.
    const std::pair<fs::path, std::int64_t> transcripts[] = {
        {fs::path(kRealProject) / (std::string(kRealRoot) + ".jsonl"), 1000},
        {tree / "subagents" / "agent-aac57f5.jsonl", 1500},
        {tree / "subagents" / "agent-acompact-946d2b.jsonl", 1200},
        {fs::path(kSmallProject) / "55604662-cf2a-4331-851a-ec234028f8ca.jsonl", 1300},
        {fs::path(kSmallProject) / "d6e0bada-1959-4eec-a9d2-0bfade768d8f.jsonl", 1100},
    };
    std::vector<fs::path> needed;
    for (const auto& [path, seconds] : transcripts) {
      needed.push_back(test_support::kRealClaudeProjects / path);
    }
    LUMIVALE_REAL_FILES_OR_SKIP(real, needed);
    // Copied permissions may deny writing, so owner_write is added to every copied entry before
    // the fixture changes anything in the copy.
    fs::copy(real / test_support::kRealClaudeProjects, projects_, fs::copy_options::recursive);
    for (const auto& entry : fs::recursive_directory_iterator(projects_)) {
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    }
    // Times are set after copying, so the copy's own times play no part in any order.
    for (const auto& [path, seconds] : transcripts) set_time(projects_ / path, seconds);

    // A tree whose subagent changed last, with files around it that are no
    // transcripts of it.
    const fs::path alpha = projects_ / "-p-alpha";
    // a1's root is at 900, but its subagent at 5000 puts the tree first; notes.md, the folder
    // agent-folder.jsonl at 9500 and the 9000 files agent-x.jsonl, a2.json, notes.txt and
    // deep/more/z.jsonl must not count as transcripts, or they would change the order.
    touch(alpha / "a1.jsonl", 900);
    touch(alpha / "a1" / "subagents" / "agent-s1.jsonl", 5000);
    touch(alpha / "a1" / "subagents" / "notes.md", 9000);
    fs::create_directories(alpha / "a1" / "subagents" / "agent-folder.jsonl");
    set_time(alpha / "a1" / "subagents" / "agent-folder.jsonl", 9500);
    touch(alpha / "agent-x.jsonl", 9000);
    touch(alpha / "a2.json", 9000);
    touch(alpha / "notes.txt", 9000);
    touch(alpha / "deep" / "more" / "z.jsonl", 9000);
    // Gives the root id x at 400, the last place in the recent list.
    touch(alpha / "x.jsonl.jsonl", 400);
    // A link named like a transcript is no root of the scan.
    touch(projects_ / "elsewhere.jsonl", 9000);
    // If the scan followed this link, its time of 9000 would put a root named link first.
    fs::create_symlink(projects_ / "elsewhere.jsonl", alpha / "link.jsonl");
    set_time(alpha / "link.jsonl", 9000);

    // Only subagent-named files: no tree.
    touch(projects_ / "-p-agents-only" / "agent-x.jsonl", 9000);
    // Same time: ordered by slug, then id.
    touch(projects_ / "-p-beta" / "b2.jsonl", 700);
    // b1 and b2 tie with c1 at 700: -p-aaa/c1 comes first by slug, then b1 before b2 by id.
    touch(projects_ / "-p-beta" / "b1.jsonl", 700);
    touch(projects_ / "-p-aaa" / "c1.jsonl", 700);
    // A link to a project folder is no project.
    fs::create_directory_symlink(projects_ / "-p-beta", projects_ / "-p-link");
    // A pipe named like a root transcript; the expected list has no fifo entry.
    ASSERT_EQ(::mkfifo((projects_ / "-p-beta" / "fifo.jsonl").c_str(), 0600), 0);
  }

  // Declared before projects_, which is built from it in its initializer.
  test_support::TempDir temp_;
  fs::path projects_ = temp_ / "projects";
};

// Eight roots in all: the agents-only project, the links, the pipe and the decoys give none.
TEST_F(DiscoveryTest, RecentRootsComeNewestFirstByTheirNewestTranscript) {
  const auto locators = discover_recent_root_tree_locators(projects_, 100);
  EXPECT_EQ(locator_texts(locators),
            (std::vector<std::string>{
                "-p-alpha/a1",                                // its subagent at 5000
                std::string(kRealProject) + "/" + kRealRoot,  // its subagent at 1500
                std::string(kSmallProject) + "/55604662-cf2a-4331-851a-ec234028f8ca",
                std::string(kSmallProject) + "/d6e0bada-1959-4eec-a9d2-0bfade768d8f",
                "-p-aaa/c1",
                "-p-beta/b1",
                "-p-beta/b2",
                "-p-alpha/x",
            }));
}

// A limit of 0 gives nothing, and a projects folder that does not exist gives an empty list.
TEST_F(DiscoveryTest, TheLimitKeepsTheNewest) {
  EXPECT_EQ(locator_texts(discover_recent_root_tree_locators(projects_, 2)),
            (std::vector<std::string>{"-p-alpha/a1", std::string(kRealProject) + "/" + kRealRoot}));
  EXPECT_TRUE(discover_recent_root_tree_locators(projects_, 0).empty());
  EXPECT_TRUE(discover_recent_root_tree_locators(temp_ / "absent", 10).empty());
}

// Five nanoseconds past 700 put b2 ahead of c1 and b1, moving it from index 6 to index 4.
TEST_F(DiscoveryTest, NanosecondsDecideBetweenCloseTimes) {
  set_time(projects_ / "-p-beta" / "b2.jsonl", 700, 5);
  EXPECT_EQ(locator_texts(discover_recent_root_tree_locators(projects_, 100))[4], "-p-beta/b2");
}

// Subagents come first, each naming the root as parent and carrying the project slug; the root
// comes last with no parent.
TEST_F(DiscoveryTest, ATreeListsItsSubagentsThenItsRoot) {
  const auto sessions = discover_root_tree(projects_, {kRealProject, kRealRoot});
  ASSERT_EQ(sessions.size(), 3u);
  const fs::path folder = projects_ / kRealProject;
  EXPECT_EQ(sessions[0].session_id, "agent-aac57f5");
  EXPECT_EQ(sessions[0].transcript_path, folder / kRealRoot / "subagents" / "agent-aac57f5.jsonl");
  EXPECT_EQ(sessions[0].kind, SessionKind::Subagent);
  EXPECT_EQ(sessions[0].parent_session_id, kRealRoot);
  EXPECT_EQ(sessions[0].project_slug, kRealProject);
  EXPECT_EQ(sessions[1].session_id, "agent-acompact-946d2b");
  EXPECT_EQ(sessions[2].session_id, kRealRoot);
  EXPECT_EQ(sessions[2].transcript_path, folder / (std::string(kRealRoot) + ".jsonl"));
  EXPECT_EQ(sessions[2].kind, SessionKind::Root);
  EXPECT_EQ(sessions[2].parent_session_id, std::nullopt);
}

TEST_F(DiscoveryTest, OnlyRegularFilesAreListed) {
  // A folder and a pipe named like subagent transcripts are left out: the
  // parser would fail on the one and block on the other.
  const fs::path subagents = projects_ / "-p-alpha" / "a1" / "subagents";
  ASSERT_EQ(::mkfifo((subagents / "agent-pipe.jsonl").c_str(), 0600), 0);
  // Of a1's subagents folder, only agent-s1.jsonl is a regular file with an agent name; notes.md
  // fails the name test.
  const auto sessions = discover_root_tree(projects_, {"-p-alpha", "a1"});
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].session_id, "agent-s1");
  EXPECT_EQ(sessions[1].session_id, "a1");

  // A root transcript that is a pipe gives an empty tree, and so does one that does not exist.
  EXPECT_TRUE(discover_root_tree(projects_, {"-p-beta", "fifo"}).empty());
  EXPECT_TRUE(discover_root_tree(projects_, {"-p-alpha", "absent"}).empty());
  // x.jsonl.jsonl gave the id x, but x.jsonl does not exist.
  EXPECT_TRUE(discover_root_tree(projects_, {"-p-alpha", "x"}).empty());
}

// The recent-roots scan skips this link, but naming it directly accepts it, and the path kept is
// the link's own, not its target.
TEST_F(DiscoveryTest, ALinkToATranscriptIsARootWhenNamedDirectly) {
  const auto sessions = discover_root_tree(projects_, {"-p-alpha", "link"});
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].transcript_path, projects_ / "-p-alpha" / "link.jsonl");
}

// Each locator would reach outside projects_ through .., an empty slug or slashes in the id. The
// outside files exist, so the empty result shows a refusal, not a missing file.
TEST_F(DiscoveryTest, LocatorsThatWouldLeaveTheProjectsFolderFindNothing) {
  touch(temp_ / "outside.jsonl", 100);
  touch(temp_ / "outside" / "subagents" / "agent-1.jsonl", 100);
  EXPECT_TRUE(discover_root_tree(projects_, {"..", "outside"}).empty());
  EXPECT_TRUE(discover_root_tree(projects_, {"-p-alpha/..", "a1"}).empty());
  EXPECT_TRUE(discover_root_tree(projects_, {"", "a1"}).empty());
  EXPECT_TRUE(discover_root_tree(projects_, {"-p-alpha", "../../outside"}).empty());
}

// The hint is a subagent transcript, yet the locator names its root. Paths that go through .. or
// lie beside projects_ give nothing even though the file exists.
TEST_F(DiscoveryTest, AHintPathLeadsToItsWholeTreeAndOnlyFromInside) {
  const fs::path hint =
      projects_ / kRealProject / kRealRoot / "subagents" / "agent-acompact-946d2b.jsonl";
  const auto locator = locate_root_tree_for_transcript_path(projects_, hint);
  ASSERT_TRUE(locator);
  EXPECT_EQ(*locator, (ClaudeRootTreeLocator{kRealProject, kRealRoot}));
  EXPECT_EQ(discover_root_tree(projects_, *locator).size(), 3u);

  // A transcript-shaped file beside the projects folder, named through it.
  touch(temp_ / "secret" / "s.jsonl", 100);
  EXPECT_FALSE(
      locate_root_tree_for_transcript_path(projects_, projects_ / ".." / "secret" / "s.jsonl"));
  EXPECT_FALSE(locate_root_tree_for_transcript_path(projects_, temp_ / "secret" / "s.jsonl"));
}

// Purely textual, since none of these paths exist: only project/root.jsonl and
// project/root/subagents/agent-*.jsonl name a tree. The projects prefix may be spelled loosely,
// but below it any ., .., empty part or trailing slash is refused.
TEST(LocateRootTree, TheShapeOfAPathNamesItsTree) {
  const fs::path projects = "/home/me/.claude/projects";
  struct Case {
    std::string path;
    std::optional<ClaudeRootTreeLocator> locator;
  };
  const std::vector<Case> cases = {
      {"/home/me/.claude/projects/p/s.jsonl", ClaudeRootTreeLocator{"p", "s"}},
      {"/home/me/.claude/projects/p/s/subagents/agent-1.jsonl", ClaudeRootTreeLocator{"p", "s"}},
      {"/home/me/.claude/projects/p/s.jsonl.jsonl", ClaudeRootTreeLocator{"p", "s"}},
      {"/home/me/.claude/projects/p/agent-1.jsonl", std::nullopt},
      {"/home/me/.claude/projects/p/s/other/agent-1.jsonl", std::nullopt},
      {"/home/me/.claude/projects/p/s/subagents/notes.jsonl", std::nullopt},
      {"/home/me/.claude/projects/p/s.json", std::nullopt},
      {"/home/me/.claude/projects/p", std::nullopt},
      {"/home/me/.claude/projects/p/q/s.jsonl", std::nullopt},
      {"/home/me/.claude/other/p/s.jsonl", std::nullopt},
      {"/home/me/.claude/projects-x/p/s.jsonl", std::nullopt},
      {"relative/p/s.jsonl", std::nullopt},
      // Spelling inside the projects folder's own part is only spelling.
      {"/home/me//.claude/./projects/p/s.jsonl", ClaudeRootTreeLocator{"p", "s"}},
      // Below it, a hint that is not plain is refused.
      {"/home/me/.claude/projects/../../../../etc/s.jsonl", std::nullopt},
      {"/home/me/.claude/projects/p/../q/s.jsonl", std::nullopt},
      {"/home/me/.claude/projects/../projects/p/s.jsonl", std::nullopt},
      {"/home/me/.claude/projects/../x/subagents/agent-1.jsonl", std::nullopt},
      {"/home/me/.claude/projects/p/..", std::nullopt},
      {"/home/me/.claude/projects/./p/s.jsonl", std::nullopt},
      {"/home/me/.claude/projects//p/s.jsonl", std::nullopt},
      {"/home/me/.claude/projects/p//s.jsonl", std::nullopt},
      {"/home/me/.claude/projects/p/s.jsonl/", std::nullopt},
      {"/home/me/.claude/projects/p/s/./subagents/agent-1.jsonl", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(locate_root_tree_for_transcript_path(projects, c.path), c.locator) << c.path;
  }
  // A trailing slash on the projects folder still matches; an empty projects folder with a
  // relative hint matches nothing.
  EXPECT_EQ(locate_root_tree_for_transcript_path("/home/me/.claude/projects/",
                                                 "/home/me/.claude/projects/p/s.jsonl"),
            (ClaudeRootTreeLocator{"p", "s"}));
  EXPECT_EQ(locate_root_tree_for_transcript_path("", "p/s.jsonl"), std::nullopt);
}

// Each invalid byte in the slug or the id becomes U+FFFD in the locator.
TEST(LocateRootTree, NamesThatAreNotUtf8AreReadWithReplacements) {
  const auto locator =
      locate_root_tree_for_transcript_path("/projects", "/projects/p\xff/s\xfe.jsonl");
  ASSERT_TRUE(locator);
  EXPECT_EQ(locator->project_slug, "p\uFFFD");
  EXPECT_EQ(locator->root_session_id, "s\uFFFD");
}

// The .jsonl suffix is case-sensitive and is the whole test, an agent name needs lower-case agent-
// with nothing required after it, and transcript_stem removes only one .jsonl.
TEST(DiscoveryNames, TranscriptNameTests) {
  EXPECT_TRUE(is_jsonl_name("a.jsonl"));
  EXPECT_TRUE(is_jsonl_name(".jsonl"));
  EXPECT_FALSE(is_jsonl_name("jsonl"));
  EXPECT_FALSE(is_jsonl_name("a.JSONL"));
  EXPECT_TRUE(is_agent_file_name("agent-.jsonl"));
  EXPECT_FALSE(is_agent_file_name("Agent-1.jsonl"));
  EXPECT_EQ(transcript_stem("x.jsonl.jsonl"), "x");
  EXPECT_EQ(transcript_stem("x.json"), "x.json");
  EXPECT_TRUE(is_agent_stem("agent-"));
  EXPECT_FALSE(is_agent_stem("agent"));
}

}  // namespace
