/*
 * Carries out file and folder uploads and downloads over a RemoteFiles session, and hands them to
 * the object_store variants when the adapter reports an object store. Each public entry wraps its
 * *_steps function in cancellable, which turns any Error into one final progress event and one
 * error text. That text also names files left partly overwritten. The steps settle destination
 * conflicts by the context's policy and create folders. A single file then moves and ends in
 * finish_single, while folder transfers feed an adapter queue whose callbacks keep shared byte and
 * file totals. Final events are chosen by reading back the last event that emit_progress recorded
 * for the transfer id.
 */
#include "services/transfer/transfers.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "services/staged_download.h"
#include "services/transfer/checks.h"
#include "services/transfer/local_walk.h"
#include "services/transfer/names.h"
#include "services/transfer/object_transfers.h"
#include "services/transfer/progress.h"
#include "services/transfer/remote_walk.h"
#include "util/error.h"
#include "util/remote_limits.h"

namespace quarn::services::transfer {

using models::ConflictAction;
using models::TransferStatus;

namespace {

// Folders are never compared by time.
constexpr auto kFolder = [] { return false; };

void check_cancel(const TransferContext& ctx) {
  // Used between steps that do not poll the flag themselves; cancellable then sees the flag set
  // and reports a cancel.
  if (ctx.cancelled()) throw Error("Transfer cancelled");
}

// What a transfer-progress report says of a refusal.
models::RefusedUpload refused_upload(const Refused& r) {
  // The refusal kind becomes a string for the event: PrivateNewFile maps to "privateNewFile", and
  // every other kind maps to "privateFile".
  return models::RefusedUpload{r.path(), r.where().folder, r.where().unseen,
                               r.kind() == RefusalKind::PrivateNewFile ? "privateNewFile" : "privateFile"};
}

// Lets the transfer's choice on private files reach the adapter.
void choose_sharing(const TransferContext& ctx, RemoteFiles& remote) {
  // Called on every non-object-store transfer. It passes false when no options are given or
  // sharing was not asked for.
  remote.share_private_files(ctx.options && ctx.options->share_private);
}

TransferStatus final_status(bool cancelled, bool ok) {
  // Cancel outranks both outcomes: a transfer that failed and was also cancelled reports
  // Cancelled.
  return cancelled ? TransferStatus::Cancelled : ok ? TransferStatus::Done : TransferStatus::Error;
}

// The one final event of a single-file transfer that reached the session,
// then its outcome: "Transfer cancelled" whenever the flag is set.
// `dest`: an upload's destination, which its failure may say was partly
// overwritten (the event and a cancel's answer say so too).
void finish_single(const TransferContext& ctx, const std::string& name, const std::optional<Error>& failure,
                   uint64_t size, bool in_place = false, const std::string& dest = {}, bool time_not_kept = false,
                   const std::optional<models::RefusedUpload>& refused = std::nullopt) {
  // The flag is read once, so the event and the thrown error agree even if a cancel arrives in
  // between.
  const bool cancelled = ctx.cancelled();
  // A failed file reports 0 bytes and 0 percent; a successful one reports size of size and 100.
  ProgressSnapshot s = ProgressSnapshot::single_file(name, failure ? 0 : size, size);
  s.refused = refused;
  // in_place and time_not_kept describe a finished copy, so a failure clears both.
  s.in_place = in_place && !failure;
  // Only an upload passes dest. The error text is then searched for the partly-overwritten note
  // about that path, and the note is carried into the event.
  const bool overwritten = failure && !dest.empty() && says_partly_overwritten(*failure, dest);
  if (overwritten) s.partly_overwritten = dest;
  s.time_not_kept = time_not_kept && !failure;
  emit_progress(ctx.progress, ctx.transfer_id, failure ? 0 : 100, final_status(cancelled, !failure), s);
  // A cancel throws even when the move itself succeeded, so the command ends as cancelled and not
  // as done.
  if (cancelled) {
    throw Error(overwritten ? "Transfer cancelled; " + partly_overwritten_text(dest) : "Transfer cancelled");
  }
  if (failure) throw *failure;
}

// Sends one file and always ends in finish_single, whether the upload returned, was refused or
// threw. A refusal is reported in the event and also kept as the failure.
void do_upload(const TransferContext& ctx, RemoteFiles& remote, const std::string& local, const std::string& dest,
               const std::string& name, uint64_t total) {
  std::optional<Error> failure;
  std::optional<models::RefusedUpload> refused;
  bool in_place = false;
  bool time_kept = true;
  // The time the file had when its bytes were read.
  const std::optional<int64_t> time = ctx.keep_times() ? local_mtime(local) : std::nullopt;
  try {
    // The adapter's answer is kept as in_place and appears in the final event only on success.
    in_place = remote.upload(
        local, dest,
        [&](uint64_t bytes, uint64_t size) {
          // Each adapter report becomes a Transferring event that names the file with its bytes so
          // far and its size.
          emit_progress(ctx.progress, ctx.transfer_id, truncated_percent(bytes, size), TransferStatus::Transferring,
                        ProgressSnapshot::single_file(name, bytes, size));
        },
        ctx.cancel, models::may_replace(ctx.options));
    // The time is set only after the bytes are in. A failure to set it does not fail the upload;
    // it only marks the event time_not_kept.
    if (ctx.keep_times()) time_kept = keep_remote_time(remote, dest, time);
  } catch (const Refused& r) {
    refused = refused_upload(r);
    failure = r;
  } catch (const Error& e) {
    failure = e;
  }
  // total, read before the session was taken, is the size reported, not a figure counted by the
  // adapter.
  finish_single(ctx, name, failure, total, in_place, dest, !time_kept, refused);
}

void do_download(const TransferContext& ctx, RemoteFiles& remote, const std::string& remote_path,
                 const std::string& dest, const std::string& name) {
  // A zero-size first event shows the download as started before the adapter knows the size.
  emit_progress(ctx.progress, ctx.transfer_id, 0, TransferStatus::Transferring, ProgressSnapshot::single_file(name, 0, 0));
  std::optional<Error> failure;
  bool time_kept = true;
  try {
    remote.download(
        remote_path, dest,
        [&](uint64_t bytes, uint64_t size) {
          emit_progress(ctx.progress, ctx.transfer_id, truncated_percent(bytes, size), TransferStatus::Transferring,
                        ProgressSnapshot::single_file(name, bytes, size));
        },
        ctx.cancel, models::may_replace(ctx.options));
    // No known time is passed, so keep_local_time asks the server for it.
    if (ctx.keep_times()) time_kept = keep_local_time(remote, remote_path, dest, std::nullopt);
  } catch (const Error& e) {
    failure = e;
  }
  // The size reported is that of the local file as it stands after the download.
  finish_single(ctx, name, failure, local_size(dest), false, {}, !time_kept);
}

// A transfer that a cancel stopped anywhere (a listing, an existence check,
// a time look-up, folder creation, the final rename) ends with
// "Transfer cancelled" and the "cancelled" event, once: after what it said
// last, or naming its source.
template <class F>
bool cancellable(const TransferContext& ctx, const std::string& source, F&& f) {
  try {
    // Exceptions that are not Error pass through untouched.
    return f();
  } catch (const Error& e) {
    // Each file a folder upload left partly overwritten, said once.
    std::string notes;
    // Paths recorded by a folder upload's failed callbacks. Each path not already named in this
    // error's text is appended once.
    for (const auto& path : ctx.partly_overwritten) {
      if (!says_partly_overwritten(e, path)) notes += "; " + partly_overwritten_text(path);
    }
    // Not cancelled: this is a plain failure.
    if (!ctx.cancelled()) {
      // A failure never leaves the transfer looking as if it were running.
      auto last = ctx.progress.last(ctx.transfer_id);
      // Only a last event that still says Transferring is replaced with an Error event. A last
      // Skipped, Done or Error event stays the final word.
      if (last && last->status == TransferStatus::Transferring) {
        // A last event with no file count is rebuilt as a single file with 0 bytes. Otherwise it
        // is rebuilt as a folder from its counters with the current file dropped, and its
        // percentage is kept.
        ProgressSnapshot s = !last->total_files
                                 ? ProgressSnapshot::single_file(last->file_name, 0, last->total_bytes)
                                 : ProgressSnapshot::directory(last->file_name, last->bytes_transferred,
                                                               last->total_bytes, std::nullopt,
                                                               last->completed_files.value_or(0),
                                                               last->total_files.value_or(0));
        emit_progress(ctx.progress, ctx.transfer_id, last->progress, TransferStatus::Error, s);
      }
      // With notes a new plain Error replaces the original; without them `throw;` rethrows the
      // original with its own type.
      if (!notes.empty()) throw Error(e.text() + notes);
      throw;
    }
    auto last = ctx.progress.last(ctx.transfer_id);
    // Only one cancelled event is sent. If finish_single or a queue's failed callback already sent
    // it, that event stands.
    if (!last || last->status != TransferStatus::Cancelled) {
      // The default names the source's last component with zero sizes and is used when nothing was
      // said yet.
      ProgressSnapshot s = ProgressSnapshot::single_file(last_component(source), 0, 0);
      // A last event without a current file name is taken as a folder event and keeps its file
      // counts. Any other last event is taken as a single file and keeps its total bytes.
      if (last && !last->current_file_name) {
        s = ProgressSnapshot::directory(last->file_name, 0, last->total_bytes, std::nullopt,
                                        last->completed_files.value_or(0), last->total_files.value_or(0));
      } else if (last) {
        s = ProgressSnapshot::single_file(last->file_name, 0, last->total_bytes);
      }
      emit_progress(ctx.progress, ctx.transfer_id, 0, TransferStatus::Cancelled, s);
    }
    // A file written into its existing copy keeps saying so.
    if (!ctx.partly_overwritten.empty()) {
      std::string text = "Transfer cancelled";
      for (const auto& path : ctx.partly_overwritten) text += "; " + partly_overwritten_text(path);
      throw Error(text);
    }
    // Read again because the cancel event above may now be the last one. When finish_single sent
    // the cancelled event with a partly-overwritten destination, its note is repeated here, since
    // the error it threw is being replaced.
    last = ctx.progress.last(ctx.transfer_id);
    if (last && last->partly_overwritten) {
      throw Error("Transfer cancelled; " + partly_overwritten_text(*last->partly_overwritten));
    }
    throw Error("Transfer cancelled");
  }
}

// The failure of a folder upload that declined some of its files: how many,
// that the server holds nothing of them, and the first few refusals.
std::string refusals_text(const std::vector<std::string>& refusals, uint64_t files) {
  // Example: 5 refusals among 20 files give "5 of 20 files were refused, … sent. ", then the first
  // three refusal texts joined by spaces, then " (2 more refused likewise.)". The singular "file
  // was" depends on the total number of files, not on the refusals.
  constexpr size_t kNamed = 3;
  std::string text = std::to_string(refusals.size()) + " of " + std::to_string(files) +
                     (files == 1 ? " file was" : " files were") +
                     " refused, and nothing of them was written to the server; the other files were sent. ";
  for (size_t i = 0; i < refusals.size() && i < kNamed; ++i) text += (i ? " " : "") + refusals[i];
  if (refusals.size() > kNamed) text += " (" + std::to_string(refusals.size() - kNamed) + " more refused likewise.)";
  return text;
}

void emit_folder_end(const TransferContext& ctx, TransferStatus status, const std::string& label, uint64_t done,
                     uint64_t total, uint64_t completed, uint64_t files) {
  // Always 100 percent. The bytes and counts are what was actually handled, and skipped or refused
  // files count in done.
  emit_progress(ctx.progress, ctx.transfer_id, 100, status,
                ProgressSnapshot::directory(label, done, total, std::nullopt, completed, files));
}

// Whether anything is at a remote path; nothing where the server cannot tell
// (ExistenceUnknown).
std::optional<bool> remote_presence(RemoteFiles& remote, const std::string& path) {
  try {
    // true or false when the server answers. Errors other than ExistenceUnknown propagate.
    return remote.exists(path);
  } catch (const ExistenceUnknown&) {
    return std::nullopt;
  }
}

// What a policy does with a destination nothing tells there or absent: only
// a replace that was asked for goes ahead; "skip" and "overwrite-older"
// leave it (its time cannot be compared with what may not be there); a new
// name or a question cannot be settled, and the step is refused with the
// reason.
ConflictAction unknown_presence(models::ConflictPolicy policy, const std::string& path) {
  switch (policy) {
    case models::ConflictPolicy::Skip:
    case models::ConflictPolicy::OverwriteOlder: return ConflictAction::Skip;
    case models::ConflictPolicy::Rename:
    // Throws, so callers that compare the result with Skip only ever see Skip or Proceed.
    case models::ConflictPolicy::Ask: throw ExistenceUnknown(path);
    case models::ConflictPolicy::Overwrite:
    // Other is handled like Overwrite.
    case models::ConflictPolicy::Other: break;
  }
  return ConflictAction::Proceed;
}

}  // namespace

// Without a policy, no existence check is made and the file goes straight to remote_path, with no
// parent folders created.
static bool upload_file_steps(const TransferContext& ctx, RemoteFiles& remote, const std::string& local_path,
                              const std::string& remote_path, const std::string& name, uint64_t total) {
  // Object stores take their own path and skip everything below, including the sharing choice.
  if (remote.capabilities().object_store) {
    return object_store::upload_file(ctx, remote, local_path, remote_path, name, total);
  }
  choose_sharing(ctx, remote);
  if (ctx.policy) {
    const std::optional<bool> there = remote_presence(remote, remote_path);
    // Unknown presence: skip and overwrite-older end here with a Skipped event flagged
    // existence_unknown; rename and ask throw; overwrite falls through and uploads.
    if (!there && unknown_presence(*ctx.policy, remote_path) == ConflictAction::Skip) {
      ProgressSnapshot s = ProgressSnapshot::single_file(name, 0, total);
      s.existence_unknown = true;
      emit_progress(ctx.progress, ctx.transfer_id, 100, TransferStatus::Skipped, s);
      return false;
    }
    // Only a destination known to be present is resolved. The time comparison is passed as a
    // lambda, so resolve_conflict decides whether to run it.
    if (there.value_or(false)) {
      switch (resolve_conflict(*ctx.policy, [&] { return remote_not_older(remote, local_path, remote_path); })) {
        case ConflictAction::Refuse: throw Error("Destination already exists: " + remote_path);
        case ConflictAction::Skip:
          emit_progress(ctx.progress, ctx.transfer_id, 100, TransferStatus::Skipped,
                        ProgressSnapshot::single_file(name, 0, total));
          return false;
        case ConflictAction::Rename:
          // A renamed upload goes straight to the numbered name and skips the parent-folder step
          // below.
          do_upload(ctx, remote, local_path, unique_remote_path(remote, remote_path), name, total);
          return true;
        case ConflictAction::Proceed: break;
      }
    }
    if (ctx.options->create_dirs) {
      std::string parent = remote_parent(remote_path);
      // An empty parent and "/" are never created.
      if (!parent.empty() && parent != "/") remote.mkdir_p(parent);
    }
  }
  do_upload(ctx, remote, local_path, remote_path, name, total);
  return true;
}

static bool download_file_steps(const TransferContext& ctx, RemoteFiles& remote, const std::string& remote_path,
                         const std::string& local_path, const std::string& name) {
  if (remote.capabilities().object_store) {
    return object_store::download_file(ctx, remote, remote_path, local_path, name);
  }
  if (ctx.policy) {
    // Local existence is a plain yes or no; unlike an upload, there is no unknown case.
    if (local_exists(local_path)) {
      switch (resolve_conflict(*ctx.policy, [&] { return local_not_older(remote, local_path, remote_path); })) {
        case ConflictAction::Refuse: throw Error("Destination already exists: " + local_path);
        case ConflictAction::Skip:
          emit_progress(ctx.progress, ctx.transfer_id, 100, TransferStatus::Skipped,
                        ProgressSnapshot::single_file(name, 0, 0));
          return false;
        case ConflictAction::Rename:
          do_download(ctx, remote, remote_path, unique_local_path(local_path), name);
          return true;
        case ConflictAction::Proceed: break;
      }
    }
    if (ctx.options->create_dirs) {
      // Parent folders are created only when a policy is set and create_dirs is on. Any OS error
      // becomes an Error carrying the OS text.
      std::filesystem::path parent = std::filesystem::path(local_path).parent_path();
      if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) throw Error(os_error_text(ec.value()));
      }
    }
  }
  do_download(ctx, remote, remote_path, local_path, name);
  return true;
}

