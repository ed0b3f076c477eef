/*
 * Runs single-file and folder uploads and downloads against an object-store RemoteFiles, turning
 * each step into events through emit_progress. Each entry point first resolves the conflict policy
 * for its destination: Refuse throws, Skip emits "skipped" and returns false, Rename picks a
 * numbered path, and Proceed keeps the path. It then emits a start event, moves the bytes, and
 * ends with "done", "error" or "cancelled". Folder transfers walk the whole source and create
 * every destination folder first. They total the file sizes into one Counters, then move each file
 * through move_file, which updates that Counters for percentages and completion counts.
 */
#include "services/transfer/object_transfers.h"

#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "services/staged_download.h"
#include "services/transfer/checks.h"
#include "services/transfer/local_walk.h"
#include "services/transfer/names.h"
#include "services/transfer/progress.h"
#include "services/transfer/remote_walk.h"
#include "util/error.h"
#include "util/remote_limits.h"

namespace quarn::services::transfer::object_store {

using models::ConflictAction;
using models::TransferStatus;

namespace {

// Passed as the `exhausted` text of unique_remote_path, replacing its default message once all 999
// numbered names are taken.
constexpr const char* kNoFreeRemoteName = "Could not create unique Bunny Storage path";

// The name shown for a transfer: the path's last component, or the whole
// path when it has none.
std::string label_of(const std::string& path) {
  std::string last = last_component(path);
  return last.empty() ? path : last;
}

// One file: completed once its bytes reach its size (0 of 0 included).
ProgressSnapshot one_file(const std::string& name, uint64_t done, uint64_t total) {
  ProgressSnapshot s = ProgressSnapshot::single_file(name, done, total);
  s.completed_files = done >= total ? 1 : 0;
  return s;
}

void emit(const TransferContext& ctx, uint8_t percent, TransferStatus status, const ProgressSnapshot& s) {
  emit_progress(ctx.progress, ctx.transfer_id, percent, status, s);
}

// Ends a transfer that the cancel flag stopped: one "cancelled" event with
// nothing of `total` done.
[[noreturn]] void stop_cancelled(const TransferContext& ctx, const std::string& name, uint64_t total) {
  emit(ctx, 0, TransferStatus::Cancelled, one_file(name, 0, total));
  throw Error("Transfer cancelled");
}

// Throws without sending an event; callers that must report the cancel use stop_cancelled instead.
void check_cancel(const TransferContext& ctx) {
  if (ctx.cancelled()) throw Error("Transfer cancelled");
}

// The policy's answer for an upload's destination. The object store is
// asked first in every case: its listing error is the upload's answer.
ConflictAction remote_conflict(const TransferContext& ctx, RemoteFiles& remote, const std::string& local,
                               const std::string& dest) {
  // The time comparison is handed to resolve_conflict as a callable rather than computed here.
  if (!remote.exists(dest) || !ctx.policy) return ConflictAction::Proceed;
  return models::resolve_conflict(*ctx.policy, [&] { return remote_not_older(remote, local, dest); });
}

ConflictAction local_conflict(const TransferContext& ctx, RemoteFiles& remote, const std::string& local,
                              const std::string& source) {
  // Downloads check the local side, and only when a policy is set; with no policy the answer is
  // Proceed without looking at the file.
  if (!ctx.policy || !local_exists(local)) return ConflictAction::Proceed;
  return models::resolve_conflict(*ctx.policy, [&] { return local_not_older(remote, local, source); });
}

// A folder destination is never compared by time: it is refused, skipped,
// renamed, or merged into.
ConflictAction folder_conflict(const TransferContext& ctx) {
  // Callers check ctx.policy before calling this, since it is dereferenced.
  return models::resolve_conflict(*ctx.policy, [] { return false; });
}

// Byte and file tallies for one folder transfer. `done` and `completed` grow only through
// finished, after a file ends or is skipped. Bytes of the file in flight are passed separately as
// `moving`.
struct Counters {
  std::string label;
  uint64_t total_bytes = 0;
  uint64_t total_files = 0;
  uint64_t done = 0;
  uint64_t completed = 0;

