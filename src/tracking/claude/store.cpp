/*
 * Saves Claude conversation trees under the store root and reads them back.
 * build_canonical_persisted_conversation_trees groups tracked sessions through the conversation
 * catalog into one tree per group, with one node per member session. sync_conversation_trees
 * deletes removed roots and leaves tombstones for them, writes the dirty trees, and rewrites the
 * recents index and the transcript-path map from every tree it is given.
 * load_recent_conversation_trees follows the recents index to the conversation files, and scans
 * the conversations folder when that yields nothing. Each file goes in place through a temporary
 * file, readable by the user alone.
 */
#include "tracking/claude/store.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/path.hpp"
#include "base/text.hpp"
#include "domain/conversation.hpp"
#include "platform/atomic_file.hpp"
#include "platform/directory.hpp"
#include "platform/file_status.hpp"
#include "platform/read_file.hpp"

namespace tracking::claude::store {
namespace {

namespace fs = std::filesystem;
using domain::session::ConversationEventKind;
using domain::session::SessionKind;
using domain::session::TrackedSession;
using Tree = PersistedClaudeConversationTree;

constexpr std::string_view kConversationsFolder = "conversations";
constexpr std::string_view kTombstonesFolder = "tombstones";
constexpr std::string_view kIndexesFolder = "indexes";
// Every file of the store lives in one of these folders.
constexpr std::array<std::string_view, 3> kStoreFolders = {kConversationsFolder, kTombstonesFolder,
                                                           kIndexesFolder};
// truncate_words keeps at most kExcerptWordLimit words and appends this marker directly after the
// last kept word when more words followed.
constexpr std::string_view kWordsEllipsis = "...";
constexpr std::size_t kExcerptWordLimit = 50;

// Clamps instead of wrapping: with a = max - 1 and b = 2, the test 2 > 1 holds, so the result is
// max rather than 0.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Creates `folder` and its missing parents, each readable by the user alone.
// Folders that already exist keep their permissions.
base::Status create_private_folders(const fs::path& folder) {
  auto created = platform::create_directory(folder, 0700);
  if (created.ok()) {
    // When nothing was created, the name was already taken; it counts only if it is a folder, and
    // otherwise the error is ENOTDIR.
    if (*created) return base::ok();
    auto status = platform::file_status(folder);
    if (status.ok() && status->is_directory()) return base::ok();
    return base::Error::system(ENOTDIR);
  }
  // Only a missing parent is recovered from: the parents are created first, recursively, and then
  // this folder is created again.
  if (!created.error().is_not_found()) return std::move(created).error();
  const std::optional<fs::path> parent = base::path::parent(folder);
  // At the top of the path there is nothing left to create, so the original not-found error is
  // returned.
  if (!parent || parent->empty()) return std::move(created).error();
  TRY_STATUS(create_private_folders(*parent));
  auto again = platform::create_directory(folder, 0700);
  if (!again.ok()) return std::move(again).error();
  return base::ok();
}

// Store files hold message excerpts and tool results.
const platform::AtomicWriteOptions kPrivateFile{0600, {}};

// Creates the file's folder and puts the text in place through a temporary
// file.
base::Status write_text_file(const fs::path& path, std::string_view text) {
  // A path with no parent is written as given, with no folder created.
  if (const std::optional<fs::path> parent = base::path::parent(path); parent && !parent->empty()) {
    if (auto created = create_private_folders(*parent); !created.ok()) {
      return std::move(created).error().context(fmt::format("creating {}", parent->string()));
    }
  }
  // The kPrivateFile options give the new file mode 0600.
  if (auto written = platform::write_file_atomically(path, text, kPrivateFile); !written.ok()) {
    return std::move(written).error().context(fmt::format("writing {}", path.string()));
  }
  return base::ok();
}

// `path` only labels the error: a failure gains the context "serializing <path>".
template <class T>
base::Result<std::string> serialize_record(const fs::path& path, const T& record) {
  auto text = to_pretty_json(record);
  if (!text.ok())
    return std::move(text).error().context(fmt::format("serializing {}", path.string()));
  return text;
}

template <class T>
base::Status write_record_file(const fs::path& path, const T& record) {
  const std::string text = TRY(serialize_record(path, record));
  return write_text_file(path, text);
}

// Any failure to read the metadata counts here, not only a missing file.
bool metadata_readable(const fs::path& path) { return platform::file_status(path).ok(); }

// Nothing when the file's metadata cannot be read; "reading {}" or
// "parsing {}" otherwise when the record cannot be had.
template <class T>
base::Result<std::optional<T>> read_record_if_exists(const fs::path& path) {
  // A file whose metadata cannot be read is therefore treated as absent, not as an error.
  if (!metadata_readable(path)) return std::optional<T>{};
  auto text = platform::read_whole_file(path);
  if (!text.ok()) return std::move(text).error().context(fmt::format("reading {}", path.string()));
  auto record = parse_record<T>(*text);
  if (!record.ok())
    return std::move(record).error().context(fmt::format("parsing {}", path.string()));
  return std::optional<T>(std::move(*record));
}

// The extension of a file name: the text after its last ".", unless that
// "." is the name's first character.
std::optional<std::string_view> extension_of(std::string_view name) {
  // ".." is ruled out explicitly because its last dot is at index 1, so it would otherwise give an
  // empty extension. Other examples: "a.b.json" gives "json", ".json" gives none, and "x." gives
  // "".
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Newer trees come first. A tie in last_updated_at falls back to ascending root id, so the order
// is the same on every run.
bool recency_before(const Tree& a, const Tree& b) {
  if (a.last_updated_at != b.last_updated_at) return a.last_updated_at > b.last_updated_at;
  return a.root_session_id < b.root_session_id;
}

// The trees named by the folder scan: every "*.json" in `folder`.
base::Result<std::vector<Tree>> scan_conversation_folder(const fs::path& folder) {
  std::vector<Tree> trees;
  auto dir = platform::Directory::open(folder);
  // A folder that cannot be opened yields an empty list, not an error.
  if (!dir.ok()) return trees;
  std::vector<std::string> names;
  while (const std::optional<std::string_view> name = dir->next_name()) {
    if (extension_of(*name) == std::string_view("json")) names.emplace_back(*name);
  }
  for (const std::string& name : names) {
    // A read or parse failure of any one file aborts the whole scan with that error. A file whose
    // metadata is unreadable is skipped.
    std::optional<Tree> tree = TRY(read_json_if_exists(base::path::join(folder, name)));
    if (tree) trees.push_back(std::move(*tree));
  }
  // Sorting before the cut keeps the kRecentConversationLimit newest trees.
  sort_trees_by_recency(trees);
  if (trees.size() > kRecentConversationLimit) trees.resize(kRecentConversationLimit);
  return trees;
}

// The node takes two checkpoints: one built from the session's activity cursor, and the parse
// cache's persisted checkpoint for the session's transcript path.
PersistedClaudeConversationNode node_from_session(const TrackedSession& session,
                                                  const parser::TranscriptParseCache& cache) {
  PersistedClaudeConversationNode node;
  node.session_id = session.session_id;
  node.backend = session.backend;
  node.kind = session.kind;
  node.parent_session_id = session.parent_session_id;
  node.project = session.project;
  node.title = session.title;
  node.cwd = session.cwd;
  node.transcript_path = session.transcript_path;
  node.created_at = session.created_at;
  node.last_updated_at = session.last_updated_at;
  node.total_tokens = session.total_tokens;
  node.current_context_tokens = session.current_context_tokens;
  node.message_count = session.message_count;
  node.user_message_count = session.user_message_count;
  node.assistant_message_count = session.assistant_message_count;
  node.tool_call_count = session.activity_cursor.tool_call_count;
  node.edit_file_call_count = session.activity_cursor.edit_file_call_count;
  node.blocked_count = session.activity_cursor.blocked_count;
  node.run_state = session.run_state;
  node.recent_event = session.recent_event;
  node.has_running_process = session.has_running_process;
  node.is_visible_candidate = session.is_visible_candidate;
  // The excerpt is chosen by summarize_session_update, not copied from a single field.
  node.last_received_message_excerpt = summarize_session_update(session);
  node.last_tool_name = session.last_tool_name;
  node.parse_checkpoint = PersistedClaudeParseCheckpoint::from_cursor(session.activity_cursor);
  node.transcript_parse_checkpoint = cache.persisted_checkpoint_for_path(session.transcript_path);
  return node;
}

Tree tree_from_group(const domain::conversation::ConversationGroup& group,
                     const std::vector<const TrackedSession*>& members,
                     const TrackedSession& representative,
                     const parser::TranscriptParseCache& cache) {
  // Because of ">=", the last member holding the greatest (last_updated_at, message_count,
  // session_id) becomes `latest`. Because of the strict "<", the first member with the smallest
  // created_at stays `earliest`.
  const TrackedSession* latest = members.front();
  const TrackedSession* earliest = members.front();
  for (const TrackedSession* member : members) {
    if (std::tie(member->last_updated_at, member->message_count, member->session_id) >=
        std::tie(latest->last_updated_at, latest->message_count, latest->session_id)) {
      latest = member;
    }
    if (member->created_at < earliest->created_at) earliest = member;
  }

  Tree tree;
  tree.schema_version = kStoreSchemaVersion;
  // A group with no root id is filed under its representative's id.
  tree.root_session_id = group.root_session_id.value_or(group.representative_session_id);
  tree.backend = representative.backend;
  tree.representative_session_id = representative.session_id;
  tree.project = representative.project;
  tree.title = representative.title;
  tree.cwd = representative.cwd;
  tree.created_at = earliest->created_at;
  // The tree's activity time comes from the group, not from any one member.
  tree.last_updated_at = group.latest_activity_at;
  // Tokens add up over the members; a context window is one session's own
  // (subagents have theirs), so the conversation's is its root's.
  const TrackedSession* context_owner = &representative;
  // If no member carries the root id, the representative's context size is kept.
  for (const TrackedSession* member : members) {
    if (member->session_id == tree.root_session_id) context_owner = member;
  }
  tree.current_context_tokens = context_owner->current_context_tokens;
  // Paths and nodes follow member order. Only the path list is sorted afterwards, so the nodes
  // keep the order the caller gave.
  for (const TrackedSession* member : members) {
    tree.total_tokens = saturating_add(tree.total_tokens, member->total_tokens);
    tree.transcript_paths.push_back(member->transcript_path);
    tree.nodes.push_back(node_from_session(*member, cache));
  }
  // The counts are the group's own aggregates and are not summed here from the members.
  tree.message_count = group.message_count;
  tree.user_message_count = group.user_message_count;
  tree.assistant_message_count = group.assistant_message_count;
  tree.tool_call_count = group.tool_call_count;
  tree.edit_file_call_count = group.edit_file_call_count;
  tree.blocked_count = group.blocked_count;
  tree.run_state = group.status_run_state;
  tree.recent_event = group.status_event;
  tree.has_running_process = group.has_running_process;
  tree.is_visible_candidate = group.is_visible_candidate;
  tree.last_received_message_excerpt = summarize_session_update(*latest);
  std::stable_sort(
      tree.transcript_paths.begin(), tree.transcript_paths.end(),
      [](const fs::path& a, const fs::path& b) { return base::path::compare(a, b) < 0; });
  // The checkpoint is filled entirely from group totals, including the group's line and event
  // counts and its message digest.
  tree.parse_checkpoint = PersistedClaudeParseCheckpoint{group.line_count,
                                                         group.event_count,
                                                         group.message_count,
                                                         group.user_message_count,
                                                         group.assistant_message_count,
                                                         group.tool_call_count,
                                                         group.edit_file_call_count,
                                                         group.blocked_count,
                                                         group.latest_activity_at,
                                                         group.last_message_digest};
  // The Unix epoch until a write pass stamps it.
  tree.persisted_at = base::OffsetDateTime();
  return tree;
}

}  // namespace

// Only the first failure's error is kept, with two contexts added: its root id, and the total
// count. For example, three failures give "could not save 3 conversations".
std::optional<base::Error> SyncReport::error() const {
  if (failures.empty()) return std::nullopt;
  const SyncFailure& first = failures.front();
  return first.error.context(fmt::format("saving conversation {}", first.root_session_id))
      .context(fmt::format("could not save {} conversation{}", failures.size(),
                           failures.size() == 1 ? "" : "s"));
}

// ASCII letters, digits, '-', '.' and '_' are kept, and each other character becomes one '_'. For
// example, "a b" gives "a_b.json", and the two bytes 0xC3 0xA9 give a single "_". The reserve
// leaves room for ".json".
std::string conversation_file_name(std::string_view root_session_id) {
  std::string name;
  name.reserve(root_session_id.size() + 5);
  std::size_t pos = 0;
  while (pos < root_session_id.size()) {
    const unsigned char c = static_cast<unsigned char>(root_session_id[pos]);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_';
    if (kept) {
      name.push_back(static_cast<char>(c));
      ++pos;
      continue;
    }
    name.push_back('_');
    // One "_" for a whole character, however many bytes it takes.
    std::size_t length = 1;
    // The lead byte sets the claimed length: from 0xF0 it is 4, from 0xE0 it is 3, and from 0xC0
    // it is 2.
    if (c >= 0xF0) {
      length = 4;
    } else if (c >= 0xE0) {
      length = 3;
    } else if (c >= 0xC0) {
      length = 2;
    }
    // If the claimed bytes would run past the end, or one of them is not of the form 10xxxxxx,
    // only the lead byte is consumed. Each remaining byte then gets its own "_".
    if (pos + length > root_session_id.size()) length = 1;
    for (std::size_t i = 1; i < length; ++i) {
      if ((static_cast<unsigned char>(root_session_id[pos + i]) & 0xC0) != 0x80) {
        length = 1;
        break;
      }
    }
    pos += length;
  }
  name += ".json";
  return name;
}

fs::path ClaudeConversationStateStore::conversation_path(std::string_view root_session_id) const {
  return base::path::join(base::path::join(root_, std::string(kConversationsFolder)),
                          conversation_file_name(root_session_id));
}

fs::path ClaudeConversationStateStore::tombstone_path(std::string_view root_session_id) const {
  return base::path::join(base::path::join(root_, std::string(kTombstonesFolder)),
                          conversation_file_name(root_session_id));
}

fs::path ClaudeConversationStateStore::recents_index_path() const {
  return base::path::join(base::path::join(root_, std::string(kIndexesFolder)), "recents.json");
}

fs::path ClaudeConversationStateStore::transcript_path_map_path() const {
  return base::path::join(base::path::join(root_, std::string(kIndexesFolder)),
                          "transcript-path-map.json");
}

// Returns the number of temporary files removed across all three store folders.
std::size_t ClaudeConversationStateStore::remove_leftover_temporary_files() const {
  std::size_t removed = 0;
  for (std::string_view name : kStoreFolders) {
    removed +=
        platform::remove_leftover_temporary_files(base::path::join(root_, std::string(name)));
  }
  return removed;
}

base::Result<SyncReport> ClaudeConversationStateStore::sync_conversation_trees(
    const ConversationTrees& trees, const RootIds& dirty_roots,
    const ConversationTrees& removed_roots, const base::OffsetDateTime& now) const {
  // Failing to create any store folder aborts the whole sync before anything is written.
  for (std::string_view name : kStoreFolders) {
    const fs::path folder = base::path::join(root_, std::string(name));
    if (auto created = create_private_folders(folder); !created.ok()) {
      return std::move(created).error().context(fmt::format("creating {}", folder.string()));
    }
  }

  SyncReport report;
  // Per-root failures are collected into the report and the loop carries on. Only folder and index
  // failures end the call with an error.
  for (const auto& [id, last_tree] : removed_roots) {
    const fs::path tombstone = tombstone_path(id);
    auto text = serialize_record(tombstone,
                                 PersistedClaudeConversationTombstone::from_tree(last_tree, now));
    if (!text.ok()) {
      // The conversation file stays until its tombstone can be made.
      report.failures.push_back(SyncFailure{id, std::move(text).error()});
      continue;
    }
    // The conversation file goes first: the tombstone is never read back, so
    // a crash between the two steps must not leave the conversation behind.
    const fs::path conversation = conversation_path(id);
    // A conversation file that is already missing counts as deleted.
    if (auto removed = platform::remove_file(conversation);
        !removed.ok() && !removed.error().is_not_found()) {
      // A conversation file that stays would be read back by a later scan:
      // no tombstone may claim it is gone.
      report.failures.push_back(SyncFailure{id, std::move(removed).error().context(fmt::format(
                                                    "deleting {}", conversation.string()))});
      continue;
    }
    // When a hook is set, it runs with the root id after the deletion and before the tombstone is
    // written.
    if (between_removal_steps) between_removal_steps(id);
    if (auto written = write_text_file(tombstone, *text); !written.ok()) {
      report.failures.push_back(SyncFailure{id, std::move(written).error()});
    }
  }

  // Dirty ids that have no tree in `trees` are skipped.
  for (const std::string& id : dirty_roots) {
    const auto found = trees.find(id);
    if (found == trees.end()) continue;
    // The tree is stamped on a copy, so the caller's tree keeps its own persisted_at.
    Tree stamped = found->second;
    stamped.persisted_at = now;
    auto written = write_record_file(conversation_path(id), stamped);
    if (!written.ok()) {
      report.failures.push_back(SyncFailure{id, std::move(written).error()});
      continue;
    }
    const fs::path tombstone = tombstone_path(id);
    // A written conversation voids any tombstone left for the same root. The result of that
    // removal is ignored.
    if (metadata_readable(tombstone)) (void)platform::remove_file(tombstone);
  }

  // Both indexes are rebuilt from every tree given, not only the dirty ones, in recency order.
  std::vector<const Tree*> sorted;
  sorted.reserve(trees.size());
  for (const auto& entry : trees) sorted.push_back(&entry.second);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Tree* a, const Tree* b) { return recency_before(*a, *b); });