static bool upload_dir_steps(const TransferContext& ctx, RemoteFiles& remote, const std::string& local_dir,
                      const std::string& remote_dir) {
  if (remote.capabilities().object_store) return object_store::upload_dir(ctx, remote, local_dir, remote_dir);
  const std::string label = last_component(local_dir);
  std::string root = remote_dir;
  // Without a policy the root counts as known absent (false, not unknown), so neither the unknown
  // step nor the conflict step runs.
  const std::optional<bool> root_there = ctx.policy ? remote_presence(remote, remote_dir) : false;
  // A folder nothing tells there is merged into where the policy merges;
  // "skip" leaves it.
  if (!root_there && *ctx.policy == models::ConflictPolicy::Skip) {
    ProgressSnapshot s = ProgressSnapshot::directory(label, 0, 0, std::nullopt, 0, 0);
    s.existence_unknown = true;
    emit_progress(ctx.progress, ctx.transfer_id, 100, TransferStatus::Skipped, s);
    return false;
  }
  // Only the throw matters here: rename and ask stop the transfer on an unknown root, and any
  // returned action is ignored.
  if (!root_there) unknown_presence(*ctx.policy, remote_dir);
  // With value_or(true), an unknown root goes through resolution as if present, so a merging
  // policy merges into it.
  if (ctx.policy && root_there.value_or(true)) {
    switch (resolve_conflict(*ctx.policy, kFolder)) {
      case ConflictAction::Refuse: throw Error("Destination already exists: " + remote_dir);
      case ConflictAction::Rename: root = unique_remote_path(remote, remote_dir); break;
      case ConflictAction::Skip:
        emit_progress(ctx.progress, ctx.transfer_id, 100, TransferStatus::Skipped,
                      ProgressSnapshot::directory(label, 0, 0, std::nullopt, 0, 0));
        return false;
      case ConflictAction::Proceed: break;  // merge into it
    }
  }
  choose_sharing(ctx, remote);
  // Symlinks are followed unless options say not to.
  const bool follow = ctx.options ? ctx.options->follow_symlinks : true;
  // The whole local tree is listed before anything is sent, and the listing itself watches the
  // cancel flag.
  std::vector<LocalDirEntry> entries = collect_entries(local_dir, follow, ctx.cancel);
  check_cancel(ctx);
  // The root is made even for an empty folder, so an empty upload still creates it.
  remote.mkdir_p(root);
  std::vector<const LocalDirEntry*> dirs, files;
  // Pointers into entries stay valid because entries is not changed after this point.
  for (const auto& e : entries) (e.is_directory ? dirs : files).push_back(&e);
  uint64_t total_bytes = 0;
  // Total bytes come from sizes at listing time. A file that grows meanwhile can push progress
  // past these totals.
  for (const auto* f : files) total_bytes += entry_size(*f);
  const uint64_t total_files = files.size();
  // All subfolders are made before any file, so empty ones exist too.
  for (const auto* d : dirs) {
    check_cancel(ctx);
    remote.mkdir_p(remote_child(root, d->relative));
  }
  // The queue comes once the folders are made (an adapter may finish making
  // them here).
  auto queue = remote.upload_queue(ctx.cancel, models::may_replace(ctx.options));
  // An empty folder ends Done with zero counts, and nothing is added to the queue.
  if (files.empty()) {
    emit_folder_end(ctx, TransferStatus::Done, label, 0, 0, 0, 0);
    return true;
  }
  // Several files may be in flight: `moving` holds the bytes moved so far of
  // each file started and not yet done, by its place in `files`; `untimed`
  // marks those whose copies did not take the local file's time.
  uint64_t done = 0, completed = 0, in_flight = 0;
  // The files declined before any byte (see Refused): the others go on.
  std::vector<std::string> refusals;
  std::vector<uint64_t> moving(files.size(), 0);
  std::vector<char> untimed(files.size(), 0);
  const bool times = ctx.keep_times();
  const bool settable = remote.capabilities().set_mtime;
  for (size_t i = 0; i < files.size(); ++i) {
    const LocalDirEntry* f = files[i];
    // A cancel with files in flight ends one of them as cancelled.
    if (ctx.cancelled()) queue->finish();
    check_cancel(ctx);
    std::string dest = remote_child(root, f->relative);
    remote.mkdir_p(remote_parent(dest));
    // Whether the conflict check found the destination free.
    bool seen_free = ctx.policy.has_value();
    const std::optional<bool> there = ctx.policy ? remote_presence(remote, dest) : false;
    if (!there) {
      seen_free = false;
      // A skipping policy counts the unknown file as done and says so in a flagged event. Rename
      // and ask throw out of the whole transfer, and overwrite goes on to upload.
      if (unknown_presence(*ctx.policy, dest) == ConflictAction::Skip) {
        // Left as it is, and said.
        completed += 1;
        done += entry_size(*f);
        ProgressSnapshot s = ProgressSnapshot::directory(label, done + in_flight, total_bytes,
                                                         CurrentFile{f->relative, 0, entry_size(*f)}, completed,
                                                         total_files);
        s.existence_unknown = true;
        emit_progress(ctx.progress, ctx.transfer_id, rounded_percent(done + in_flight, total_bytes),
                      TransferStatus::Transferring, s, true);
        continue;
      }
    }
    // A present destination that the policy skips counts as done without any event of its own.
    if (ctx.policy && there.value_or(false)) {
      ConflictAction c = resolve_conflict(*ctx.policy, [&] { return remote_not_older(remote, f->full, dest); });
      if (c == ConflictAction::Refuse) throw Error("Destination already exists: " + dest);
      if (c == ConflictAction::Skip) {
        completed += 1;
        done += entry_size(*f);
        continue;
      }
      seen_free = c == ConflictAction::Rename;
      if (seen_free) dest = unique_remote_path(remote, dest);
    }
    const uint64_t size = entry_size(*f);
    // Announces the file with 0 bytes before it is queued.
    emit_progress(ctx.progress, ctx.transfer_id, rounded_percent(done + in_flight, total_bytes),
                  TransferStatus::Transferring,
                  ProgressSnapshot::directory(label, done + in_flight, total_bytes, CurrentFile{f->relative, 0, size},
                                              completed, total_files));
    QueuedFile q;
    q.from = f->full;
    q.to = dest;
    q.size = size;
    q.seen_free = seen_free;
    q.source_folder = f->folder;
    if (times) {
      // Without set_mtime support no time is sent and the file is marked untimed at once. The
      // queue's time_not_kept callback can mark it later.
      q.mtime = settable ? local_mtime(f->full) : std::nullopt;
      untimed[i] = !q.mtime;
      q.time_not_kept = [&untimed, i] { untimed[i] = 1; };
    }
    // in_flight is the sum of moving. Example: file 3 had reported 400 bytes and now reports 1000,
    // so in_flight grows by 600 and moving[3] becomes 1000.
    q.progress = [&, i, f](uint64_t bytes, uint64_t file_size) {
      in_flight = in_flight - moving[i] + bytes;
      moving[i] = bytes;
      emit_progress(ctx.progress, ctx.transfer_id, rounded_percent(done + in_flight, total_bytes),
                    TransferStatus::Transferring,
                    ProgressSnapshot::directory(label, done + in_flight, total_bytes,
                                                CurrentFile{f->relative, bytes, file_size}, completed, total_files));
    };
    // The file's in-flight bytes move into done. An event is sent only if something must be said
    // (written in place or time not kept); otherwise the next progress event carries the new
    // totals.
    q.done = [&, i, f, size](bool in_place) {
      in_flight -= moving[i];
      moving[i] = 0;
      done += size;
      completed += 1;
      if (!in_place && !untimed[i]) return;
      // Said once, whatever else is coalesced.
      ProgressSnapshot s = ProgressSnapshot::directory(label, done + in_flight, total_bytes,
                                                       CurrentFile{f->relative, size, size}, completed, total_files);
      s.in_place = in_place;
      s.time_not_kept = untimed[i] != 0;
      emit_progress(ctx.progress, ctx.transfer_id, rounded_percent(done + in_flight, total_bytes),
                    TransferStatus::Transferring, s, true);
    };
    // A refused file adds its size to done, so the percentage still reaches 100, but it does not
    // count as completed. Its text is kept for the final error.
    q.refused = [&, i, f, size](const Refused& r) {
      in_flight -= moving[i];
      moving[i] = 0;
      done += size;
      refusals.push_back(r.text());
      ProgressSnapshot s = ProgressSnapshot::directory(label, done + in_flight, total_bytes,
                                                       CurrentFile{f->relative, 0, size}, completed, total_files);
      s.refused = refused_upload(r);
      emit_progress(ctx.progress, ctx.transfer_id, rounded_percent(done + in_flight, total_bytes),
                    TransferStatus::Transferring, s, true);
    };
    // Reports against done only, leaving in-flight bytes out. A destination that the error names
    // as partly overwritten is recorded once in ctx.partly_overwritten for cancellable's final
    // text.
    q.failed = [&, f, size, dest](const Error& e) {
      ProgressSnapshot s = ProgressSnapshot::directory(label, done, total_bytes, CurrentFile{f->relative, 0, size},
                                                       completed, total_files);
      if (says_partly_overwritten(e, dest)) {
        s.partly_overwritten = dest;
        auto& said = ctx.partly_overwritten;
        if (std::find(said.begin(), said.end(), dest) == said.end()) said.push_back(dest);
      }
      emit_progress(ctx.progress, ctx.transfer_id, rounded_percent(done, total_bytes),
                    ctx.cancelled() ? TransferStatus::Cancelled : TransferStatus::Error, s);
    };
    queue->add(std::move(q));
  }
  // The counters and the refusal list are final only after the queue has finished.
  queue->finish();
  // Refusals fail the whole transfer even though the other files were sent.
  if (!refusals.empty()) {
    // The end says how many were declined, and the transfer fails with it.
    ProgressSnapshot s = ProgressSnapshot::directory(label, done, total_bytes, std::nullopt, completed, total_files);
    s.refused_files = refusals.size();
    emit_progress(ctx.progress, ctx.transfer_id, 100, TransferStatus::Error, s);
    throw Error(refusals_text(refusals, total_files));
  }
  emit_folder_end(ctx, TransferStatus::Done, label, done, total_bytes, completed, total_files);
  return true;
}