  ProgressSnapshot at(const std::optional<CurrentFile>& current, uint64_t moving = 0) const {
    return ProgressSnapshot::directory(label, done + moving, total_bytes, current, completed, total_files);
  }
  // Percent of all folder bytes including the moving file. For example, 300 done plus 100 moving
  // of 800 total gives 50.
  uint8_t percent(uint64_t moving = 0) const { return bounded_percent(done + moving, total_bytes); }
  void finished(uint64_t size) {
    done += size;
    completed += 1;
  }
};

// One file of a folder transfer: its start event, the moving bytes of
// `move` (which gets the progress callback), and on failure the cancelled
// or error event before the failure is passed on.
template <class Move>
void move_file(const TransferContext& ctx, Counters& c, const std::string& relative, uint64_t size, Move&& move) {
  try {
    // `move` calls this with the current file's bytes so far and its size. Those bytes count
    // toward `done` only for display until finished runs.
    move([&](uint64_t bytes, uint64_t file_size) {
      emit(ctx, c.percent(bytes), TransferStatus::Transferring,
           c.at(CurrentFile{relative, bytes, file_size}, bytes));
    });
  } catch (const Error&) {
    // A failure seen while the cancel flag is set is reported as a cancel of the whole folder, not
    // as this file's error.
    if (ctx.cancelled()) stop_cancelled(ctx, c.label, c.total_bytes);
    emit(ctx, c.percent(), TransferStatus::Error, c.at(CurrentFile{relative, 0, size}));
    throw;
  }
  // Reached only on success, so a failed file never counts as completed.
  c.finished(size);
}

void finish_folder(const TransferContext& ctx, const Counters& c) {
  emit(ctx, 100, TransferStatus::Done, c.at(std::nullopt));
}

struct RemoteEntry {
  std::string relative;
  models::FileItem item;
};

// What a walk found so far.
struct Found {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// Depth first, each folder before its content, in listing order; the cancel
// flag is looked at for every row. Says how many files were found so far each
// time the walk goes into a folder, and once at the end.
void walk_remote(const TransferContext& ctx, RemoteFiles& remote, const std::string& root,
                 std::vector<RemoteEntry>& out) {
  Found found;
  // Discovery events carry 0 % and the found-so-far totals; `all_found` marks the last one.
  auto report = [&](bool all_found) {
    emit_progress(ctx.progress, ctx.transfer_id, 0, TransferStatus::Transferring,
                  ProgressSnapshot::directory(label_of(root), 0, found.bytes, std::nullopt, 0, found.files), all_found);
  };
  check_cancel(ctx);
  walk_remote_tree(remote, root, [&](const std::string& relative, const models::FileItem& row, int) {
    check_cancel(ctx);
    // Rows that walkable rejects are left out of `out` and out of the totals.
    if (!walkable(row)) return false;
    if (row.is_directory) {
      // Each folder row sends an event before it is added, so the caller sees progress whenever
      // the walk reaches a folder.
      report(false);
    } else {
      found.files += 1;
      found.bytes += row.size;
    }
    out.push_back(RemoteEntry{relative, row});
    return true;
  });
  report(true);
}

std::string local_child(const std::string& folder, const std::string& relative) {
  return (std::filesystem::path(folder) / relative).string();
}

}  // namespace

bool upload_file(const TransferContext& ctx, RemoteFiles& remote, const std::string& local_path,
                 const std::string& remote_path, const std::string& name, uint64_t total) {
  std::string target = remote_path;
  switch (remote_conflict(ctx, remote, local_path, remote_path)) {
    case ConflictAction::Refuse: throw Error("Destination already exists: " + remote_path);
    case ConflictAction::Skip: emit(ctx, 100, TransferStatus::Skipped, one_file(name, 0, 0)); return false;
    case ConflictAction::Rename: target = unique_remote_path(remote, remote_path, kNoFreeRemoteName); break;
    case ConflictAction::Proceed: break;
  }
  // The start event goes out before the cancel check. A transfer cancelled at once still shows one
  // "transferring" event and then one "cancelled" event.
  emit(ctx, 0, TransferStatus::Transferring, one_file(name, 0, total));
  if (ctx.cancelled()) stop_cancelled(ctx, name, total);
  // The upload's error is held rather than thrown so that the cancel check below decides first. A
  // failure caused by cancelling is then reported as "cancelled", not "error".
  std::optional<Error> failure;
  try {
    remote.upload(
        local_path, target,
        [&](uint64_t done, uint64_t size) {
          emit(ctx, bounded_percent(done, size), TransferStatus::Transferring, one_file(name, done, size));
        },
        ctx.cancel, models::may_replace(ctx.options));
  } catch (const Error& e) {
    failure = e;
  }
  // Even an upload that the service took is answered as cancelled.
  if (ctx.cancelled()) stop_cancelled(ctx, name, total);
  if (failure) {
    emit(ctx, 0, TransferStatus::Error, one_file(name, 0, total));
    // The caller receives the upload's own error, after the error event.
    throw std::move(*failure);
  }
  emit(ctx, 100, TransferStatus::Done, one_file(name, total, total));
  return true;
}

bool download_file(const TransferContext& ctx, RemoteFiles& remote, const std::string& remote_path,
                   const std::string& local_path, const std::string& name) {
  std::string target = local_path;
  switch (local_conflict(ctx, remote, local_path, remote_path)) {
    case ConflictAction::Refuse: throw Error("Destination already exists: " + local_path);
    case ConflictAction::Skip: emit(ctx, 100, TransferStatus::Skipped, one_file(name, 0, 0)); return false;
    case ConflictAction::Rename: target = unique_local_path(local_path); break;
    case ConflictAction::Proceed: break;
  }
  // The size is not known before the download, so the start, error and cancel events carry 0
  // bytes. `written` keeps the last reported count for the final event.
  emit(ctx, 0, TransferStatus::Transferring, one_file(name, 0, 0));
  if (ctx.cancelled()) stop_cancelled(ctx, name, 0);
  uint64_t written = 0;
  std::optional<Error> failure;
  try {
    remote.download(
        remote_path, target,
        [&](uint64_t done, uint64_t size) {
          written = done;
          emit(ctx, bounded_percent(done, size), TransferStatus::Transferring, one_file(name, done, size));
        },
        ctx.cancel, models::may_replace(ctx.options));
  } catch (const Error& e) {
    failure = e;
  }
  // A download that finished before the cancel was seen reports its written bytes as the total;
  // one that failed reports 0.
  if (ctx.cancelled()) stop_cancelled(ctx, name, failure ? 0 : written);
  if (failure) {
    emit(ctx, 0, TransferStatus::Error, one_file(name, 0, 0));
    throw std::move(*failure);
  }
  emit(ctx, 100, TransferStatus::Done, one_file(name, written, written));
  return true;
}

bool upload_dir(const TransferContext& ctx, RemoteFiles& remote, const std::string& local_dir,
                const std::string& remote_dir) {
  Counters c;
  c.label = label_of(local_dir);
  std::string root = remote_dir;
  // Exists is asked before the policy is checked, so an error from that query fails the upload
  // even without a policy.
  if (remote.exists(remote_dir) && ctx.policy) {
    switch (folder_conflict(ctx)) {
      case ConflictAction::Refuse: throw Error("Destination already exists: " + remote_dir);
      case ConflictAction::Skip: emit(ctx, 100, TransferStatus::Skipped, one_file(c.label, 0, 0)); return false;
      case ConflictAction::Rename: root = unique_remote_path(remote, remote_dir, kNoFreeRemoteName); break;
      case ConflictAction::Proceed: break;  // merge into it
    }
  }
  // Without options, links are followed.
  const bool follow = ctx.options ? ctx.options->follow_symlinks : true;
  // The local walk runs before anything is created remotely, so a walk error or cancel leaves the
  // remote tree as it was.
  const std::vector<LocalDirEntry> entries = collect_entries(local_dir, follow, ctx.cancel);
  // The root is made even for an empty folder, which then ends with a "done" event at 100 %.
  remote.mkdir_p(root);
  std::vector<const LocalDirEntry*> files;
  for (const auto& e : entries) {
    if (!e.is_directory) {
      files.push_back(&e);
      continue;
    }
    check_cancel(ctx);
    // Entries come in pre-order, so each parent folder is made before its children.
    remote.mkdir_p(remote_child(root, e.relative));
  }
  c.total_files = files.size();
  // The totals use entry_size, which prefers the size the walk saw over a fresh stat.
  for (const auto* f : files) c.total_bytes += entry_size(*f);

  for (const auto* f : files) {
    if (ctx.cancelled()) stop_cancelled(ctx, c.label, c.total_bytes);
    std::string dest = remote_child(root, f->relative);
    const uint64_t size = entry_size(*f);
    // This per-file event is sent before the conflict check, so even a file that is then skipped
    // shows briefly as current.
    emit(ctx, c.percent(), TransferStatus::Transferring, c.at(CurrentFile{f->relative, 0, size}));
    switch (remote_conflict(ctx, remote, f->full, dest)) {
      case ConflictAction::Refuse: throw Error("Destination already exists: " + dest);
      // A skipped file counts as done with its full size, so the folder still reaches 100 %.
      case ConflictAction::Skip: c.finished(size); continue;
      case ConflictAction::Rename: dest = unique_remote_path(remote, dest, kNoFreeRemoteName); break;
      case ConflictAction::Proceed: break;
    }
    move_file(ctx, c, f->relative, size, [&](const ByteProgress& progress) {
      try {
        remote.upload(f->full, dest, progress, ctx.cancel, models::may_replace(ctx.options), f->folder);
      } catch (const Error& e) {
        // file_failure rewraps the file's error with both paths. move_file then emits the folder's
        // cancel or error event and rethrows.
        throw file_failure(e, f->full, dest, true);
      }
    });
  }
  finish_folder(ctx, c);
  return true;
}

bool download_dir(const TransferContext& ctx, RemoteFiles& remote, const std::string& remote_dir,
                  const std::string& local_dir) {
  Counters c;
  c.label = label_of(remote_dir);
  std::string root = local_dir;
  if (ctx.policy && local_exists(local_dir)) {
    switch (folder_conflict(ctx)) {
      case ConflictAction::Refuse: throw Error("Destination already exists: " + local_dir);
      case ConflictAction::Skip: emit(ctx, 100, TransferStatus::Skipped, one_file(c.label, 0, 0)); return false;
      case ConflictAction::Rename: root = unique_local_path(local_dir); break;
      case ConflictAction::Proceed: break;  // merge; prepare_directory decides whether it may
    }
  }
  std::vector<RemoteEntry> tree;
  // The whole remote tree is listed, with discovery events, before anything local is made.
  walk_remote(ctx, remote, remote_dir, tree);
  const bool replace = models::may_replace(ctx.options);
  // Runs on the chosen root (the numbered one after Rename) before that root is opened as the
  // first held folder.
  prepare_directory(root, replace);
  // Every folder is made and opened relative to its parent's descriptor (a
  // link put in its place is never followed) and held while its files run.
  std::map<std::string, std::shared_ptr<const HeldFolder>> held;
  held[""] = HeldFolder::open_root(root);
  // Gives the parent's relative path within the tree. For example, "a/b/c" gives "a/b", and a
  // top-level "x" gives "", which is the root's key.
  auto parent_of = [](const std::string& relative) {
    const size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
  };
  std::vector<const RemoteEntry*> files;
  for (const auto& e : tree) {
    if (!e.item.is_directory) {
      files.push_back(&e);
      continue;
    }
    check_cancel(ctx);
    // held.at needs the parent already opened, which the walk's folder-before-content order
    // provides. Each child is opened through its parent's held folder by its listed name.
    held[e.relative] = held.at(parent_of(e.relative))->child(e.item.name, true, replace);
  }
  c.total_files = files.size();
  // Totals come from the listing's sizes, not from the bytes later written.
  for (const auto* f : files) c.total_bytes += f->item.size;

  for (const auto* f : files) {
    if (ctx.cancelled()) stop_cancelled(ctx, c.label, c.total_bytes);
    const std::string source = remote_child(remote_dir, f->relative);
    std::string dest = local_child(root, f->relative);
    const uint64_t size = f->item.size;
    emit(ctx, c.percent(), TransferStatus::Transferring, c.at(CurrentFile{f->relative, 0, size}));
    switch (local_conflict(ctx, remote, dest, source)) {
      case ConflictAction::Refuse: throw Error("Destination already exists: " + dest);
      case ConflictAction::Skip: c.finished(size); continue;
      case ConflictAction::Rename: dest = unique_local_path(dest); break;
      case ConflictAction::Proceed: break;
    }
    move_file(ctx, c, f->relative, size, [&](const ByteProgress& progress) {
      try {
        // Passes the held descriptor of the file's parent folder along with `dest`.
        remote.download(source, dest, progress, ctx.cancel, replace, held.at(parent_of(f->relative)));
      } catch (const Error& e) {
        throw file_failure(e, source, dest, false);
      }
    });
  }
  finish_folder(ctx, c);
  return true;
}

}  // namespace quarn::services::transfer::object_store
