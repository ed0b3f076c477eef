#pragma once
// Progress of transfers: the variable part of one `transfer-progress` event,
// the percent rules, and the emission (coalesced per transfer, then handed to
// the transfer's ProgressSink).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "models/transfer.h"

namespace quarn::services::transfer {

struct CurrentFile {
  std::string name;
  uint64_t bytes = 0;
  uint64_t size = 0;
};

struct ProgressSnapshot {
  std::string file_name;
  uint64_t bytes_transferred = 0;
  uint64_t total_bytes = 0;
  std::optional<std::string> current_file_name;
  std::optional<uint64_t> current_file_bytes;
  std::optional<uint64_t> current_file_size;
  std::optional<uint64_t> completed_files;
  std::optional<uint64_t> total_files;
  // The current file was written into the existing remote file rather than
  // through a staging file (its old content was not kept while it moved).
  bool in_place = false;
  // A failed or cancelled upload that wrote into the existing file: the
  // remote path that now holds neither its old content nor the new.
  std::optional<std::string> partly_overwritten;
  // The current file's copy could not be given its source's modification
  // time (the service has no way to set one, or refused it); its bytes are
  // all there.
  bool time_not_kept = false;
  // The current file was left as it is because nothing tells whether its
  // destination is there (see ExistenceUnknown): "skip" and
  // "overwrite-older" never replace what may be a newer file.
  bool existence_unknown = false;
  // The current file (or the single file) was declined before any byte was
  // sent (see Refused).
  std::optional<models::RefusedUpload> refused;
  // The end of a folder upload: how many of its files were declined so.
  std::optional<uint64_t> refused_files;

  // One file: completed files is 1 once transferred >= total > 0; total 1.
  static ProgressSnapshot single_file(const std::string& name, uint64_t transferred, uint64_t total);
  // A folder transfer; without a current file its three fields are null.
  static ProgressSnapshot directory(const std::string& label, uint64_t bytes, uint64_t total,
                                    const std::optional<CurrentFile>& current, uint64_t completed, uint64_t files);
};

// done / total * 100 cut toward zero, at most 255; 0 when total is 0.
uint8_t truncated_percent(uint64_t done, uint64_t total);
// done / total * 100 rounded half away from zero, held within 0..100; 0 when
// total is 0.
uint8_t rounded_percent(uint64_t done, uint64_t total);

// The object store's rule (one rule for single files and folders): done /
// total * 100 cut toward zero and held within 0..100; 100 when total is 0.
uint8_t bounded_percent(uint64_t done, uint64_t total);

// How often a running transfer reports its progress at most.
inline constexpr std::chrono::milliseconds kProgressInterval{100};

// Decides which progress reports of one transfer become events. A transfer
// reports after every chunk it moves (a 1 GiB upload in 4 KiB pieces: a
// quarter of a million reports); the interface needs a few per second. Sent
// are: the first report, the first that moved bytes, every report that ends a
// file (its bytes reach its announced size), every final state (any status
// but "transferring"), and otherwise one report per kProgressInterval. A
// report that repeats the last one sent is never sent again.
class ProgressCoalescer {
 public:
  using Clock = std::chrono::steady_clock;
  // `landmark` reports (the totals a folder walk found) pass whenever they
  // say something new, however soon after the last one.
  bool admit(uint8_t percent, models::TransferStatus status, const ProgressSnapshot& s, Clock::time_point now,
             bool landmark = false);
  Clock::time_point last_sent() const { return last_sent_; }

 private:
  struct Said {
    uint8_t percent = 0;
    uint64_t bytes = 0;
    uint64_t total = 0;
    std::optional<uint64_t> file_bytes;
    std::optional<uint64_t> file_size;
    std::optional<uint64_t> completed;
    std::optional<std::string> file;
    bool in_place = false;
    std::optional<std::string> partly_overwritten;
    bool time_not_kept = false;
    bool existence_unknown = false;
    std::optional<models::RefusedUpload> refused;
    bool operator==(const Said&) const = default;
  };
  static Said said(uint8_t percent, const ProgressSnapshot& s);

  bool any_ = false;
  bool moved_ = false;
  Clock::time_point last_sent_{};
  Said last_;
};

// Where the progress of a transfer goes. The command that runs the transfer
// binds it to the application: a report is recorded in the TransferRegistry,
// then sent to the interface as `transfer-progress`.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // One report that passed the coalescing.
  virtual void send(const models::TransferProgress& progress) = 0;
  // The last report recorded for a transfer; none before its first.
  virtual std::optional<models::TransferProgress> last(const std::string& transfer_id) = 0;
};

// Emits one progress report of a transfer, coalesced per transfer id
// (ProgressCoalescer): a report that is sent goes to the sink.
void emit_progress(ProgressSink& sink, const std::string& transfer_id, uint8_t percent, models::TransferStatus status,
                   const ProgressSnapshot& snapshot, bool landmark = false);

// Forgets what was sent for a transfer id: the next report of that id is a
// first one again. Called when a transfer command ends.
void forget_progress(const std::string& transfer_id);

}  // namespace quarn::services::transfer