namespace {

// Running totals shared by every level of download_dir_recursive and by the queue callbacks it
// creates, which hold the struct by reference.
struct FolderCounters {
  uint64_t total_files = 0;
  uint64_t total_bytes = 0;
  uint64_t done = 0;
  uint64_t completed = 0;
  // Files handed to the queue and not done yet: their local destinations
  // (which a conflict check must see as taken) and the bytes they moved.
  FileQueue* queue = nullptr;
  // Local destinations handed to the queue since the last settle.
  std::set<std::string> queued;
  // Bytes moved so far per local destination, which progress and done keep summed in in_flight.
  std::map<std::string, uint64_t> moving;
  uint64_t in_flight = 0;
  // Waits for every queued file, so that the disk shows them all.
  void settle() {
    // moving is not cleared here; the done callbacks remove their own entries.
    queue->finish();
    queued.clear();
  }
};

// Walks one remote folder and descends into each subfolder before the later entries, queueing each
// file for download into the held local folder. Going deeper than util::kMaxFolderDepth fails.
void download_dir_recursive(const TransferContext& ctx, RemoteFiles& remote, const std::string& remote_folder,
                            const std::shared_ptr<const HeldFolder>& held, const std::string& label,
                            FolderCounters& c, size_t depth = 0) {
  const std::string& local_folder = held->path();
  check_cancel(ctx);
  if (depth > util::kMaxFolderDepth) throw Error(util::folder_depth_text(remote_folder));
  auto entries = remote.list_for_walk(remote_folder);
  const bool replace = models::may_replace(ctx.options);
  for (const auto& e : entries) {
    check_cancel(ctx);
    // Entries that walkable rejects are neither counted nor copied, the same as in the totals
    // pass.
    if (!walkable(e)) continue;
    const std::string child_remote = remote_child(remote_folder, e.name);
    std::string child_local = (std::filesystem::path(local_folder) / e.name).string();
    if (e.is_directory) {
      // Folder conflicts: skip leaves out the subtree, rename picks a free local name, and proceed
      // merges.
      if (ctx.policy && local_exists(child_local)) {
        ConflictAction c = resolve_conflict(*ctx.policy, kFolder);
        if (c == ConflictAction::Refuse) throw Error("Destination already exists: " + child_local);
        if (c == ConflictAction::Skip) continue;  // the whole subtree stays out
        if (c == ConflictAction::Rename) child_local = unique_local_path(child_local);
      }
      // Made and opened relative to this folder: a link put in its place is
      // never followed.
      auto child = held->child(std::filesystem::path(child_local).filename().string(), true, replace);
      download_dir_recursive(ctx, remote, child_remote, child, label, c, depth + 1);
      continue;
    }
    if (ctx.policy) {
      // A destination still in flight is settled first, so that the check
      // (and a free numbered name) sees what this transfer wrote.
      if (c.queued.count(child_local)) c.settle();
      if (local_exists(child_local)) {
        ConflictAction k =
            resolve_conflict(*ctx.policy, [&] { return local_not_older(remote, child_local, child_remote); });
        if (k == ConflictAction::Refuse) throw Error("Destination already exists: " + child_local);
        if (k == ConflictAction::Skip) {
          c.completed += 1;
          c.done += e.size;
          continue;
        }
        if (k == ConflictAction::Rename) {
          // A rename waits for every queued file, not just this one, because the numbered name
          // must not collide with anything the transfer is still writing.
          if (!c.queued.empty()) c.settle();
          child_local = unique_local_path(child_local);
        }
      }
    }
    // Recorded even without a policy, though the set is only consulted when one is set.
    c.queued.insert(child_local);
    // The time the copy is given once it is in place: the listing's, or
    // asked now (a listing to the minute only).
    std::optional<int64_t> time;
    // The listing's exact time is used if there is one; otherwise the server is asked. A failed
    // lookup leaves the time empty, unless the flag is set, in which case it ends the transfer as
    // cancelled.
    if (ctx.keep_times()) {
      time = e.exact_mtime;
      if (!time) {
        try {
          time = remote.server_mtime(child_remote);
        } catch (const Error&) {
          check_cancel(ctx);
        }
      }
    }
    QueuedFile q;
    q.from = child_remote;
    q.to = child_local;
    q.size = e.size;
    q.local_folder = held;
    // operator[] creates the entry at 0 on the first report, so the first difference is the full
    // byte count.
    q.progress = [&ctx, &c, &label, key = child_local, name = e.name](uint64_t bytes, uint64_t size) {
      uint64_t& moved = c.moving[key];
      c.in_flight = c.in_flight - moved + bytes;
      moved = bytes;
      emit_progress(ctx.progress, ctx.transfer_id, rounded_percent(c.done + c.in_flight, c.total_bytes),
                    TransferStatus::Transferring,
                    ProgressSnapshot::directory(label, c.done + c.in_flight, c.total_bytes,
                                                CurrentFile{name, bytes, size}, c.completed, c.total_files));
    };
    // The time is set through the held folder. An event is sent only when the time was not kept,
    // either because it is missing or because setting it failed; the in_place answer is ignored.
    q.done = [&ctx, &c, &label, held, key = child_local, name = e.name, size = e.size, time](bool) {
      auto it = c.moving.find(key);
      if (it != c.moving.end()) {
        c.in_flight -= it->second;
        c.moving.erase(it);
      }
      c.completed += 1;
      c.done += size;
      if (!ctx.keep_times() || (time && set_local_mtime(key, *time, held.get()))) return;
      // Said once, whatever else is coalesced.
      ProgressSnapshot s = ProgressSnapshot::directory(label, c.done + c.in_flight, c.total_bytes,
                                                       CurrentFile{name, size, size}, c.completed, c.total_files);
      s.time_not_kept = true;
      emit_progress(ctx.progress, ctx.transfer_id, rounded_percent(c.done + c.in_flight, c.total_bytes),
                    TransferStatus::Transferring, s, true);
    };
    q.failed = [&ctx, &c, &label, name = e.name, size = e.size](const Error&) {
      // Reports against done only. Cancelled or Error follows the flag at the moment of failure.
      emit_progress(ctx.progress, ctx.transfer_id, rounded_percent(c.done, c.total_bytes),
                    ctx.cancelled() ? TransferStatus::Cancelled : TransferStatus::Error,
                    ProgressSnapshot::directory(label, c.done, c.total_bytes, CurrentFile{name, 0, size}, c.completed,
                                                c.total_files));
    };
    c.queue->add(std::move(q));
  }
}

}  // namespace