  PersistedClaudeRecentsIndex index;
  index.schema_version = kStoreSchemaVersion;
  index.updated_at = now;
  for (std::size_t i = 0; i < sorted.size() && i < kRecentConversationLimit; ++i) {
    index.conversations.push_back(PersistedClaudeRecentConversation::from_tree(*sorted[i]));
  }
  TRY_STATUS(write_record_file(recents_index_path(), index));

  PersistedClaudeTranscriptPathMap path_map;
  path_map.schema_version = kStoreSchemaVersion;
  path_map.updated_at = now;
  // insert_or_assign runs in recency order, newest first. So a path listed by several trees ends
  // up mapped to the least recent of them.
  for (const Tree* tree : sorted) {
    for (const fs::path& path : tree->transcript_paths) {
      // A path that is not UTF-8 has no JSON text; its conversation is
      // traced by discovery instead.
      if (!base::text::is_valid_utf8(path.native())) continue;
      path_map.roots_by_transcript_path.insert_or_assign(path.native(), tree->root_session_id);
    }
  }
  TRY_STATUS(write_record_file(transcript_path_map_path(), path_map));
  return report;
}

base::Result<std::vector<Tree>> ClaudeConversationStateStore::load_recent_conversation_trees()
    const {
  std::vector<Tree> trees;
  // A missing recents index reads as absent and leads to the folder scan. A read or parse error is
  // returned as it is.
  const std::optional<PersistedClaudeRecentsIndex> index =
      TRY(read_record_if_exists<PersistedClaudeRecentsIndex>(recents_index_path()));
  if (index) {
    for (const PersistedClaudeRecentConversation& row : index->conversations) {
      // Index rows whose conversation file is gone are skipped.
      std::optional<Tree> tree = TRY(read_json_if_exists(conversation_path(row.root_session_id)));
      if (tree) trees.push_back(std::move(*tree));
    }
  }
  // The scan also runs when an index exists but none of its conversation files could be read.
  if (trees.empty()) {
    trees =
        TRY(scan_conversation_folder(base::path::join(root_, std::string(kConversationsFolder))));
  }
  // Trees are sorted again by the times stored in their own files, not in the index's row order.
  sort_trees_by_recency(trees);
  return trees;
}

