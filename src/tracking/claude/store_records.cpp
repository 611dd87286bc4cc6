/*
 * The JSON form of the Claude store's records: each persisted struct gets one fixed table that
 * pairs its members with JSON keys, and the same table drives both reading and writing, so a key's
 * name and its presence rule live in one place. Every from_json below goes through read_whole, so
 * a failed read leaves the target as it was, and every to_json writes the fields in table order.
 * The file also holds the equality operators, which compare paths through base::path::equal, and
 * the conversions between trees, recents rows, tombstones and activity cursors.
 */
#include "tracking/claude/store_records.hpp"

#include <utility>

#include "base/json/record.hpp"
#include "base/path.hpp"

namespace tracking::claude::store {
namespace {

namespace json = base::json;
using json::field;
using json::Presence;

// Delegates to base::path::equal so that every record comparison below uses one rule for paths,
// whatever that helper treats as equal.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
  return base::path::equal(a, b);
}

// Two empty paths are equal, one empty and one set are not, and two set paths compare through
// base::path::equal; the `!a` short-circuit keeps `*a` and `*b` from being read when both are
// empty.
bool paths_equal(const std::optional<std::filesystem::path>& a,
                 const std::optional<std::filesystem::path>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || base::path::equal(*a, *b);
}

// Equal only when the lengths match and the paths match pairwise in order, so {a, b} and {b, a}
// are unequal even though they hold the same paths.
bool paths_equal(const std::vector<std::filesystem::path>& a,
                 const std::vector<std::filesystem::path>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!base::path::equal(a[i], b[i])) return false;
  }
  return true;
}

using ParseCheckpoint = PersistedClaudeParseCheckpoint;
// Ten fields, none marked with a Presence, matching the ten members that from_cursor and to_cursor
// copy; the strings are the JSON keys, so renaming one changes the file format and files already
// written would not carry the new key.
const json::Record<ParseCheckpoint, 10> kParseCheckpointRecord{
    "struct PersistedClaudeParseCheckpoint",
    {{
        field<&ParseCheckpoint::line_count>("line_count"),
        field<&ParseCheckpoint::event_count>("event_count"),
        field<&ParseCheckpoint::message_count>("message_count"),
        field<&ParseCheckpoint::user_message_count>("user_message_count"),
        field<&ParseCheckpoint::assistant_message_count>("assistant_message_count"),
        field<&ParseCheckpoint::tool_call_count>("tool_call_count"),
        field<&ParseCheckpoint::edit_file_call_count>("edit_file_call_count"),
        field<&ParseCheckpoint::blocked_count>("blocked_count"),
        field<&ParseCheckpoint::last_updated_at>("last_updated_at"),
        field<&ParseCheckpoint::last_message_digest>("last_message_digest"),
    }}};

using TranscriptCheckpoint = PersistedClaudeTranscriptParseCheckpoint;
// Only source_modified_at is Optional, while physical_line_count and inside_skipped_line are
// marked Defaulted; all the rest take the unmarked rule. The nested warnings, event log and
// reducer state are read and written by their own types' from_json and to_json.
const json::Record<TranscriptCheckpoint, 10> kTranscriptCheckpointRecord{
    "struct PersistedClaudeTranscriptParseCheckpoint",
    {{
        field<&TranscriptCheckpoint::line_count>("line_count"),
        field<&TranscriptCheckpoint::byte_offset>("byte_offset"),
        field<&TranscriptCheckpoint::source_file_size>("source_file_size"),
        field<&TranscriptCheckpoint::source_modified_at>("source_modified_at", Presence::Optional),
        field<&TranscriptCheckpoint::ended_with_newline>("ended_with_newline"),
        field<&TranscriptCheckpoint::warnings>("warnings"),
        field<&TranscriptCheckpoint::recent_event_log>("recent_event_log"),
        field<&TranscriptCheckpoint::reducer_state>("reducer_state"),
        field<&TranscriptCheckpoint::physical_line_count>("physical_line_count",
                                                          Presence::Defaulted),
        field<&TranscriptCheckpoint::inside_skipped_line>("inside_skipped_line",
                                                          Presence::Defaulted),
    }}};

