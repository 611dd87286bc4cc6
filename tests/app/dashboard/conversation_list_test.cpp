/*
 * Exercises the dashboard's conversation list: the token and age texts, the row seeds built from a
 * snapshot, the row models' labels and palettes, the scroll geometry that picks which rows get
 * built, and the refresh cache that rebuilds only on change. ListFixture adds a
 * ConversationListCache to the orchard fixture, so successive refresh calls share one cache whose
 * build counters can be checked. Each refresh test sets the fixture's last_snapshot before its
 * first refresh; a later refresh returns nullopt when nothing it depends on has changed.
 */
#include "app/dashboard/conversation_list.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "app/orchard_fixture.hpp"
#include "domain/visual/display_text.hpp"

namespace app::dashboard {
namespace {

using app::test::make_session;
using app::test::make_snapshot;
using domain::session::ConversationRunState;
using domain::session::SessionBackend;
using std::chrono::seconds;

struct ListFixture : app::test::OrchardFixture {
  // The default height of 442 is the viewport used in the geometry test, where 13 rows of 36
  // points fit.
  std::optional<ListDocument> refresh(double offset = 0.0, double height = 442.0) {
    return refresh_conversation_list(s(), cache, offset, height);
  }
  ConversationListCache cache;
};

// Linear search of the cached seeds by session id; nullptr when none matches.
const ConversationRowSeed* seed_for(const ConversationListCache& cache, const std::string& id) {
  for (const auto& seed : *cache.seeds) {
    if (seed.session_id == id) return &seed;
  }
  return nullptr;
}

TEST(ConversationListTexts, TokensAndAges) {
  struct TokenCase {
    std::uint64_t total;
    const char* text;
  };
  // Below 1000 the total prints whole; from 1000 it is scaled to one decimal with a k, and from a
  // million with an M.
  for (const TokenCase& c : {TokenCase{0, "0"}, TokenCase{999, "999"}, TokenCase{1000, "1.0k"},
                             TokenCase{1500, "1.5k"}, TokenCase{2'500'000, "2.5M"}}) {
    EXPECT_EQ(tokens_text(c.total), c.text) << c.total;
  }
  struct AgeCase {
    std::int64_t seconds;
    const char* text;
    // How long the age text stays unchanged, e.g. 90 s reads "1m ago" until 120 s, so it lasts 30;
    // -5 s is shown as 0 s and lasts the 6 s until it reaches 1 s.
    std::int64_t lasts;
  };
  for (const AgeCase& c : {AgeCase{-5, "0s ago", 6}, AgeCase{59, "59s ago", 1},
                           AgeCase{60, "1m ago", 60}, AgeCase{3600, "1h ago", 3600},
                           AgeCase{86400, "1d ago", 86400}, AgeCase{90, "1m ago", 30}}) {
    const auto age = base::SignedDuration::normalized(c.seconds, 0);
    EXPECT_EQ(domain::visual::humanize_duration(age), c.text) << c.seconds;
    EXPECT_EQ(age_text_lasts(age), base::SignedDuration::normalized(c.lasts, 0)) << c.seconds;
  }
}

// The empty Claude session is dropped but the empty Codex one kept; the pinned one leads although
// it is the oldest, and the rest follow newest first (20 s before 30 s).
TEST(ConversationListSeeds, DropsEmptyClaudeKeepsCodexPinsFirstAndNamesUntitled) {
  ListFixture f;
  auto empty_claude = make_session("empty-claude", seconds(10));
  empty_claude.total_tokens = 0;
  auto empty_codex = make_session("empty-codex", seconds(20));
  empty_codex.total_tokens = 0;
  empty_codex.backend = SessionBackend::Codex;
  auto untitled = make_session("untitled", seconds(30));
  untitled.title = "   ";
  auto pinned = make_session("pinned", seconds(3600));
  pinned.total_tokens = 2'500'000;
  pinned.run_state = ConversationRunState::NeedingUser;
  f.s().last_snapshot = make_snapshot({empty_claude, empty_codex, untitled, pinned});
  f.s().state_store.pinned_conversations.insert(app::test::key_of("pinned"));
  ASSERT_TRUE(f.refresh());

  std::vector<std::string> ids;
  for (const auto& seed : *f.cache.seeds) ids.push_back(seed.session_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"pinned", "empty-codex", "untitled"}));
  EXPECT_EQ(seed_for(f.cache, "untitled")->title_text, "(untitled conversation)");
  EXPECT_EQ(seed_for(f.cache, "pinned")->tokens_text, "2.5M");
  EXPECT_EQ(seed_for(f.cache, "pinned")->modified_text, "1h ago");
  EXPECT_EQ(seed_for(f.cache, "empty-codex")->tokens_text, "0");
  EXPECT_EQ(seed_for(f.cache, "empty-codex")->backend, SessionBackend::Codex);
  EXPECT_EQ(seed_for(f.cache, "untitled")->modified_text, "30s ago");
}