base::Result<std::optional<PersistedClaudeTranscriptPathMap>>
ClaudeConversationStateStore::load_transcript_path_map() const {
  return read_record_if_exists<PersistedClaudeTranscriptPathMap>(transcript_path_map_path());
}

base::Result<std::optional<Tree>> read_json_if_exists(const fs::path& path) {
  return read_record_if_exists<Tree>(path);
}

void sort_trees_by_recency(std::vector<Tree>& trees) {
  std::stable_sort(trees.begin(), trees.end(), recency_before);
}

std::vector<Tree> build_canonical_persisted_conversation_trees(
    const std::vector<TrackedSession>& sessions, const parser::TranscriptParseCache& cache) {
  const domain::conversation::ConversationCatalog catalog =
      domain::conversation::build_conversation_catalog(sessions);
  // The map holds views into `sessions`, so it is valid only while `sessions` lives. If two
  // sessions share an id, the later one wins.
  std::unordered_map<std::string_view, const TrackedSession*> by_id;
  by_id.reserve(sessions.size());
  for (const TrackedSession& session : sessions) by_id[session.session_id] = &session;

  std::vector<Tree> trees;
  trees.reserve(catalog.groups.size());
  for (const domain::conversation::ConversationGroup& group : catalog.groups) {
    std::vector<const TrackedSession*> members;
    members.reserve(group.member_session_ids.size());
    // Member ids with no tracked session are dropped, and a group left with no members gets no
    // tree.
    for (const std::string& id : group.member_session_ids) {
      if (const auto found = by_id.find(id); found != by_id.end()) members.push_back(found->second);
    }
    if (members.empty()) continue;
    // Root sessions come first, then newer ones, then ascending ids. This order shapes the node
    // order and the fallback representative.
    std::stable_sort(members.begin(), members.end(),
                     [](const TrackedSession* a, const TrackedSession* b) {
                       const bool a_root = a->kind == SessionKind::Root;
                       const bool b_root = b->kind == SessionKind::Root;
                       if (a_root != b_root) return a_root;
                       if (a->last_updated_at != b->last_updated_at) {
                         return a->last_updated_at > b->last_updated_at;
                       }
                       return a->session_id < b->session_id;
                     });
    const auto representative = by_id.find(group.representative_session_id);
    // If the representative is not among the sessions, the first member in that order stands in
    // for it.
    const TrackedSession& chosen =
        representative != by_id.end() ? *representative->second : *members.front();
    trees.push_back(tree_from_group(group, members, chosen, cache));
  }
  sort_trees_by_recency(trees);
  return trees;
}

