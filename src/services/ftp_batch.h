#pragma once
// The files of one FTP folder transfer, several in flight at once. A control
// connection moves one file at a time, and each small file costs a few round
// trips there (EPSV, STOR or RETR with its data connection, the completion
// reply, an upload's RNFR/RNTO), so the batch logs in a few more times with
// the session's login and runs one file on each of those connections. Every
// file takes the session's single-file steps (the staging file of an upload
// renamed into place, a download's staging file published after its size
// check, against the size the walk's listing gave); a download's staging
// file is published (flushed to disk and renamed) on threads of its own, so
// that the flushes of many files overlap while the connections move on.
//
// Every report (progress, done, failed) is made on the thread that calls the
// batch. More connections are opened only once a backlog of files waits (a
// folder of a few files goes one file after another); while no extra
// connection is ready (still logging in, or refused by the server), that
// thread runs the files itself on the session's own connection, in order; a
// server that refuses another login simply gets fewer.
//
// An extra connection that fails as a connection (the server closed or reset
// it, refused its data connection) is dropped, and its file goes back to the
// front of the queue for the other connections; a file lost a second time
// goes to the session's own connection, and fails the batch only there. An
// upload lost while its rename went unanswered, and found afterwards at its
// free destination with its own size, is counted done (see
// UploadOutcomeUnknown). Its local staging file goes with the failure;
// an upload's staging file on the server is removed by that connection's
// own clean-up (it logs in again for it) or, failing that, through the
// session's connection when the batch finishes.
//
// Any other failure (one on the session's own connection, a refusal of the
// file, a time-out) or a cancel ends the batch: the other connections stop
// (every wait of theirs looks at the batch's stop flag, which the calling
// thread raises once the transfer's cancel flag is set), each unfinished
// upload removes its staging file and each unfinished download's local
// staging file is deleted; files already in place stay. The extra
// connections close when the batch ends (with QUIT after a clean end).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "services/ftp_client.h"
#include "services/transfer/remote_files.h"
#include "util/error.h"

namespace quarn::services {

class FtpBatch : public transfer::FileQueue {
 public:
  enum class Direction { Upload, Download };
  // Connections opened besides the session's own, at most.
  static constexpr size_t kConnections = 4;

  FtpBatch(FtpSession& session, Direction direction, transfer::CancelRef cancel, bool may_replace);
  ~FtpBatch() override;
  FtpBatch(const FtpBatch&) = delete;
  FtpBatch& operator=(const FtpBatch&) = delete;

  void add(transfer::QueuedFile file) override;
  void finish() override;

 private:
  struct Job;
  class Publisher;

  bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }
  // The extra connections' loop: log in, then run waiting files until the
  // batch stops.
  void serve();
  // Runs one file on `session`, its waits looking at `stop`; records the
  // outcome in the job (a download goes on to the publisher). False when an
  // extra connection was lost under the file and the file waits again.
  bool run(FtpSession& session, Job& job, transfer::CancelRef stop, bool on_caller);
  void publish(Job& job);
  // Reports what changed, runs a file here when no extra connection is
  // ready, else waits a moment for news; throws the first failure.
  void step();
  void report(Job& job);
  void report_done(Job& job);
  size_t unfinished() const;
  // Stops every connection, waits until nothing runs, then throws the
  // failure of `failed` (after its `failed` report).
  [[noreturn]] void fail(Job& failed);
  void stop_all() noexcept;

  FtpSession& session_;
  Direction direction_;
  transfer::CancelRef cancel_;
  bool may_replace_;
  // The login of the extra connections, copied on the calling thread.
  std::string host_, user_, password_;
  uint16_t port_;
  bool secure_;
  // Whether the extra connections let private files take the folder's
  // usual mode (see FtpSession::set_share_private), as the session does.
  bool share_private_;

  // The batch's own stop flag: set on a failure, on the transfer's cancel
  // and when the batch ends.
  std::atomic<bool> stop_{false};
  mutable std::mutex m_;
  std::condition_variable work_cv_;    // a file waits, or the batch stops
  std::condition_variable report_cv_;  // a file ended, or a connection is ready or gone
  std::deque<std::unique_ptr<Job>> jobs_;  // unfinished, in the order added
  std::deque<Job*> waiting_;
  std::deque<Job*> for_session_;  // files for the session's own connection only
  size_t opening_ = 0, ready_ = 0, idle_ = 0;
  bool refused_ = false;
  bool tidy_ = false;  // the batch ended with every file done
  std::vector<std::thread> threads_;
  std::vector<std::unique_ptr<FtpSession>> closed_;  // the extra connections, once done
  std::vector<std::unique_ptr<FtpSession>> lost_;    // those lost to a connection failure
  std::unique_ptr<Publisher> publisher_;
};

}  // namespace quarn::services