using Node = PersistedClaudeConversationNode;
// Twenty-six fields, the same members that operator== on nodes compares; parent_session_id, cwd,
// current_context_tokens, last_tool_name and transcript_parse_checkpoint are Optional. The two
// checkpoint fields are the structs read and written through kParseCheckpointRecord and
// kTranscriptCheckpointRecord below.
const json::Record<Node, 26> kNodeRecord{
    "struct PersistedClaudeConversationNode",
    {{
        field<&Node::session_id>("session_id"),
        field<&Node::backend>("backend"),
        field<&Node::kind>("kind"),
        field<&Node::parent_session_id>("parent_session_id", Presence::Optional),
        field<&Node::project>("project"),
        field<&Node::title>("title"),
        field<&Node::cwd>("cwd", Presence::Optional),
        field<&Node::transcript_path>("transcript_path"),
        field<&Node::created_at>("created_at"),
        field<&Node::last_updated_at>("last_updated_at"),
        field<&Node::total_tokens>("total_tokens"),
        field<&Node::current_context_tokens>("current_context_tokens", Presence::Optional),
        field<&Node::message_count>("message_count"),
        field<&Node::user_message_count>("user_message_count"),
        field<&Node::assistant_message_count>("assistant_message_count"),
        field<&Node::tool_call_count>("tool_call_count"),
        field<&Node::edit_file_call_count>("edit_file_call_count"),
        field<&Node::blocked_count>("blocked_count"),
        field<&Node::run_state>("run_state"),
        field<&Node::recent_event>("recent_event"),
        field<&Node::has_running_process>("has_running_process"),
        field<&Node::is_visible_candidate>("is_visible_candidate"),
        field<&Node::last_received_message_excerpt>("last_received_message_excerpt"),
        field<&Node::last_tool_name>("last_tool_name", Presence::Optional),
        field<&Node::parse_checkpoint>("parse_checkpoint"),
        field<&Node::transcript_parse_checkpoint>("transcript_parse_checkpoint",
                                                  Presence::Optional),
    }}};

using Tree = PersistedClaudeConversationTree;
// A whole conversation file: the summary of the tree, its transcript paths, its checkpoint and
// every node as an array of kNodeRecord objects, with schema_version first and persisted_at last.
// Only cwd and current_context_tokens are Optional; its 26 fields are the ones operator== on trees
// compares.
const json::Record<Tree, 26> kTreeRecord{
    "struct PersistedClaudeConversationTree",
    {{
        field<&Tree::schema_version>("schema_version"),
        field<&Tree::root_session_id>("root_session_id"),
        field<&Tree::backend>("backend"),
        field<&Tree::representative_session_id>("representative_session_id"),
        field<&Tree::project>("project"),
        field<&Tree::title>("title"),
        field<&Tree::cwd>("cwd", Presence::Optional),
        field<&Tree::created_at>("created_at"),
        field<&Tree::last_updated_at>("last_updated_at"),
        field<&Tree::total_tokens>("total_tokens"),
        field<&Tree::current_context_tokens>("current_context_tokens", Presence::Optional),
        field<&Tree::message_count>("message_count"),
        field<&Tree::user_message_count>("user_message_count"),
        field<&Tree::assistant_message_count>("assistant_message_count"),
        field<&Tree::tool_call_count>("tool_call_count"),
        field<&Tree::edit_file_call_count>("edit_file_call_count"),
        field<&Tree::blocked_count>("blocked_count"),
        field<&Tree::run_state>("run_state"),
        field<&Tree::recent_event>("recent_event"),
        field<&Tree::has_running_process>("has_running_process"),
        field<&Tree::is_visible_candidate>("is_visible_candidate"),
        field<&Tree::last_received_message_excerpt>("last_received_message_excerpt"),
        field<&Tree::transcript_paths>("transcript_paths"),
        field<&Tree::parse_checkpoint>("parse_checkpoint"),
        field<&Tree::nodes>("nodes"),
        field<&Tree::persisted_at>("persisted_at"),
    }}};

using Row = PersistedClaudeRecentConversation;
// One row of the recents index: the twelve tree members that
// PersistedClaudeRecentConversation::from_tree copies, none of them marked with a Presence.
const json::Record<Row, 12> kRowRecord{
    "struct PersistedClaudeRecentConversation",
    {{
        field<&Row::root_session_id>("root_session_id"),
        field<&Row::representative_session_id>("representative_session_id"),
        field<&Row::project>("project"),
        field<&Row::title>("title"),
        field<&Row::last_updated_at>("last_updated_at"),
        field<&Row::total_tokens>("total_tokens"),
        field<&Row::message_count>("message_count"),
        field<&Row::run_state>("run_state"),
        field<&Row::recent_event>("recent_event"),
        field<&Row::has_running_process>("has_running_process"),
        field<&Row::is_visible_candidate>("is_visible_candidate"),
        field<&Row::last_received_message_excerpt>("last_received_message_excerpt"),
    }}};

