/*
 * Builds upload and sync plans by walking a local folder through directory descriptors and a
 * remote folder through the shared remote walk. Each walk yields SyncEntry lists keyed by relative
 * path, and both stop with an error past kSyncEntryLimit entries or kSyncDepthLimit levels. Upload
 * plans take one regular file, or every regular file below a folder. Sync plans pair source and
 * target entries by relative path, choose new, changed, skip or target-only actions, and record
 * the file versions that execution must still find. attach_delete_guards runs after
 * decide_sync_actions has filled plan.actions and checks each planned delete against the live
 * file.
 */
#include "commands/codex/planner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "commands/codex/inspect.h"
#include "commands/codex/lookalike.h"
#include "commands/codex/masking/masking.h"
#include "commands/codex/path_policy.h"
#include "commands/codex/project.h"
#include "commands/codex/remote_targets.h"
#include "lib/app.h"
#include "models/hosting.h"
#include "models/remote_path.h"
#include "services/sessions/with_remote.h"
#include "services/transfer/remote_walk.h"
#include "util/error.h"
#include "util/random.h"
#include "util/time_text.h"
#include "util/utf8.h"

namespace quarn::commands::codex {

namespace {

// Risk text for one name the local walk left out; the name arrives already masked and escaped.
std::string unmappable_risk(const std::string& escaped) { return "Name that cannot be mapped excluded: " + escaped; }

// Shared by both walks, so a local and a remote overflow report the same text.
std::string limit_text() { return format_text("Sync plan exceeds the {} file limit", {std::to_string(kSyncEntryLimit)}); }

// Adds a slash only when the parent lacks one: "/a" and "b" give "/a/b", while "/" and "b" give
// "/b".
std::string child_path(const std::string& parent, std::string_view name) {
  std::string out = parent;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// An empty parent stands for the root, so first-level names carry no leading slash: "" and "x"
// give "x", "a" and "x" give "a/x".
std::string child_relative(const std::string& parent, std::string_view name) {
  return parent.empty() ? std::string(name) : parent + "/" + std::string(name);
}

// The walker's own error text for a path.
std::string walker_error(const std::string& path) { return path + ": " + last_os_error_text(); }

// closedir also closes the descriptor fdopendir took over, so nothing else may close a descriptor
// once a DIR owns it.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

// Device, inode, size and both modification and status-change times to the nanosecond, so a later
// check can tell a rewritten or replaced file from the one planned.
PlannedFile planned_file(const struct stat& st) {
  return PlannedFile{static_cast<uint64_t>(st.st_dev),      static_cast<uint64_t>(st.st_ino),
                     static_cast<uint64_t>(st.st_size),     static_cast<int64_t>(st.st_mtim.tv_sec),
                     static_cast<int64_t>(st.st_mtim.tv_nsec), static_cast<int64_t>(st.st_ctim.tv_sec),
                     static_cast<int64_t>(st.st_ctim.tv_nsec)};
}

namespace {

// Depth-first walk that resolves every child relative to its parent's descriptor with no link
// following, so links are recorded as entries but never entered; a folder's entry is pushed before
// anything below it.
class LocalWalk {
 public:
  std::vector<SyncEntry> entries;
  // Relative paths (escaped) of names no plan can use, left out with what
  // lies below them.
  std::vector<std::string> unmappable;

  // Walks the folder open as `fd` (taken over) whose children lie at `depth`.
  void walk(int fd, const std::string& folder, const std::string& relative, int depth) {
    // On success fdopendir owns fd; on failure it does not, which is why the failure branch closes
    // it by hand.
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
      // The error text is taken before close, which may overwrite errno.
      std::string text = walker_error(folder);
      ::close(fd);
      throw Error(wrap_error("Incomplete local listing", text));
    }
    while (true) {
      // readdir returns null both at the end and on error; only a reset errno tells them apart.
      errno = 0;
      dirent* item = ::readdir(dir.get());
      if (!item) {
        if (errno != 0) throw Error(wrap_error("Incomplete local listing", walker_error(folder)));
        break;
      }
      std::string_view name = item->d_name;
      if (name == "." || name == "..") continue;
      // Children are resolved against this open stream's descriptor, not the path text, so a
      // rename above does not redirect the walk.
      visit(::dirfd(dir.get()), folder, relative, name, item->d_type, depth);
    }
  }

 private:
  void visit(int parent_fd, const std::string& folder, const std::string& parent_relative, std::string_view name,
             unsigned char type, int depth) {
    const std::string path = child_path(folder, name);
    const std::string relative = child_relative(parent_relative, name);
    const std::string name_text(name);
    struct stat st {};
    bool have_status = false;
    bool is_dir = type == DT_DIR;
    // Some file systems report no type in d_type; then fstatat decides, and its result is reused
    // below instead of a second call.
    if (type == DT_UNKNOWN) {
      if (::fstatat(parent_fd, name_text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        throw Error(wrap_error("Incomplete local listing", walker_error(path)));
      }
      have_status = true;
      is_dir = S_ISDIR(st.st_mode);
    }
    // Root children sit at depth 1. A file may lie one level below the deepest allowed folder, but
    // a folder at that level throws. The check precedes the name check, so unmappable names are
    // bounded too.
    if (depth > kSyncDepthLimit + 1 || (depth == kSyncDepthLimit + 1 && is_dir)) {
      throw Error(format_text("Local sync exceeds depth limit {}: {}", {std::to_string(kSyncDepthLimit), path}));
    }
    if (!valid_sync_name(name)) {
      // Its folder's path is mappable (nothing below an unmappable name is
      // visited), so only the name needs escaping; a secret in it is masked
      // as in any name before its control characters become marks. It
      // counts toward the limit.
      unmappable.push_back(escape_name_bytes(mask_name(relative)));
      if (entries.size() + unmappable.size() > kSyncEntryLimit) throw Error(limit_text());
      return;
    }
    // Only valid names are examined when d_type was known; a failure here throws without the
    // "Incomplete local listing" prefix.
    if (!have_status && ::fstatat(parent_fd, name_text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      throw Error(walker_error(path));
    }
    SyncEntry entry;
    entry.relative_path = relative;
    entry.path = path;
    entry.is_dir = S_ISDIR(st.st_mode);
    // With no link following, a symbolic link is seen as a link, so links, devices, pipes and
    // sockets all become opaque entries.
    entry.opaque = !entry.is_dir && !S_ISREG(st.st_mode);
    entry.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    if (S_ISREG(st.st_mode)) {
      // Hard-linked files are only flagged here; upload_plan_of leaves them out with a risk.
      entry.hard_linked = st.st_nlink > 1;
      entry.local_file = planned_file(st);
    }
    // A modification time before the epoch is left unset, which makes the sync comparison treat
    // the time as unverifiable.
    if (st.st_mtim.tv_sec >= 0) entry.modified = static_cast<int64_t>(st.st_mtim.tv_sec);
    entries.push_back(entry);
    // The limit is checked after the push, so the entry that exceeds it raises the error.
    if (entries.size() + unmappable.size() > kSyncEntryLimit) throw Error(limit_text());
    if (!entry.is_dir) return;
    // Reopening by name with O_DIRECTORY and O_NOFOLLOW makes the walk fail rather than follow a
    // link if the folder was swapped after fstatat.
    int child = ::openat(parent_fd, name_text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) throw Error(wrap_error("Incomplete local listing", walker_error(path)));
    // walk takes over `child` and closes it through its DIR.
    walk(child, path, relative, depth + 1);
  }
};

// Names beginning with a dot that a server may leave out of its listings
// (where it refuses "LIST -a"): the first component of `relative` that
// `listed` lacks, when it is such a name and every folder above it was
// `entered`; none otherwise.
std::optional<std::string> unlisted_hidden_prefix(const std::string& relative,
                                                  const std::unordered_set<std::string>& listed,
                                                  const std::unordered_set<std::string>& entered) {
  // Example: for "a/.env/x", with "a" listed and entered but "a/.env" unlisted, the answer is
  // "a/.env"; were "a" itself unlisted, the answer would be none, since "a" does not begin with a
  // dot.
  size_t from = 0;
  while (true) {
    const size_t slash = relative.find('/', from);
    std::string prefix = relative.substr(0, slash);
    if (!listed.count(prefix)) {
      // relative[from] is the first character of the component that the listings lack.
      if (relative[from] == '.') return prefix;
      return std::nullopt;
    }
    // Stops when the whole path is listed, or when a listed component was never entered (a file,
    // link or opaque entry), since nothing below it was listed either.
    if (slash == std::string::npos || !entered.count(prefix)) return std::nullopt;
    from = slash + 1;
  }
}

// Everything below `root` through the shared remote walk: links and special
// entries are listed but never entered. A path of `local` that the listings
// lack through a hidden name is asked about on the server itself, once per
// such name: a hidden file there is taken as listed, a hidden folder walked
// like the rest. So a server that hides dot files never makes them look
// absent (to be uploaded as new, or deleted locally as local-only).
std::vector<SyncEntry> walk_remote(App& app, const std::string& hosting_id, const std::string& root,
                                   const std::vector<SyncEntry>& local) {
  // `seen` holds every relative path added, and serves both as the duplicate check and as the
  // listed set for unlisted_hidden_prefix.
  std::vector<SyncEntry> entries;
  std::unordered_set<std::string> seen, entered;
  services::sessions::with_remote(app, hosting_id, [&](services::transfer::RemoteFiles& r) {
    auto add = [&](const std::string& relative, const models::FileItem& item, bool typed = true) {
      // A name that fails validation, or a relative path met twice, throws naming the containing
      // remote folder: "a/b" reports root joined with "a".
      if (!valid_sync_name(item.name) || !seen.insert(relative).second) {
        size_t slash = relative.rfind('/');
        const std::string folder =
            slash == std::string::npos ? root : models::join_remote_path(root, relative.substr(0, slash));
        throw Error("Invalid or duplicate name in complete listing of " + folder);
      }
      SyncEntry entry;
      // An entry of unknown type is never entered nor planned.
      entry.opaque = typed ? opaque_remote(item) : true;
      entry.relative_path = relative;
      entry.path = models::join_remote_path(root, relative);
      entry.size = item.size;
      entry.modified = parse_modified_time(item.modified);
      // Listings show "%Y-%m-%d %H:%M": the time is known to the minute only.
      entry.modified_to_minute = entry.modified && parse_utc_minute(item.modified).has_value();
      entry.is_dir = item.is_directory;
      entry.listed = listed_file(item);
      const bool enter = entry.is_dir && !entry.opaque;
      if (enter) entered.insert(relative);
      entries.push_back(std::move(entry));
      // Unlike the local walk, nothing is set aside as unmappable here, so only entries count
      // toward the limit.
      if (entries.size() > kSyncEntryLimit) throw Error(limit_text());
      return enter;
    };
    // `prefix` prepends a hidden folder's own relative path to what is walked below it, and
    // base_depth adds that folder's depth, so those entries match local ones and share the limit.
    auto walk = [&](const std::string& base, const std::string& prefix, int base_depth) {
      services::transfer::walk_remote_tree(r, base, [&](const std::string& relative, const models::FileItem& item,
                                                        int depth) {
        const bool enter = add(prefix.empty() ? relative : prefix + "/" + relative, item);
        if (enter && base_depth + depth + 1 > kSyncDepthLimit) {
          throw Error(
              format_text("Remote sync traversal exceeds depth limit {}", {std::to_string(kSyncDepthLimit)}));
        }
        return enter;
      });
    };
    // The full listing comes first; hidden names are only looked for among local paths it leaves
    // unexplained.
    walk(root, "", 0);
    std::unordered_set<std::string> asked;
    // Rescans every local path while a pass added something, since a newly walked hidden folder
    // can expose deeper hidden names; `asked` lets each name be queried only once, so the loop
    // ends.
    for (bool more = true; more;) {
      more = false;
      for (const auto& l : local) {
        std::optional<std::string> hidden = unlisted_hidden_prefix(l.relative_path, seen, entered);
        if (!hidden || !asked.insert(*hidden).second) continue;
        const std::string path = models::join_remote_path(root, *hidden);
        // What the server says of the path itself; where it cannot say
        // whether anything is there, or what it is, the name is kept out of
        // the plan, never deleted or replaced as absent.
        std::optional<models::FileItem> item;
        bool unknown = false;
        try {
          // No value means the server reports nothing at the path, so it stays absent like any
          // unlisted name.
          item = r.unlisted_entry(path);
        } catch (const services::transfer::ExistenceUnknown&) {
          unknown = true;
          item.emplace();
          // The placeholder counts as a folder when local paths lie below the name or the local
          // entry is itself a folder.
          item->is_directory = *hidden != l.relative_path || l.is_dir;
        }
        if (!item) continue;
        // Only an answer that states whether the path is a link may be planned; otherwise the
        // entry is opaque.
        const bool typed = !unknown && item->is_symlink.has_value();
        // The last component, so add validates just the name: "a/.env" gives ".env".
        item->name = hidden->substr(hidden->rfind('/') + 1);
        if (unknown) {
          // Added as opaque, so it is never entered and never planned, only marked as of unknown
          // existence.
          add(*hidden, *item, false);
          entries.back().existence_unknown = true;
          more = true;
          continue;
        }
        // "a/.env" holds one slash, so its children are walked with a base depth of 2.
        if (add(*hidden, *item, typed) && item->is_directory) {
          const int depth = static_cast<int>(std::count(hidden->begin(), hidden->end(), '/'));
          walk(path, *hidden, depth + 1);
        }
        more = true;
      }
    }
  });
  return entries;
}

// Rounds down even for negative times: 125 gives 120, and -1 gives -60, since ((-1 % 60) + 60) %
// 60 is 59.
int64_t floor_to_minute(int64_t seconds) { return seconds - ((seconds % 60) + 60) % 60; }

CodexPlanAction make_action(const char* type, std::optional<std::string> local_path,
                            std::optional<std::string> remote_path, uint64_t size, bool destructive,
                            const char* reason) {
  CodexPlanAction action;
  action.action_type = type;
  action.local_path = std::move(local_path);
  action.remote_path = std::move(remote_path);
  action.size = size;
  action.destructive = destructive;
  action.reason = reason;
  return action;
}

}  // namespace

// Splits both paths on '/' and drops empty pieces, so repeated or trailing slashes do not matter:
// "/srv//site/a/b" below "/srv/site/" gives "a/b". A path equal to the root gives none, because it
// must lie strictly below.
std::optional<std::string> relative_below(std::string_view path, std::string_view root) {
  auto pieces = [](std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    // `<=` lets the last piece be read, after which start passes the end and the loop stops.
    while (start <= text.size()) {
      size_t slash = text.find('/', start);
      if (slash == std::string_view::npos) slash = text.size();
      if (slash > start) out.push_back(text.substr(start, slash - start));
      start = slash + 1;
    }
    return out;
  };
  auto p = pieces(path), r = pieces(root);
  if (p.size() <= r.size() || !std::equal(r.begin(), r.end(), p.begin())) return std::nullopt;
  std::string out;
  for (size_t i = r.size(); i < p.size(); ++i) {
    if (!out.empty()) out += '/';
    out += p[i];
  }
  return out;
}

// lstat rejects a root that is a link even if it points to a folder, and O_NOFOLLOW on open
// rejects one swapped in after the check.
std::vector<SyncEntry> collect_local_sync_entries(const std::string& root, std::vector<std::string>& risks) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) {
    throw Error(format_text("Inspect {}: {}", {root, last_os_error_text()}));
  }
  if (!S_ISDIR(st.st_mode)) throw Error("Sync root must be a directory: " + root);
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw Error(wrap_error("Incomplete local listing", walker_error(root)));
  LocalWalk walk;
  // The root's children start at depth 1 with an empty relative path.
  walk.walk(fd, root, "", 1);
  for (const auto& name : walk.unmappable) risks.push_back(unmappable_risk(name));
  return std::move(walk.entries);
}

// A root below the panel folder is probed from that folder and must be a folder; any other root
// only has to list, and any listing failure becomes the same message.
std::vector<SyncEntry> collect_remote_sync_entries(App& app, const std::string& hosting_id, const std::string& folder,
                                                   const std::string& root, const std::vector<SyncEntry>& local) {
  const std::string not_accessible = "Remote sync root is not an accessible directory: " + root;
  if (std::optional<std::string> relative = relative_below(root, folder)) {
    auto entry = remote_probe(app, hosting_id, folder, *relative);
    if (!entry || !entry->is_directory) throw Error(not_accessible);
  } else {
    // The panel's folder itself, which may be a link: it must list.
    try {
      remote_listing(app, hosting_id, root, true);
    } catch (const Error&) {
      throw Error(not_accessible);
    }
  }
  return walk_remote(app, hosting_id, root, local);
}

// Walks a source the path policy already opened: a fresh descriptor is reopened from its handle
// and ownership passes to the walk through release.
std::vector<SyncEntry> collect_local_sync_entries_at(const LocalHandle& root, std::vector<std::string>& risks) {
  if (!S_ISDIR(root.st.st_mode)) throw Error("Sync root must be a directory: " + root.path);
  util::UniqueFd dir;
  try {
    dir = reopen_handle(root.fd.get(), O_RDONLY | O_DIRECTORY);
  } catch (const Error& e) {
    throw Error(wrap_error("Incomplete local listing", root.path + ": " + e.text()));
  }
  LocalWalk walk;
  walk.walk(dir.release(), root.path, "", 1);
  for (const auto& name : walk.unmappable) risks.push_back(unmappable_risk(name));
  return std::move(walk.entries);
}

namespace {

// A regular file gives at most one action; anything else is listed through `walk`, which adds its
// unmappable-name risks to plan.risks before entries are filtered.
CodexPlan upload_plan_of(const std::string& local_path, const std::string& remote_path,
                         const std::optional<std::string>& hosting_id, const struct stat& st,
                         const std::function<std::vector<SyncEntry>(std::vector<std::string>&)>& walk) {
  CodexPlan plan;
  plan.kind = kUploadPlan;
  plan.hosting_id = hosting_id;
  plan.local_base_path = local_path;
  plan.remote_base_path = remote_path;
  if (S_ISREG(st.st_mode)) {
    if (st.st_nlink > 1) {
      plan.risks.push_back("File with several hard links excluded: " + local_path);
    } else {
      plan.actions.push_back(make_action("uploadFile", local_path, remote_path, static_cast<uint64_t>(st.st_size),
                                         true, "Single file upload may overwrite a remote file."));
      plan.upload_sources[local_path] = planned_file(st);
    }
  } else {
    // Folders produce no actions; each kept file is recorded in upload_sources by its local path
    // so execution can confirm it is still the file planned.
    for (const auto& entry : walk(plan.risks)) {
      if (entry.opaque) {
        plan.risks.push_back("Link or special file excluded: " + entry.relative_path);
        continue;
      }
      if (entry.is_dir) continue;
      if (entry.hard_linked) {
        plan.risks.push_back("File with several hard links excluded: " + entry.relative_path);
        continue;
      }
      // Risky paths stay in the plan; the risk only asks for review.
      if (is_risky_deploy_path(entry.relative_path)) {
        plan.risks.push_back("Review risky file before upload: " + entry.relative_path);
      }
      plan.actions.push_back(make_action("uploadFile", entry.path,
                                         models::join_remote_path(remote_path, entry.relative_path), entry.size, true,
                                         "Upload plan action."));
      if (entry.local_file) plan.upload_sources[entry.path] = *entry.local_file;
    }
  }
  // The id is assigned only after every action and risk is in place.
  plan.id = new_uuid_v4();
  return plan;
}

}  // namespace

CodexPlan create_upload_plan(const std::string& local_path, const std::string& remote_path,
                             const std::optional<std::string>& hosting_id) {
  struct stat st {};
  // stat follows a link at local_path, so a link to a regular file is planned as that file, while
  // a link to a folder is refused later by the lstat in collect_local_sync_entries.
  if (::stat(local_path.c_str(), &st) != 0) {
    throw Error(format_text("Inspect upload source {}: {}", {local_path, last_os_error_text()}));
  }
  return upload_plan_of(local_path, remote_path, hosting_id, st,
                        [&](std::vector<std::string>& risks) { return collect_local_sync_entries(local_path, risks); });
}

CodexPlan create_upload_plan(const LocalHandle& source, const std::string& remote_path,
                             const std::optional<std::string>& hosting_id) {
  // Uses the status already in the handle rather than a new stat of the path.
  return upload_plan_of(source.path, remote_path, hosting_id, source.st,
                        [&](std::vector<std::string>& risks) { return collect_local_sync_entries_at(source, risks); });
}

namespace {

// The action for a local file `s` of an upload, beside the remote file `t`
// of the same relative path (none when there is none).
void plan_upload_file(CodexPlan& plan, const SyncEntry& s, const SyncEntry* t, const std::string& remote_root) {
  // For skipSameFile only the action is recorded. Other actions record the source version and the
  // remote file they may replace, an empty ListedFile when the name is new.
  std::string remote_path = models::join_remote_path(remote_root, s.relative_path);
  auto act = [&](const char* type, bool destructive, const char* reason) {
    plan.actions.push_back(make_action(type, s.path, remote_path, s.size, destructive, reason));
    if (plan.actions.back().action_type == "skipSameFile") return;
    if (s.local_file) plan.upload_sources[s.path] = *s.local_file;
    // What the upload may replace: nothing, or the remote file as listed.
    plan.remote_files[remote_path] = t ? t->listed : ListedFile{};
  };
  if (!t) {
    act("uploadNewFile", false, "Local file does not exist remotely.");
  } else if (t->size != s.size) {
    act("uploadChangedFile", true, "Local and remote file sizes differ.");
  } else if (!t->modified || !s.modified) {
    act("uploadChangedFile", true, "Sizes match, but modification times could not be verified safely.");
  } else if (*t->modified < (t->modified_to_minute ? floor_to_minute(*s.modified) : *s.modified)) {
    // A listing shows whole minutes: the local file counts as newer only
    // when its minute is later than the listed one.
    act("uploadChangedFile", true, "Local file has a newer mtime than the remote file.");
  } else {
    act("skipSameFile", false, "Local and remote sizes match, and remote mtime is not older.");
  }
  // Checked for every local file, including those skipped as unchanged.
  if (is_risky_deploy_path(s.relative_path)) {
    plan.risks.push_back("Review risky local file before sync: " + s.relative_path);
  }
}

// The action for a remote file `s` of a download, beside the local file `t`
// of the same relative path (none when there is none).
void plan_download_file(CodexPlan& plan, const SyncEntry& s, const SyncEntry* t, const std::string& local_root) {
  // Unlike the upload side, times are compared as given, with no rounding to the minute.
  std::string local_path = safe_join_local_path(local_root, s.relative_path);
  auto act = [&](const char* type, bool destructive, const char* reason) {
    plan.actions.push_back(make_action(type, local_path, s.path, s.size, destructive, reason));
    if (plan.actions.back().action_type == "skipSameFile") return;
    // What the download reads, and what it may replace: nothing, or the
    // local file as walked.
    plan.remote_files[s.path] = s.listed;
    // A new file records no local version, meaning the download expects nothing at that path.
    plan.download_targets[local_path] = t ? t->local_file : std::nullopt;
  };
  if (!t) {
    act("downloadNewFile", false, "Remote file does not exist locally.");
  } else if (t->size != s.size) {
    act("downloadChangedFile", true, "Remote and local file sizes differ.");
  } else if (!t->modified || !s.modified) {
    act("downloadChangedFile", true, "Sizes match, but modification times could not be verified safely.");
  } else if (*t->modified < *s.modified) {
    act("downloadChangedFile", true, "Remote file has a newer mtime than the local file.");
  } else {
    act("skipSameFile", false, "Remote and local sizes match, and local mtime is not older.");
  }
}

// A file only the target side has: listed, or deleted when deletes are
// included.
void plan_target_only_file(CodexPlan& plan, const SyncEntry& t, bool upward, bool include_deletes) {
  // The path goes on whichever side holds the file; the other stays empty.
  std::optional<std::string> local_path, remote_path;
  (upward ? remote_path : local_path) = t.path;
  if (!include_deletes) {
    plan.actions.push_back(upward ? make_action("remoteOnlyFile", local_path, remote_path, t.size, false,
                                                "Remote-only file; delete section is not enabled.")
                                  : make_action("localOnlyFile", local_path, remote_path, t.size, false,
                                                "Local-only file; delete section is not enabled."));
    return;
  }
  if (upward) {
    plan.actions.push_back(make_action("deleteRemoteFile", local_path, remote_path, t.size, true,
                                       "Remote-only file selected for delete section."));
    plan.risks.push_back("Remote-only file will be deleted if this sync delete section is confirmed: " +
                         t.relative_path);
  } else {
    plan.actions.push_back(make_action("deleteLocalFile", local_path, remote_path, t.size, true,
                                       "Local-only file selected for delete section."));
    plan.risks.push_back("Local-only file will be deleted if this sync delete section is confirmed: " +
                         t.relative_path);
  }
}

}  // namespace

// Source is the side copied from and target the side copied to. Folders and protected paths are
// never planned. Files present on both sides are decided per pair, then each remaining target file
// is listed or deleted.
void decide_sync_actions(CodexPlan& plan, SyncDirection direction, const std::vector<SyncEntry>& local,
                         const std::vector<SyncEntry>& remote, bool include_deletes) {
  const bool upward = direction == SyncDirection::LocalToRemote;
  plan.kind = upward ? kSyncLocalToRemote : kSyncRemoteToLocal;
  const std::string local_root = plan.local_base_path.value_or("");
  const std::string remote_root = plan.remote_base_path.value_or("");
  // protected_paths may also append risks for what it excludes.
  std::set<std::string> excluded = protected_paths(local, remote, plan.risks);

  const auto& source = upward ? local : remote;
  const auto& target = upward ? remote : local;
  // Keys are views into the entries' own strings, which stay valid because both vectors are const
  // references for the whole call; a repeated relative path keeps its first entry.
  std::unordered_map<std::string_view, const SyncEntry*> targets, sources;
  for (const auto& entry : target) targets.emplace(entry.relative_path, &entry);
  for (const auto& entry : source) sources.emplace(entry.relative_path, &entry);
  auto planned = [&](const SyncEntry& entry) { return !entry.is_dir && !is_protected(entry.relative_path, excluded); };

  for (const auto& s : source) {
    if (!planned(s)) continue;
    auto found = targets.find(s.relative_path);
    const SyncEntry* t = found == targets.end() ? nullptr : found->second;
    if (upward) {
      plan_upload_file(plan, s, t, remote_root);
    } else {
      plan_download_file(plan, s, t, local_root);
    }
  }
  for (const auto& t : target) {
    if (planned(t) && !sources.count(t.relative_path)) plan_target_only_file(plan, t, upward, include_deletes);
  }
  if (include_deletes) {
    plan.risks.push_back(upward ? "Remote delete actions require a separate destructive confirmation."
                                : "Local delete actions require a separate destructive confirmation.");
  }
  std::vector<std::string> target_names;
  // For a top-level name rfind finds no slash, and npos + 1 wraps to 0, giving the whole path;
  // folders and protected entries are included.
  for (const auto& t : target) target_names.push_back(t.relative_path.substr(t.relative_path.rfind('/') + 1));
  add_lookalikes(plan, target_names);
}

// Replaces plan.delete_guards with one guard per delete action, each checked against the file's
// current version. Any failing delete throws before the plan is changed, so a partial guard set is
// never stored.
void attach_delete_guards(App& app, CodexPlan& plan) {
  SyncBases bases = sync_bases(plan);
  std::map<std::string, DeleteGuard> guards;
  // Known once a remote delete is planned (it needs the open session).
  std::optional<bool> object_store_known;
  // Short-circuiting at the call below means the session is opened only when a remote delete is
  // planned, and at most once.
  auto object_store_of = [&] {
    if (!object_store_known) {
      object_store_known = services::sessions::with_remote(app, bases.hosting_id, [](services::transfer::RemoteFiles& r) {
        return r.capabilities().object_store;
      });
    }
    return *object_store_known;
  };
  for (const auto& action : plan.actions) {
    std::optional<std::string> path = delete_path(action);
    if (!path) continue;
    const bool local = action.action_type == "deleteLocalFile";
    if (!local && object_store_of()) {
      throw Error(
          "Bunny Storage cannot guarantee a file-only delete in a sync plan. Create the plan with deletes disabled.");
    }
    // Each delete is resolved against the base of its own side and must lie strictly below it.
    std::optional<std::string> relative = relative_below(*path, local ? bases.local_base : bases.remote_base);
    if (!relative) throw Error("Delete path outside sync root");
    if (!is_valid_utf8(*relative)) throw Error("Invalid sync path encoding");
    size_t start = 0;
    while (true) {
      size_t slash = relative->find('/', start);
      // With no further slash the length is huge and substr takes the rest; relative_below already
      // dropped empty pieces, so every component is a real name.
      if (!valid_sync_name(std::string_view(*relative).substr(start, slash - start))) {
        throw Error("Invalid sync delete path");
      }
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    SyncFileVersion version = guarded_version(app, plan, *relative, local);
    // A delete action without a size, or one whose size no longer matches the file, stops the
    // whole plan.
    if (!action.size || version.size != *action.size) throw Error("File changed during planning: " + *path);
    guards[*path] = DeleteGuard{version, *relative};
  }
  plan.delete_guards = std::move(guards);
}

}  // namespace quarn::commands::codex
