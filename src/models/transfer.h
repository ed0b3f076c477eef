#pragma once
// Transfer records shared by every transfer command: options and conflict
// policies, progress and status, cancellation and the registry of recent
// transfers, and the rule for names that come from a server.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/poison.h"

namespace quarn::models {

// The conflict policy of a transfer (the `overwrite` text), parsed once. A
// text that names none of the five is Other: it neither skips, asks nor
// renames, and it does not let a transfer replace an existing destination
// (callers give it the meaning their own rules give an unknown text).
enum class ConflictPolicy { Overwrite, OverwriteOlder, Skip, Rename, Ask, Other };
// Exact, case-sensitive match of the whole text.
ConflictPolicy conflict_policy(std::string_view overwrite);

// What a policy does with a destination that already exists.
enum class ConflictAction {
  Proceed,  // go ahead over it (replace a file, merge into a folder)
  Skip,     // leave it and report the item as skipped
  Rename,   // write to the first free numbered name beside it instead
  Refuse,   // fail with the caller's "exists" message
};

// The one conflict rule of every transfer and local copy or move. `not_older`
// is asked only under "overwrite-older": true when both modification times
// are known and the destination is at least as new as the source (callers
// compare in their own precision, and pass false for folders, which are
// never compared by time).
template <class NotOlder>
ConflictAction resolve_conflict(ConflictPolicy policy, NotOlder&& not_older) {
  switch (policy) {
    case ConflictPolicy::Ask: return ConflictAction::Refuse;
    case ConflictPolicy::Skip: return ConflictAction::Skip;
    case ConflictPolicy::Rename: return ConflictAction::Rename;
    case ConflictPolicy::OverwriteOlder: return not_older() ? ConflictAction::Skip : ConflictAction::Proceed;
    case ConflictPolicy::Overwrite:
    case ConflictPolicy::Other: break;
  }
  return ConflictAction::Proceed;
}

// True for the policies under which a new entry must never replace one that
// appeared meanwhile: "skip", "rename" and "ask".
inline bool never_replaces(ConflictPolicy policy) {
  return policy == ConflictPolicy::Skip || policy == ConflictPolicy::Rename || policy == ConflictPolicy::Ask;
}

struct TransferOptions {
  std::string mode = "auto";
  std::string overwrite = "overwrite-older";
  bool resume = true;
  bool preserve_timestamps = true;
  bool preserve_permissions = false;
  bool follow_symlinks = true;
  bool create_dirs = true;
  bool verify_after_transfer = false;
  // "sharePrivateFiles", which may be left out (false): a new file made from
  // a local file that no one but its owner may read takes the mode new files
  // get in a folder other accounts may write, so that the folder's members
  // may read it, instead of being private there (or refused where the
  // server cannot make it private). For this transfer only.
  bool share_private = false;

