/*
 * Finds Claude Code transcripts under a projects folder. discover_recent_root_tree_locators lists
 * each project folder through open descriptors, takes every non-agent .jsonl file as a root,
 * raises its time to its newest subagent transcript's, sorts newest first and keeps at most the
 * limit. discover_root_tree lists one tree by joined paths: the root and each agent-*.jsonl in its
 * subagents folder. locate_root_tree_for_transcript_path names a tree from a path's text alone,
 * without reading the disk.
 */
#include "tracking/claude/discovery.hpp"

#include <algorithm>
#include <utility>

#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/directory.hpp"
#include "platform/file_status.hpp"

namespace tracking::claude::discovery {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kJsonlSuffix = ".jsonl";
constexpr std::string_view kAgentPrefix = "agent-";
constexpr std::string_view kSubagentsFolder = "subagents";

using platform::Directory;
using platform::FinalLink;

// Folders are listed through an open descriptor and their entries looked at
// relative to it, so a folder renamed during the scan cannot send it
// elsewhere.
std::optional<Directory> open_folder(base::Result<Directory> opened) {
  // Any failure to open, whatever its reason, becomes an absent folder, so callers skip it without
  // an error.
  if (!opened.ok()) return std::nullopt;
  return std::move(opened).value();
}

std::optional<FileTime> modified_time(const platform::FileStatus& status) {
  // As written this always yields a time, so every candidate gets one; the sort still places a
  // tree without one last.
  return FileTime{status.modified.seconds, status.modified.nanoseconds};
}

bool leads_to_regular_file(const fs::path& path) {
  // Used for the root transcript in discover_root_tree; a status that fails counts as no regular
  // file.
  auto status = platform::file_status(path);
  return status.ok() && status->is_regular();
}

// A name that can stand as one component of a path under the projects
// folder without leaving it.
bool is_plain_component(std::string_view name) {
  // An empty name passes this test, so callers that need a non-empty one check it themselves;
  // "a/b" and ".." fail.
  return name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// One root transcript found by the scan; latest_modified_at starts as the root file's own time and
// take_subagent_times can only raise it.
struct Candidate {
  std::string project_slug;
  std::string root_session_id;
  std::optional<FileTime> latest_modified_at;
};

// Raises the candidate's time to its newest subagent transcript's.
void take_subagent_times(const Directory& project_folder, Candidate& candidate) {
  // A stem can be empty or a dot (".jsonl.jsonl" gives "", "..jsonl" gives "."), and either would
  // make the relative path below open a folder other than this tree's.
  if (candidate.root_session_id.empty() || !is_plain_component(candidate.root_session_id)) return;
  const std::string subagents = candidate.root_session_id + "/" + std::string(kSubagentsFolder);
  std::optional<Directory> folder = open_folder(project_folder.open_below(subagents));
  if (!folder) return;
  while (std::optional<std::string_view> name = folder->next_name()) {
    // The cheap name test comes first; the lossily decoded name is only tested, while the raw
    // bytes name the entry.
    if (!is_agent_file_name(base::text::decode_utf8_lossy(*name))) continue;
    // The entry must lead to a regular file with its final link followed, so a link to a
    // transcript counts; its time comes from the FinalLink::Refuse status.
    const auto target = folder->entry_status(*name, FinalLink::Follow);
    if (!target.ok() || !target->is_regular()) continue;
    const auto own = folder->entry_status(*name, FinalLink::Refuse);
    if (!own.ok()) continue;
    const std::optional<FileTime> time = modified_time(*own);
    if (time && (!candidate.latest_modified_at || *time > *candidate.latest_modified_at)) {
      candidate.latest_modified_at = time;
    }
  }
}

void collect_project(const Directory& projects_folder, std::string_view folder_name,
                     std::string project_slug, std::vector<Candidate>& candidates) {
  std::optional<Directory> project = open_folder(projects_folder.open_below(folder_name));
  if (!project) return;
  // Candidates from index first on belong to this project; their subagent times are taken once the
  // listing is done.
  const std::size_t first = candidates.size();
  while (std::optional<std::string_view> name = project->next_name()) {
    // The final link is not followed and only a regular file passes, so an entry that is a link is
    // never taken as a root.
    const auto info = project->entry_status(*name, FinalLink::Refuse);
    if (!info.ok() || !info->is_regular()) continue;
    const std::string text = base::text::decode_utf8_lossy(*name);
    if (!is_jsonl_name(text)) continue;
    const std::string_view stem = transcript_stem(text);
    // Agent transcripts lying in the project folder itself, such as "agent-x.jsonl", are no roots.
    if (is_agent_stem(stem)) continue;
    candidates.push_back(Candidate{project_slug, std::string(stem), modified_time(*info)});
  }
  for (std::size_t i = first; i < candidates.size(); ++i) {
    take_subagent_times(*project, candidates[i]);
  }
}

// Raw pieces of a path's text between separators; empty pieces kept.
std::vector<std::string_view> raw_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  if (text.empty()) return pieces;
  // A single leading separator is skipped: "/a//b/" gives "a", "", "b", "", and "/" alone gives no
  // pieces.
  std::size_t pos = text.front() == '/' ? 1 : 0;
  if (pos == 1 && text.size() == 1) return pieces;
  for (;;) {
    const std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(pos));
      return pieces;
    }
    pieces.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

}  // namespace