bool keep_remote_time(RemoteFiles& remote, const std::string& path, std::optional<int64_t> seconds) {
  // false when there is no time, no set_mtime support, or set_mtime throws; otherwise the
  // adapter's answer.
  if (!seconds || !remote.capabilities().set_mtime) return false;
  try {
    return remote.set_mtime(path, *seconds);
  } catch (const Error&) {
    return false;
  }
}

bool keep_local_time(RemoteFiles& remote, const std::string& remote_path, const std::string& local,
                     std::optional<int64_t> known, const HeldFolder* folder) {
  try {
    // A known time is used as given; otherwise the server is asked, and a failed lookup returns
    // false.
    if (!known) known = remote.server_mtime(remote_path);
  } catch (const Error&) {
    return false;
  }
  return known && set_local_mtime(local, *known, folder);
}

RemoteTotals collect_remote_dir_stats(RemoteFiles& remote, const std::string& folder, CancelRef cancel,
                                      const std::function<void(const RemoteTotals&)>& counting) {
  // A relaxed load is enough because the flag is only polled and orders no other data.
  auto cancelled = [&] { return cancel && cancel->load(std::memory_order_relaxed); };
  if (cancelled()) throw Error("Transfer cancelled");
  RemoteTotals t;
  // Says how many files were found so far each time the walk goes into a
  // folder, and once at the end.
  walk_remote_tree(remote, folder, [&](const std::string&, const models::FileItem& e, int) {
    if (cancelled()) throw Error("Transfer cancelled");
    // Returning true lets the walk descend into a folder; files return false after being counted.
    if (!walkable(e)) return false;
    if (e.is_directory) {
      if (counting) counting(t);
      return true;
    }
    t.files += 1;
    t.bytes += e.size;
    return false;
  });
  // The final call reports the full totals even when the last entry was a file.
  if (counting) counting(t);
  return t;
}