using Index = PersistedClaudeRecentsIndex;
// The recents index file: a version, the time it was written and its rows as an array of
// kRowRecord objects.
const json::Record<Index, 3> kIndexRecord{"struct PersistedClaudeRecentsIndex",
                                          {{
                                              field<&Index::schema_version>("schema_version"),
                                              field<&Index::updated_at>("updated_at"),
                                              field<&Index::conversations>("conversations"),
                                          }}};

// An object of strings; a key given twice keeps its last value.
base::Status read_string_map(json::Value value, std::map<std::string, std::string>& out) {
  // Anything other than a JSON object fails with an invalid-type error that names "a map".
  if (!value.is_object()) return value.invalid_type("a map");
  // The entries go into a local map first, so a bad value part-way through, as in {"a": "x", "b":
  // 1}, fails at "b" and leaves `out` as it was.
  std::map<std::string, std::string> read;
  for (json::Member member : value.members()) {
    std::string text;
    // A value that is not a string ends the read with that value's error.
    TRY_STATUS(json::from_json(member.value(), text));
    // insert_or_assign lets a later duplicate key replace the earlier one: {"p": "r1", "p": "r2"}
    // reads as p → r2.
    read.insert_or_assign(std::string(member.key), std::move(text));
  }
  // Only reached when every member read, so `out` changes all at once or not at all.
  out = std::move(read);
  return {};
}

using PathMap = PersistedClaudeTranscriptPathMap;
// The third field has no plain member binding because its value is a JSON object keyed by
// transcript path whose values are root session ids, so it carries its own read and write
// functions.
const json::Record<PathMap, 3> kPathMapRecord{
    "struct PersistedClaudeTranscriptPathMap",
    {{
        field<&PathMap::schema_version>("schema_version"),
        field<&PathMap::updated_at>("updated_at"),
        json::RecordField<PathMap>{json::Field{"roots_by_transcript_path"},
                                   [](json::Value value, PathMap& out) {
                                     // Reading goes through read_string_map, so a failed read
                                     // leaves the map of the partly read record as it was.
                                     return read_string_map(value, out.roots_by_transcript_path);
                                   },
                                   [](json::Writer& writer, const PathMap& in) {
                                     // One member per map entry; since the map is a std::map of
                                     // strings, members come out sorted by path in ascending byte
                                     // order and no key is written twice.
                                     writer.begin_object();
                                     for (const auto& [path, root] : in.roots_by_transcript_path) {
                                       writer.member(path, root);
                                     }
                                     writer.end_object();
                                   }},
    }}};

using Tombstone = PersistedClaudeConversationTombstone;
// A removed conversation's tombstone: its identity and the summary a tree had when it was removed,
// plus the time of removal, all eleven fields unmarked.
const json::Record<Tombstone, 11> kTombstoneRecord{
    "struct PersistedClaudeConversationTombstone",
    {{
        field<&Tombstone::schema_version>("schema_version"),
        field<&Tombstone::root_session_id>("root_session_id"),
        field<&Tombstone::representative_session_id>("representative_session_id"),
        field<&Tombstone::project>("project"),
        field<&Tombstone::title>("title"),
        field<&Tombstone::transcript_paths>("transcript_paths"),
        field<&Tombstone::deleted_at>("deleted_at"),
        field<&Tombstone::last_updated_at>("last_updated_at"),
        field<&Tombstone::total_tokens>("total_tokens"),
        field<&Tombstone::message_count>("message_count"),
        field<&Tombstone::last_received_message_excerpt>("last_received_message_excerpt"),
    }}};

// Reads into a fresh record, so that a failed read leaves `out` unchanged.
template <class T, std::size_t N>
base::Status read_whole(const json::Record<T, N>& record, json::Value value, T& out) {
  // Value-initialized, so every type read this way must be default-constructible, and a member the
  // record does not fill keeps its default.
  T read{};
  // On failure TRY_STATUS returns at once and `out` is never touched.
  TRY_STATUS(record.read(value, read));
  // Moved in whole, so a successful read replaces every member of `out`, including any the JSON
  // left to their defaults.
  out = std::move(read);
  return {};
}

}  // namespace