// Interrupted takes the Waiting palette and Waiting takes Done, so label and palette are checked
// separately.
TEST(ConversationListRows, ModelsCarryFlagsStatusAndPalette) {
  struct Case {
    ConversationRunState state;
    const char* label;
    theme::StatePalette palette;
  };
  for (const Case& c :
       {Case{ConversationRunState::Running, "Active", theme::StatePalette::Active},
        Case{ConversationRunState::NeedingUser, "Needs you", theme::StatePalette::Needs},
        Case{ConversationRunState::Interrupted, "Interrupted", theme::StatePalette::Waiting},
        Case{ConversationRunState::Waiting, "Waiting", theme::StatePalette::Done}}) {
    ConversationRowSeed seed;
    seed.session_id = "s";
    seed.conversation_key = "k";
    seed.run_state = c.state;
    std::set<std::string> pinned{"k"};
    // The session id and key are put into every set of the context, so all four flags must come
    // out true.
    RowContext context{std::string("s"), {"k"}, {"k"}, &pinned};
    ConversationRowModel model = row_model_for_seed(context, seed);
    EXPECT_EQ(model.status_label, c.label);
    EXPECT_EQ(model.palette, c.palette);
    EXPECT_TRUE(model.hidden && model.pinned && model.on_screen && model.selected);
  }
}

TEST(ConversationListGeometry, EmptyAndLongLists) {
  ListGeometry empty = list_geometry(0, 50, 0.0, 442.0);
  EXPECT_EQ(empty.content_height, 80.0);
  EXPECT_EQ(empty.start, 0u);
  EXPECT_EQ(empty.end, 0u);

  // 120 sessions under a limit of 50 show 50 with more left; height is the 44-point header plus 50
  // rows of 36, giving 1844.
  ListGeometry long_list = list_geometry(120, 50, 0.0, 442.0);
  EXPECT_EQ(long_list.shown, 50u);
  EXPECT_TRUE(long_list.more);
  EXPECT_EQ(long_list.content_height, 1844.0);
  // 442 points show 13 rows; eight more are built below.
  EXPECT_EQ(long_list.start, 0u);
  // 13 visible rows plus eight below gives 21.
  EXPECT_EQ(long_list.end, 21u);

  // Scrolled to the middle: eight rows above the first visible one.
  ListGeometry middle = list_geometry(120, 50, 720.0, 442.0);
  // At offset 720 the first visible row is 720 / 36 = 20; eight above gives 12, and 20 + 13 + 8
  // gives 41.
  EXPECT_EQ(middle.start, 12u);
  EXPECT_EQ(middle.end, 41u);
  // Past the end the offset is clamped to the last page.
  ListGeometry past = list_geometry(120, 50, 99999.0, 442.0);
  // The clamped offset is 1844 - 442 = 1402, the last page, so the built range ends at the final
  // row.
  EXPECT_EQ(past.offset, 1844.0 - 442.0);
  EXPECT_EQ(past.end, 50u);
  // A limit below 50 still shows 50.
  EXPECT_EQ(list_geometry(120, 10, 0.0, 442.0).shown, 50u);
}