bool is_jsonl_name(std::string_view name) {
  return name.size() > 5 && name.ends_with(kJsonlSuffix);
}

bool is_agent_file_name(std::string_view name) {
  return name.size() > 5 && name.starts_with(kAgentPrefix) && name.ends_with(kJsonlSuffix);
}

std::string_view transcript_stem(std::string_view name) {
  while (name.ends_with(kJsonlSuffix)) name.remove_suffix(kJsonlSuffix.size());
  return name;
}

bool is_agent_stem(std::string_view stem) {
  return stem.size() > 5 && stem.starts_with(kAgentPrefix);
}

std::vector<ClaudeRootTreeLocator> discover_recent_root_tree_locators(const fs::path& projects_dir,
                                                                      std::size_t limit) {
  // A zero limit returns before the folder is even opened.
  if (limit == 0) return {};
  std::optional<Directory> projects = open_folder(Directory::open(projects_dir));
  if (!projects) return {};

  std::vector<Candidate> candidates;
  while (std::optional<std::string_view> name = projects->next_name()) {
    const auto info = projects->entry_status(*name, FinalLink::Refuse);
    // Only entries that are folders themselves, not links to one, are projects; the slug is the
    // lossily decoded name, while the raw name opens the folder.
    if (!info.ok() || !info->is_directory()) continue;
    collect_project(*projects, *name, base::text::decode_utf8_lossy(*name), candidates);
  }

  // Newest first, a missing time after every present one, then slug and root id ascending: times 9
  // and 5 put 9 first, and two at 9 go by slug.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     if (a.latest_modified_at != b.latest_modified_at) {
                       if (!a.latest_modified_at) return false;
                       if (!b.latest_modified_at) return true;
                       return *a.latest_modified_at > *b.latest_modified_at;
                     }
                     if (a.project_slug != b.project_slug) return a.project_slug < b.project_slug;
                     return a.root_session_id < b.root_session_id;
                   });

  std::vector<ClaudeRootTreeLocator> locators;
  const std::size_t count = std::min(limit, candidates.size());
  locators.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    locators.push_back(ClaudeRootTreeLocator{std::move(candidates[i].project_slug),
                                             std::move(candidates[i].root_session_id)});
  }
  return locators;
}