// Copies the ten counters member for member; the braced lists here and in to_cursor are
// positional, so they must follow the declaration order of both structs, and a member added to
// either needs adding in both functions and in kParseCheckpointRecord.
PersistedClaudeParseCheckpoint PersistedClaudeParseCheckpoint::from_cursor(
    const domain::session::ConversationActivityCursor& cursor) {
  return PersistedClaudeParseCheckpoint{cursor.line_count,
                                        cursor.event_count,
                                        cursor.message_count,
                                        cursor.user_message_count,
                                        cursor.assistant_message_count,
                                        cursor.tool_call_count,
                                        cursor.edit_file_call_count,
                                        cursor.blocked_count,
                                        cursor.last_updated_at,
                                        cursor.last_message_digest};
}

// The inverse of from_cursor, so a cursor turned into a checkpoint and back compares equal member
// for member.
domain::session::ConversationActivityCursor PersistedClaudeParseCheckpoint::to_cursor() const {
  return domain::session::ConversationActivityCursor{line_count,
                                                     event_count,
                                                     message_count,
                                                     user_message_count,
                                                     assistant_message_count,
                                                     tool_call_count,
                                                     edit_file_call_count,
                                                     blocked_count,
                                                     last_updated_at,
                                                     last_message_digest};
}

// Compares all 26 members that kNodeRecord writes, cwd and transcript_path through paths_equal; a
// member added to the node needs adding here, or two nodes differing only in it would count as
// equal.
bool operator==(const PersistedClaudeConversationNode& a,
                const PersistedClaudeConversationNode& b) {
  return a.session_id == b.session_id && a.backend == b.backend && a.kind == b.kind &&
         a.parent_session_id == b.parent_session_id && a.project == b.project &&
         a.title == b.title && paths_equal(a.cwd, b.cwd) &&
         paths_equal(a.transcript_path, b.transcript_path) && a.created_at == b.created_at &&
         a.last_updated_at == b.last_updated_at && a.total_tokens == b.total_tokens &&
         a.current_context_tokens == b.current_context_tokens &&
         a.message_count == b.message_count && a.user_message_count == b.user_message_count &&
         a.assistant_message_count == b.assistant_message_count &&
         a.tool_call_count == b.tool_call_count &&
         a.edit_file_call_count == b.edit_file_call_count && a.blocked_count == b.blocked_count &&
         a.run_state == b.run_state && a.recent_event == b.recent_event &&
         a.has_running_process == b.has_running_process &&
         a.is_visible_candidate == b.is_visible_candidate &&
         a.last_received_message_excerpt == b.last_received_message_excerpt &&
         a.last_tool_name == b.last_tool_name && a.parse_checkpoint == b.parse_checkpoint &&
         a.transcript_parse_checkpoint == b.transcript_parse_checkpoint;
}

// Compares all 26 members that kTreeRecord writes; nodes compare as vectors, in order, through the
// node operator== above, and persisted_at is included, so two trees that differ only in when they
// were written are unequal.
bool operator==(const PersistedClaudeConversationTree& a,
                const PersistedClaudeConversationTree& b) {
  return a.schema_version == b.schema_version && a.root_session_id == b.root_session_id &&
         a.backend == b.backend && a.representative_session_id == b.representative_session_id &&
         a.project == b.project && a.title == b.title && paths_equal(a.cwd, b.cwd) &&
         a.created_at == b.created_at && a.last_updated_at == b.last_updated_at &&
         a.total_tokens == b.total_tokens && a.current_context_tokens == b.current_context_tokens &&
         a.message_count == b.message_count && a.user_message_count == b.user_message_count &&
         a.assistant_message_count == b.assistant_message_count &&
         a.tool_call_count == b.tool_call_count &&
         a.edit_file_call_count == b.edit_file_call_count && a.blocked_count == b.blocked_count &&
         a.run_state == b.run_state && a.recent_event == b.recent_event &&
         a.has_running_process == b.has_running_process &&
         a.is_visible_candidate == b.is_visible_candidate &&
         a.last_received_message_excerpt == b.last_received_message_excerpt &&
         paths_equal(a.transcript_paths, b.transcript_paths) &&
         a.parse_checkpoint == b.parse_checkpoint && a.nodes == b.nodes &&
         a.persisted_at == b.persisted_at;
}

// Compares all eleven members that kTombstoneRecord writes, transcript_paths in order through
// paths_equal.
bool operator==(const PersistedClaudeConversationTombstone& a,
                const PersistedClaudeConversationTombstone& b) {
  return a.schema_version == b.schema_version && a.root_session_id == b.root_session_id &&
         a.representative_session_id == b.representative_session_id && a.project == b.project &&
         a.title == b.title && paths_equal(a.transcript_paths, b.transcript_paths) &&
         a.deleted_at == b.deleted_at && a.last_updated_at == b.last_updated_at &&
         a.total_tokens == b.total_tokens && a.message_count == b.message_count &&
         a.last_received_message_excerpt == b.last_received_message_excerpt;
}

