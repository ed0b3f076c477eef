#pragma once
// The files of one SFTP folder transfer, many in flight at once on the
// session's held channel (SftpSession::Hold): while one file waits for the
// server's answer to its open, others are being written, closed or renamed,
// so a folder of small files costs a few round trips per window of files
// rather than several per file.
//
// Each small file (up to kWholeFile bytes) takes the steps of the session's
// single-file transfers, as requests with their replies handled as they
// come:
//   upload:   LSTAT of the destination (with the OPEN of a staging file
//             beside it, exclusive, where the command found it free), its
//             WRITEs, CLOSE, then the rename onto the destination. A regular
//             file that is replaced (where the server offers posix-rename)
//             is staged privately as the session stages it: its staging
//             file created owner-only and checked (FSTAT) to be private
//             and to have the old file's owner and group before the data,
//             given the old mode (FSETSTAT) before its close. With the
//             close go an FSTAT of the file written and an LSTAT of the
//             staging name, which must still hold it; with the rename an
//             LSTAT of the destination, which must then be it. Any other
//             replacement, or one the batch cannot stage so, goes through
//             the session's own transfer once the files in flight are done.
//   download: the destination's state read (refused at once if it exists
//             and may not be replaced), OPEN, READs up to the listed size
//             and one past it (the end of the file; more than the listed
//             size fails at once), CLOSE; the data gathers in memory and a
//             few threads of the batch's own write it to a StagedDownload
//             and publish it (flushed to disk, then given its name), so
//             that the local file work of many files overlaps and never
//             holds up the requests
// with the texts of the single-file transfers for their failures. A file
// made from a local file that no one but its owner may read goes through
// the session's own transfer, which judges the folders on its way. A larger
// file waits for the files in flight and then runs alone through the
// session's streaming transfer, which keeps its own blocks in flight.
//
// A failure, a cancel or a silent server ends the batch: the file it hit
// (or the oldest in flight) reports it, the staging files of the others are
// removed as in SftpSession::discard_upload, and their local staging files
// are deleted. Files already in place stay.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "services/sftp_client.h"
#include "services/transfer/remote_files.h"
#include "util/error.h"

namespace quarn::services {

class SftpBatch : public transfer::FileQueue {
 public:
  enum class Direction { Upload, Download };
  // Files up to this size go through the batch; larger ones stream alone.
  static constexpr uint64_t kWholeFile = 1024 * 1024;
  // Files whose requests are in flight at once.
  static constexpr size_t kWindow = 16;

  SftpBatch(SftpSession& session, Direction direction, transfer::CancelRef cancel, bool may_replace);
  ~SftpBatch() override;
  SftpBatch(const SftpBatch&) = delete;
  SftpBatch& operator=(const SftpBatch&) = delete;

  void add(transfer::QueuedFile file) override;
  void finish() override;
  // Runs every file in flight to its end.
  void drain();
  // Runs the requests in flight to their end (downloads still being written
  // locally go on); the session calls this before any other operation.
  void drain_requests();

  // How many files ran through the batch, and how many alone.
  uint64_t batched() const { return batched_; }

 private:
  struct Task;
  class Publisher;

  bool cancelled() const;
  size_t running() const;
  void start_upload(Task& task);
  void open_staging(Task& task, uint32_t mode);
  void send_data(Task& task, uint64_t total);
  // Leaves the file to the session's own transfer (see Task::Stage::Alone).
  void go_alone(Task& task);
  void rename_onto(Task& task);
  void start_download(Task& task);
  void send_reads(Task& task);
  void finish_upload_data(Task& task);
  // LSTAT of `path` into `found` (none: nothing there) or `failed` (any
  // other refusal), then `then`.
  void look(const std::string& path, std::optional<net::sftp::Attrs>& found, std::optional<uint32_t>& failed,
            std::function<void()> then);
  void staging_closed(Task& task);
  // The rename (`posix`: posix-rename) with a look at the destination.
  void rename_staging(Task& task, bool posix);
  void renamed(Task& task, bool posix);
  // The destination must be the file written; a look that says otherwise
  // is made once more (`again`) before the upload fails.
  void check_renamed(Task& task, bool again);
  void finish_download_data(Task& task);
  void fail_task(Task& task, Error error);
  // Waits once for replies (or for a published download) and settles the
  // tasks that ended; throws the first failure.
  void step();
  void settle();
  void throw_failure();
  // Runs a larger file alone through the session's streaming transfer.
  void run_alone(transfer::QueuedFile& file);
  // Removes what the unfinished tasks left (the batch failed or was dropped).
  void discard_all() noexcept;
  net::sftp::Client& client();
  std::string step_text(const Task& task) const;

  SftpSession::Hold hold_;
  SftpSession& session_;
  Direction direction_;
  transfer::CancelRef cancel_;
  bool may_replace_;
  bool posix_rename_ = false;
  net::sftp::Client* client_ = nullptr;
  std::deque<std::unique_ptr<Task>> tasks_;  // in the order added
  std::deque<transfer::QueuedFile> alone_;     // to go through the session's own transfer
  std::unique_ptr<Publisher> publisher_;
  uint64_t batched_ = 0;
};

}  // namespace quarn::services