// Order: resolve the root conflict, count totals while reporting progress, prepare the local root,
// send a start event, then walk and queue, settle, and report Done.
static bool download_dir_steps(const TransferContext& ctx, RemoteFiles& remote, const std::string& remote_dir,
                        const std::string& local_dir) {
  if (remote.capabilities().object_store) return object_store::download_dir(ctx, remote, remote_dir, local_dir);
  const std::string label = directory_label(remote_dir);
  std::string root = local_dir;
  if (ctx.policy && local_exists(local_dir)) {
    switch (resolve_conflict(*ctx.policy, kFolder)) {
      case ConflictAction::Refuse: throw Error("Destination already exists: " + local_dir);
      case ConflictAction::Rename: root = unique_local_path(local_dir); break;
      case ConflictAction::Skip:
        emit_progress(ctx.progress, ctx.transfer_id, 100, TransferStatus::Skipped,
                      ProgressSnapshot::directory(label, 0, 0, std::nullopt, 0, 0));
        return false;
      case ConflictAction::Proceed: break;  // merge; prepare_directory decides whether it may
    }
  }
  // The totals pass says it is counting: the files found so far, after each
  // folder it listed.
  RemoteTotals totals = collect_remote_dir_stats(remote, remote_dir, ctx.cancel, [&](const RemoteTotals& found) {
    emit_progress(ctx.progress, ctx.transfer_id, 0, TransferStatus::Transferring,
                  ProgressSnapshot::directory(label, 0, found.bytes, std::nullopt, 0, found.files));
  });
  // Comes after counting, so a cancel or a listing failure during the count leaves the local side
  // untouched.
  prepare_directory(root, models::may_replace(ctx.options));
  emit_progress(ctx.progress, ctx.transfer_id, 0, TransferStatus::Transferring,
                ProgressSnapshot::directory(label, 0, totals.bytes, std::nullopt, 0, totals.files), true);
  FolderCounters c;
  c.total_files = totals.files;
  c.total_bytes = totals.bytes;
  auto queue = remote.download_queue(ctx.cancel, models::may_replace(ctx.options));
  // A raw pointer to the queue owned here, valid through the walk and the final settle.
  c.queue = queue.get();
  download_dir_recursive(ctx, remote, remote_dir, HeldFolder::open_root(root), label, c);
  // Waits for the files still in flight so that the Done event counts them.
  c.settle();
  emit_folder_end(ctx, TransferStatus::Done, label, c.done, c.total_bytes, c.completed, c.total_files);
  return true;
}