// Takes the twelve members of the tree that a recents row keeps, in the row struct's declaration
// order, since the braced list is positional.
PersistedClaudeRecentConversation PersistedClaudeRecentConversation::from_tree(
    const PersistedClaudeConversationTree& tree) {
  return PersistedClaudeRecentConversation{tree.root_session_id,
                                           tree.representative_session_id,
                                           tree.project,
                                           tree.title,
                                           tree.last_updated_at,
                                           tree.total_tokens,
                                           tree.message_count,
                                           tree.run_state,
                                           tree.recent_event,
                                           tree.has_running_process,
                                           tree.is_visible_candidate,
                                           tree.last_received_message_excerpt};
}

// The schema version is kStoreSchemaVersion, not the tree's own, so a tombstone made from a tree
// read with another version still carries the current one; deleted_at comes from the caller, and
// the rest is copied from the tree.
PersistedClaudeConversationTombstone PersistedClaudeConversationTombstone::from_tree(
    const PersistedClaudeConversationTree& tree, const base::OffsetDateTime& deleted_at) {
  return PersistedClaudeConversationTombstone{kStoreSchemaVersion,
                                              tree.root_session_id,
                                              tree.representative_session_id,
                                              tree.project,
                                              tree.title,
                                              tree.transcript_paths,
                                              deleted_at,
                                              tree.last_updated_at,
                                              tree.total_tokens,
                                              tree.message_count,
                                              tree.last_received_message_excerpt};
}

// Each from_json below reads its whole struct through its record table and read_whole, and each
// to_json writes every field of that table in order.
base::Status from_json(json::Value value, PersistedClaudeParseCheckpoint& out) {
  return read_whole(kParseCheckpointRecord, value, out);
}
void to_json(json::Writer& writer, const PersistedClaudeParseCheckpoint& in) {
  kParseCheckpointRecord.write(writer, in);
}

// The nested warnings, event log and reducer state fail this read when their own from_json fails,
// and `out` keeps its old value.
base::Status from_json(json::Value value, PersistedClaudeTranscriptParseCheckpoint& out) {
  return read_whole(kTranscriptCheckpointRecord, value, out);
}
void to_json(json::Writer& writer, const PersistedClaudeTranscriptParseCheckpoint& in) {
  kTranscriptCheckpointRecord.write(writer, in);
}

// A node whose nested checkpoint fails to read fails as a whole, and so does the tree that holds
// it.
base::Status from_json(json::Value value, PersistedClaudeConversationNode& out) {
  return read_whole(kNodeRecord, value, out);
}
void to_json(json::Writer& writer, const PersistedClaudeConversationNode& in) {
  kNodeRecord.write(writer, in);
}

// A conversation file's top-level reader: any failing field or node fails the whole tree.
base::Status from_json(json::Value value, PersistedClaudeConversationTree& out) {
  return read_whole(kTreeRecord, value, out);
}
void to_json(json::Writer& writer, const PersistedClaudeConversationTree& in) {
  kTreeRecord.write(writer, in);
}

base::Status from_json(json::Value value, PersistedClaudeRecentConversation& out) {
  return read_whole(kRowRecord, value, out);
}
void to_json(json::Writer& writer, const PersistedClaudeRecentConversation& in) {
  kRowRecord.write(writer, in);
}

// Each row is read with the row from_json above, so one bad row fails the whole index.
base::Status from_json(json::Value value, PersistedClaudeRecentsIndex& out) {
  return read_whole(kIndexRecord, value, out);
}
void to_json(json::Writer& writer, const PersistedClaudeRecentsIndex& in) {
  kIndexRecord.write(writer, in);
}

// The roots_by_transcript_path field goes through the lambdas of kPathMapRecord rather than a
// plain member binding.
base::Status from_json(json::Value value, PersistedClaudeTranscriptPathMap& out) {
  return read_whole(kPathMapRecord, value, out);
}
void to_json(json::Writer& writer, const PersistedClaudeTranscriptPathMap& in) {
  kPathMapRecord.write(writer, in);
}

// Tombstones are written through to_json below and can be read back here.
base::Status from_json(json::Value value, PersistedClaudeConversationTombstone& out) {
  return read_whole(kTombstoneRecord, value, out);
}
void to_json(json::Writer& writer, const PersistedClaudeConversationTombstone& in) {
  kTombstoneRecord.write(writer, in);
}

}  // namespace tracking::claude::store
