#pragma once
// The transfer commands' logic, shared by every protocol: conflict policies,
// numbered "rename" destinations, progress events and cancellation checks of
// single-file and folder uploads and downloads. A protocol's command registers
// the transfer id, takes its session lock, adapts the session to RemoteFiles
// and calls one of these; they answer true when transferred and false when
// the conflict policy skipped the item, or throw Error.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/transfer.h"
#include "services/transfer/progress.h"
#include "services/transfer/remote_files.h"

namespace quarn::services::transfer {

struct TransferContext {
  TransferContext(ProgressSink& sink, const std::string& id, CancelRef flag,
                  const std::optional<models::TransferOptions>& o)
      : progress(sink), transfer_id(id), cancel(flag), options(o) {
    if (o) policy = o->policy();
  }
  // The transfer's progress events end with it (see forget_progress).
  ~TransferContext() { forget_progress(transfer_id); }
  TransferContext(const TransferContext&) = delete;
  TransferContext& operator=(const TransferContext&) = delete;
  ProgressSink& progress;
  const std::string& transfer_id;
  CancelRef cancel;
  const std::optional<models::TransferOptions>& options;
  // The conflict policy, parsed once; none without options (no conflict
  // check at all).
  std::optional<models::ConflictPolicy> policy;
  bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
  // The remote files a failed or cancelled folder upload left partly
  // overwritten, as their reports said them: the answer names every one.
  mutable std::vector<std::string> partly_overwritten;
  // Each copy is given its source's modification time: the options ask for
  // it, or none were given (the defaults keep times).
  bool keep_times() const { return !options || options->preserve_timestamps; }
};

// Gives the remote file `path` the modification time `seconds` where the
// service can (RemoteCapabilities::set_mtime): true when it took it. Any
// failure is answered false, never thrown: the file is complete either way.
bool keep_remote_time(RemoteFiles& remote, const std::string& path, std::optional<int64_t> seconds);
// Gives the local file `local` (inside `folder` when given) the server's
// time of `remote_path`: `known` when the listing told it, else asked now.
// True when it was set; any failure is answered false.
bool keep_local_time(RemoteFiles& remote, const std::string& remote_path, const std::string& local,
                     std::optional<int64_t> known, const HeldFolder* folder = nullptr);

// `name` and `total` are read by the command before it takes its lock (the
// last component of the local path and its size, 0 when unreadable).
bool upload_file(const TransferContext& ctx, RemoteFiles& remote, const std::string& local_path,
                 const std::string& remote_path, const std::string& name, uint64_t total);
// `name` is the last component of the remote path.
bool download_file(const TransferContext& ctx, RemoteFiles& remote, const std::string& remote_path,
                   const std::string& local_path, const std::string& name);
bool upload_dir(const TransferContext& ctx, RemoteFiles& remote, const std::string& local_dir,
                const std::string& remote_dir);
bool download_dir(const TransferContext& ctx, RemoteFiles& remote, const std::string& remote_dir,
                  const std::string& local_dir);

struct RemoteTotals {
  uint64_t files = 0;
  uint64_t bytes = 0;
};
// Counts a remote tree; refuses links and entries of unknown kind ("Cannot
// safely copy remote link or unknown entry: {}"), names that could leave the
// folder, and a tree deeper than util::kMaxFolderDepth levels ("Folder tree
// exceeds depth limit {}: {}"). `counting` (may be empty) hears the files
// found so far after each folder.
RemoteTotals collect_remote_dir_stats(RemoteFiles& remote, const std::string& folder, CancelRef cancel,
                                      const std::function<void(const RemoteTotals&)>& counting = {});

}  // namespace quarn::services::transfer