std::vector<DiscoveredClaudeSession> discover_root_tree(const fs::path& projects_dir,
                                                        const ClaudeRootTreeLocator& locator) {
  // Both names are joined onto the projects folder, so each must be a single component; an empty
  // slug would name the projects folder itself.
  if (locator.project_slug.empty() || !is_plain_component(locator.project_slug) ||
      !is_plain_component(locator.root_session_id)) {
    return {};
  }
  const fs::path project = base::path::join(projects_dir, locator.project_slug);
  const fs::path root_path =
      base::path::join(project, locator.root_session_id + std::string(kJsonlSuffix));
  // Without the root transcript no tree is reported, whatever subagent files exist.
  if (!leads_to_regular_file(root_path)) return {};

  std::vector<DiscoveredClaudeSession> sessions;
  sessions.push_back(DiscoveredClaudeSession{locator.root_session_id, locator.project_slug,
                                             root_path, std::nullopt,
                                             domain::session::SessionKind::Root});

  const fs::path subagents = base::path::join(base::path::join(project, locator.root_session_id),
                                              std::string(kSubagentsFolder));
  if (std::optional<Directory> folder = open_folder(Directory::open(subagents))) {
    while (std::optional<std::string_view> name = folder->next_name()) {
      const std::string text = base::text::decode_utf8_lossy(*name);
      if (!is_agent_file_name(text)) continue;
      // Whatever is listed gets read by the parser: a folder, a pipe or a
      // device there would fail or block it.
      const auto info = folder->entry_status(*name, FinalLink::Follow);
      if (!info.ok() || !info->is_regular()) continue;
      sessions.push_back(
          DiscoveredClaudeSession{std::string(transcript_stem(text)), locator.project_slug,
                                  base::path::join(subagents, std::string(*name)),
                                  locator.root_session_id, domain::session::SessionKind::Subagent});
    }
  }

  // Component-wise, the folder "abc" sorts before the file "abc.jsonl", as it is a prefix of it,
  // so every subagent transcript precedes the root.
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const DiscoveredClaudeSession& a, const DiscoveredClaudeSession& b) {
                     return base::path::compare(a.transcript_path, b.transcript_path) < 0;
                   });
  return sessions;
}

std::optional<ClaudeRootTreeLocator> locate_root_tree_for_transcript_path(
    const fs::path& projects_dir, const fs::path& transcript_path) {
  const std::string& raw = transcript_path.native();
  const std::vector<std::string_view> pieces = raw_pieces(raw);
  const bool absolute = !raw.empty() && raw.front() == '/';

  // Take the projects folder off the front, component by component; inside
  // that prefix, doubled separators and "." are only spelling.
  const std::vector<std::string_view> prefix = base::path::components(projects_dir.native());
  // An empty projects folder matches nothing, and both paths must be absolute or both relative.
  if (prefix.empty()) return std::nullopt;
  if ((prefix.front() == "/") != absolute) return std::nullopt;
  std::size_t next = 0;
  for (std::string_view component : prefix) {
    if (component == "/" || component == ".") continue;
    while (next < pieces.size() && (pieces[next].empty() || pieces[next] == ".")) ++next;
    if (next >= pieces.size() || pieces[next] != component) return std::nullopt;
    ++next;
  }

  std::vector<std::string> rest;
  for (std::size_t i = next; i < pieces.size(); ++i) {
    // Below the prefix no such spelling is allowed: "/h/p/./s/x.jsonl" yields no tree.
    if (pieces[i].empty() || pieces[i] == "." || pieces[i] == "..") return std::nullopt;
    rest.push_back(base::text::decode_utf8_lossy(pieces[i]));
  }

  if (rest.size() == 2) {
    const std::string& file = rest[1];
    if (!is_jsonl_name(file)) return std::nullopt;
    const std::string_view stem = transcript_stem(file);
    if (is_agent_stem(stem)) return std::nullopt;
    // "s/x.jsonl" gives slug "s" and root id "x"; an agent file at this depth names no tree.
    return ClaudeRootTreeLocator{rest[0], std::string(stem)};
  }
  if (rest.size() == 4) {
    if (rest[2] != kSubagentsFolder || !is_agent_file_name(rest[3])) return std::nullopt;
    // "s/x/subagents/agent-1.jsonl" names the tree of root "x"; the root file itself is not
    // checked.
    return ClaudeRootTreeLocator{rest[0], rest[1]};
  }
  return std::nullopt;
}

}  // namespace tracking::claude::discovery