// Runs of white space collapse to single spaces. For example, a 60-word text becomes its first 50
// words followed by "...", and white space alone gives "".
std::string truncate_words(std::string_view text) {
  const std::vector<std::string_view> words = base::text::split_white_space(text);
  std::string out;
  const std::size_t kept = std::min(words.size(), kExcerptWordLimit);
  for (std::size_t i = 0; i < kept; ++i) {
    if (i > 0) out.push_back(' ');
    out.append(words[i]);
  }
  if (words.size() > kExcerptWordLimit) out.append(kWordsEllipsis);
  return out;
}

// The excerpt is chosen in this order: the tool name when the latest event is a tool or file-edit
// call, then a non-empty tool result, then the last message, then the title when no tool was
// named, and otherwise the tool name. For example, a ToolCall event with last_tool_name "Bash"
// gives "Tool call: Bash".
std::string summarize_session_update(const TrackedSession& session) {
  const auto tool_call = [&] {
    return truncate_words(fmt::format("Tool call: {}", *session.last_tool_name));
  };
  const bool calling = session.recent_event == ConversationEventKind::ToolCall ||
                       session.recent_event == ConversationEventKind::EditFileCall;
  if (calling && session.last_tool_name) return tool_call();
  if (session.last_tool_call_result) {
    if (std::string excerpt = truncate_words(*session.last_tool_call_result); !excerpt.empty()) {
      return excerpt;
    }
  }
  if (std::string excerpt = truncate_words(session.last_message_text); !excerpt.empty()) {
    return excerpt;
  }
  if (!session.last_tool_name) return truncate_words(session.title);
  return tool_call();
}

std::vector<domain::session::SessionEventLogEntry> bootstrap_event_log(
    const PersistedClaudeConversationNode& node) {
  // A node with an empty excerpt starts with an empty log. Otherwise the log has one "Persisted"
  // entry, stamped with the node's last update time.
  if (node.last_received_message_excerpt.empty()) return {};
  return {domain::session::SessionEventLogEntry{node.last_updated_at, "Persisted",
                                                node.last_received_message_excerpt}};
}

}  // namespace tracking::claude::store