  ConflictPolicy policy() const { return conflict_policy(overwrite); }
};

// Reads an options object (all eight keys required, "sharePrivateFiles"
// optional; other keys ignored) or an array of exactly eight values. Throws Error with the reader's inner text.
TransferOptions read_transfer_options(const Json& value);
Json to_json(const TransferOptions& options);

// True when no options were given, or overwrite is exactly "overwrite" or
// "overwrite-older": the one test of whether a transfer may replace an
// existing destination.
bool may_replace(const std::optional<TransferOptions>& options);

enum class TransferStatus { Pending, Transferring, Done, Skipped, Error, Cancelled };
const char* status_text(TransferStatus status);

// An upload declined before any byte was sent (see
// services::transfer::Refused): the remote path, the folder that made it
// so, whether the server does not show who may write that folder, and why
// ("privateNewFile": a new file made from a private file the server cannot
// make private there; "privateFile": a private file's new content with no
// own file of this login to go into).
struct RefusedUpload {
  std::string path;
  std::string folder;
  bool unseen = false;
  std::string reason;
  bool operator==(const RefusedUpload&) const = default;
};

struct TransferProgress {
  std::string transfer_id;
  std::string file_name;
  uint8_t progress = 0;
  TransferStatus status = TransferStatus::Pending;
  uint64_t bytes_transferred = 0;
  uint64_t total_bytes = 0;
  std::optional<std::string> current_file_name;
  std::optional<uint64_t> current_file_bytes_transferred;
  std::optional<uint64_t> current_file_total_bytes;
  std::optional<uint64_t> completed_files;
  std::optional<uint64_t> total_files;
  // See services::transfer::ProgressSnapshot::in_place.
  bool in_place = false;
  // See services::transfer::ProgressSnapshot::partly_overwritten.
  std::optional<std::string> partly_overwritten;
  // See services::transfer::ProgressSnapshot::time_not_kept.
  bool time_not_kept = false;
  // See services::transfer::ProgressSnapshot::existence_unknown.
  bool existence_unknown = false;
  // See services::transfer::ProgressSnapshot::refused.
  std::optional<RefusedUpload> refused;
  // See services::transfer::ProgressSnapshot::refused_files.
  std::optional<uint64_t> refused_files;
};

// All eleven keys in field order; absent optional values as null. A report
// of a file written in place adds "inPlace": true; a failed or cancelled
// one that was written in place adds "partlyOverwritten": the remote path;
// one of a file whose copy could not be given its source's modification
// time adds "timeNotKept": true; one of a file left as it is because nothing
// tells whether its destination exists adds "existenceUnknown": true; one
// of an upload declined before any byte adds "refused": {"path", "folder",
// "unseen", "reason"}, and the end of a folder upload that declined some
// adds "refusedFiles": their number.
Json to_json(const TransferProgress& progress);

// --- Cancellation -----------------------------------------------------------

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class CancellationState;

// Held by a running transfer from start to end; releasing it unregisters the id.
class TransferCancellation {
 public:
  TransferCancellation(CancellationState* state, std::string id, CancelFlag flag)
      : state_(state), id_(std::move(id)), flag_(std::move(flag)) {}
  TransferCancellation(TransferCancellation&& o) noexcept
      : state_(std::exchange(o.state_, nullptr)), id_(std::move(o.id_)), flag_(std::move(o.flag_)) {}
  TransferCancellation(const TransferCancellation&) = delete;
  TransferCancellation& operator=(const TransferCancellation&) = delete;
  TransferCancellation& operator=(TransferCancellation&&) = delete;
  ~TransferCancellation();

  bool is_cancelled() const { return flag_->load(std::memory_order_relaxed); }
  const CancelFlag& flag() const { return flag_; }
  const std::string& id() const { return id_; }

 private:
  CancellationState* state_;
  std::string id_;
  CancelFlag flag_;
};

class CancellationState {
 public:
  TransferCancellation track(const std::string& id);
  bool cancel(const std::string& id);
  void remove(const std::string& id);
  // The application is ending: cancels every running transfer, and every
  // one that registers from now on starts cancelled.
  void cancel_all();
  Poisonable<std::map<std::string, CancelFlag>>& flags_for_test() { return flags_; }

 private:
  Poisonable<std::map<std::string, CancelFlag>> flags_;
  std::atomic<bool> closing_{false};
};

// --- Registry ---------------------------------------------------------------

inline constexpr size_t kTransferRegistryCap = 1000;

struct TransferRegistryInner {
  std::deque<std::string> order;
  std::map<std::string, TransferProgress> latest;
};

class TransferRegistry {
 public:
  void record(const TransferProgress& progress);
  std::optional<TransferProgress> get(const std::string& id);
  std::vector<TransferProgress> list();
  Poisonable<TransferRegistryInner>& inner_for_test() { return inner_; }

 private:
  Poisonable<TransferRegistryInner> inner_;
};

// --- Remote names -----------------------------------------------------------

// Refuses empty, ".", "..", names with '/' or '\', and names with a control
// character (U+0000-U+001F, U+007F-U+009F): "Invalid remote entry name: {}".
void validate_remote_name(std::string_view name);

}  // namespace quarn::models