bool upload_file(const TransferContext& ctx, RemoteFiles& remote, const std::string& local_path,
                 const std::string& remote_path, const std::string& name, uint64_t total) {
  // Each entry passes its source path, so a cancel before any event can still name the file or
  // folder.
  return cancellable(ctx, local_path, [&] { return upload_file_steps(ctx, remote, local_path, remote_path, name, total); });
}

bool download_file(const TransferContext& ctx, RemoteFiles& remote, const std::string& remote_path,
                   const std::string& local_path, const std::string& name) {
  return cancellable(ctx, remote_path, [&] { return download_file_steps(ctx, remote, remote_path, local_path, name); });
}

bool upload_dir(const TransferContext& ctx, RemoteFiles& remote, const std::string& local_dir,
                const std::string& remote_dir) {
  return cancellable(ctx, local_dir, [&] { return upload_dir_steps(ctx, remote, local_dir, remote_dir); });
}

bool download_dir(const TransferContext& ctx, RemoteFiles& remote, const std::string& remote_dir,
                  const std::string& local_dir) {
  // The remote folder is the name used when a cancel comes before anything was said.
  return cancellable(ctx, remote_dir, [&] { return download_dir_steps(ctx, remote, remote_dir, local_dir); });
}

}  // namespace quarn::services::transfer