TEST(ConversationListRefresh, DocumentOnlyWhenTheSignatureChanges) {
  ListFixture f;
  std::vector<TrackedSession> sessions;
  for (int i = 0; i < 120; ++i)
    sessions.push_back(make_session(fmt::format("s{:03}", i), seconds(i)));
  f.s().last_snapshot = make_snapshot(sessions);
  auto first = f.refresh();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->geometry.shown, 50u);
  EXPECT_TRUE(first->geometry.more);
  EXPECT_EQ(first->rows.size(), 21u);
  // The ids of the built rows are kept on the state in list order; s000 comes first because it is
  // the newest.
  EXPECT_EQ(f.s().conversation_row_ids.size(), 21u);
  EXPECT_EQ(f.s().conversation_row_ids.at(0), "s000");

  EXPECT_FALSE(f.refresh()) << "nothing changed";
  EXPECT_EQ(f.cache.document_builds, 1u);
  EXPECT_EQ(f.cache.seed_builds, 1u);

  // A selection change rebuilds the document but reuses the seeds.
  f.s().selected_session_id = "s003";
  auto selected = f.refresh();
  ASSERT_TRUE(selected);
  EXPECT_TRUE(selected->rows[3].model.selected);
  EXPECT_EQ(f.cache.seed_builds, 1u) << "seeds wait for a new snapshot";

  // Scrolling within the built range rebuilds nothing; past it, it does.
  EXPECT_FALSE(scroll_needs_rebuild(f.cache, 10.0, 442.0));
  // Offset 10 stays inside the built rows 0 to 21; offset 720 needs rows 12 to 41.
  EXPECT_TRUE(scroll_needs_rebuild(f.cache, 720.0, 442.0));
}

TEST(ConversationListRefresh, LoadMoreRaisesTheLimitAndTellsTheWorker) {
  ListFixture f;
  std::vector<TrackedSession> sessions;
  for (int i = 0; i < 120; ++i)
    sessions.push_back(make_session(fmt::format("s{:03}", i), seconds(i)));
  f.s().last_snapshot = make_snapshot(sessions);
  ASSERT_TRUE(f.refresh());
  std::vector<tracking::snapshot_store::RefreshRequest> sent;
  // Loading more raises the limit from 50 to 100 and sends the worker one SetRecentSessionLimit
  // request.
  load_more_conversations(f.s(), [&](auto request) { sent.push_back(request); });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<tracking::snapshot_store::SetRecentSessionLimit>(sent[0]).count, 100u);
  EXPECT_EQ(f.s().status_message,
            "Expanded the conversation list to show up to 100 recent conversations.");
  EXPECT_EQ(f.summary_updates, 1);
  auto more = f.refresh();
  ASSERT_TRUE(more);
  EXPECT_EQ(more->geometry.shown, 100u);
  // 44 + 100 * 36 = 3644 points.
  EXPECT_EQ(more->geometry.content_height, 44.0 + 100 * 36.0);
}

// Mended: ages follow the clock while no snapshot arrives.
TEST(ConversationListRefresh, AgesNeverFallBehindTheirUnit) {
  ListFixture f;
  auto fresh = make_session("fresh", seconds(50));
  auto older = make_session("older", seconds(3 * 60 + 20));
  f.s().last_snapshot = make_snapshot({fresh, older});
  const auto fresh_at = fresh.last_updated_at;
  const auto older_at = older.last_updated_at;
  ASSERT_TRUE(f.refresh());
  std::uint64_t builds = f.cache.seed_builds;
  // Steps of 7 s do not line up with the minute boundaries, so a text rebuilt late would show at
  // some step; fresh starts at 50 s and turns to minutes ten seconds in.
  for (int step = 0; step < 2 * 3600; step += 7) {
    f.now = app::test::fixed_now() + seconds(step);
    // Marks the list dirty only when some age text would change, which keeps the build count below
    // 200 over two hours.
    mark_dirty_when_ages_stale(f.s(), f.cache);
    f.refresh();
    EXPECT_EQ(seed_for(f.cache, "fresh")->modified_text,
              domain::visual::humanize_duration(f.now - fresh_at))
        << step;
    EXPECT_EQ(seed_for(f.cache, "older")->modified_text,
              domain::visual::humanize_duration(f.now - older_at))
        << step;
  }
  // Seconds for the first ten seconds, minutes after: far fewer builds than steps.
  EXPECT_LT(f.cache.seed_builds - builds, 200u);
}

}  // namespace
}  // namespace app::dashboard
