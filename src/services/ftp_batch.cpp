#include "services/ftp_batch.h"

#include <chrono>
#include <functional>
#include <utility>

#include "services/transfer/staged_upload.h"
#include "util/deadline_flag.h"
#include "util/thread_start.h"

namespace quarn::services {

namespace {

// Files handed over and not finished before `add` waits for some to end.
constexpr size_t kMaxUnfinished = 32;
// Files waiting before another connection is opened: a folder of a few files
// goes through the session's own connection, one file after another.
constexpr size_t kBacklogForAnother = 8;
// Downloads published (flushed and renamed) at once: the disk commits
// concurrent flushes together.
constexpr size_t kPublishers = 8;
// How often a waiting caller reports the bytes of files in flight.
constexpr std::chrono::milliseconds kReportEvery{100};

bool is_set(transfer::CancelRef flag) { return flag && flag->load(std::memory_order_relaxed); }

// A failure of the connection rather than of the file: the server closed or
// reset it, refused its data connection, or said it would close (421) or
// could not open a data connection (425). A cancel and a time-out are not.
bool connection_lost(const Error& e) {
  const std::string& text = e.text();
  if (text.find(net::ftp::kCancelledIo) != std::string::npos) return false;
  // A staging file that became the only copy stays where the failure says.
  if (text.find("; new content kept in ") != std::string::npos) return false;
  return text.find("Connection error: ") != std::string::npos ||
         text.find("Invalid response: 421") != std::string::npos ||
         text.find("Invalid response: 425") != std::string::npos;
}

}  // namespace

struct FtpBatch::Job {
  enum class Stage { Waiting, Running, Publishing, Done, Failed };
  transfer::QueuedFile file;
  // Under the batch's lock.
  Stage stage = Stage::Waiting;
  std::optional<Error> error;
  // A download's data waiting for its publication.
  std::optional<FtpSession::StagedFile> staged;
  // Written by the thread that moves the file, read by the caller.
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> size{0};
  std::atomic<bool> started{false};
  // How often an extra connection was lost under the file (under the lock):
  // once, it waits again for any connection; twice, for the session's own.
  int lost = 0;
  // An upload lost while its rename was unanswered: the destination may
  // hold this batch's own copy.
  bool maybe_published = false;
  // The upload went into the existing file (see FtpSession::Written).
  bool in_place = false;
  // An upload into the existing file stopped after its first byte on a
  // connection that was lost (the file waits again): unless it is written
  // whole later, the file is partly overwritten.
  bool overwritten = false;
  // The upload's copy did not take the time it was to be given.
  bool time_not_kept = false;
  // The upload was declined before any byte (reported as such, not as done).
  std::optional<transfer::Refused> refusal;
  // What the caller reported so far.
  bool reported_start = false;
  uint64_t reported_bytes = 0;
  bool reported_done = false;
};

// A few threads that run publications handed to them, in order.
class FtpBatch::Publisher {
 public:
  // As many threads as the system gives, up to kPublishers.
  Publisher() {
    util::start_threads(threads_, kPublishers, [this] { serve(); });
  }
  ~Publisher() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;
  void submit(std::function<void()> work) {
    {
      std::lock_guard<std::mutex> lock(m_);
      queue_.push_back(std::move(work));
    }
    cv_.notify_one();
  }

 private:
  void serve() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

FtpBatch::FtpBatch(FtpSession& session, Direction direction, transfer::CancelRef cancel, bool may_replace)
    : session_(session),
      direction_(direction),
      cancel_(cancel),
      may_replace_(may_replace),
      host_(session.host()),
      user_(session.user()),
      password_(session.password()),
      port_(session.port()),
      secure_(session.secure()),
      share_private_(session.share_private()) {}

FtpBatch::~FtpBatch() {
  stop_all();
  for (auto& t : threads_) t.join();
  // Staging files an extra connection could not remove are removed by the
  // session's next operation.
  for (auto& conn : closed_) session_.adopt_stale_uploads(*conn);
  for (auto& conn : lost_) session_.adopt_stale_uploads(*conn);
  closed_.clear();
  lost_.clear();
  // Publications still queued find the stop flag set and drop their files.
  publisher_.reset();
  // Unfinished jobs take their local staging files with them.
  jobs_.clear();
}

void FtpBatch::stop_all() noexcept {
  {
    std::lock_guard<std::mutex> lock(m_);
    // After a clean end the connections say goodbye; anything unfinished
    // stops them where they are.
    tidy_ = jobs_.empty();
    stop_.store(true);
    waiting_.clear();
    for_session_.clear();
  }
  work_cv_.notify_all();
}

size_t FtpBatch::unfinished() const {
  std::lock_guard<std::mutex> lock(m_);
  return jobs_.size();
}

void FtpBatch::add(transfer::QueuedFile file) {
  if (cancelled()) {
    finish();
    throw Error("Transfer cancelled");
  }
  auto job = std::make_unique<Job>();
  job->file = std::move(file);
  bool spawn = false;
  {
    std::lock_guard<std::mutex> lock(m_);
    waiting_.push_back(job.get());
    jobs_.push_back(std::move(job));
    // One more connection when a backlog waits and more files wait than the
    // idle and opening connections (and the caller) can take.
    spawn = !refused_ && threads_.size() < kConnections && waiting_.size() >= kBacklogForAnother &&
            waiting_.size() > idle_ + opening_ + 1;
    if (spawn) ++opening_;
  }
  work_cv_.notify_one();
  if (spawn && !util::try_add_thread(threads_, [this] { serve(); })) {
    // No thread for another connection (a process limit): the files go to
    // the connections there are.
    std::lock_guard<std::mutex> lock(m_);
    --opening_;
    refused_ = true;
  }
  while (unfinished() >= kMaxUnfinished) step();
}

void FtpBatch::finish() {
  while (unfinished() > 0) step();
  // Staging files a lost connection left on the server go now, through
  // the session's own connection (or, failing that, with its next operation).
  bool stale = false;
  {
    std::lock_guard<std::mutex> lock(m_);
    stale = !lost_.empty();
    for (auto& conn : lost_) session_.adopt_stale_uploads(*conn);
    lost_.clear();
  }
  if (!stale) return;
  try {
    session_.ensure_connected();
  } catch (const std::exception&) {
  }
}

void FtpBatch::serve() {
  std::unique_ptr<FtpSession> conn;
  try {
    conn = FtpSession::connect(host_, port_, user_, password_, secure_, &stop_);
    conn->set_share_private(share_private_);
  } catch (const std::exception&) {
    // Too many logins for the server (or it went away): the files go to the
    // connections there are.
    {
      std::lock_guard<std::mutex> lock(m_);
      --opening_;
      if (!stop_.load()) refused_ = true;
    }
    report_cv_.notify_all();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_);
    --opening_;
    ++ready_;
  }
  report_cv_.notify_all();
  bool lost = false;
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(m_);
      ++idle_;
      work_cv_.wait(lock, [&] { return stop_.load() || !waiting_.empty(); });
      --idle_;
      if (stop_.load() || waiting_.empty()) {
        --ready_;
        break;
      }
      job = waiting_.front();
      waiting_.pop_front();
      job->stage = Job::Stage::Running;
    }
    if (!run(*conn, *job, &stop_, false)) {
      // The connection is gone: the batch goes on with the others (and the
      // session's own), this one's file among them.
      std::lock_guard<std::mutex> lock(m_);
      --ready_;
      lost = true;
      break;
    }
  }
  report_cv_.notify_all();
  bool tidy = false;
  {
    std::lock_guard<std::mutex> lock(m_);
    // A lost connection says goodbye at once (on a dead one QUIT fails fast).
    tidy = tidy_ || lost;
  }
  if (tidy) {
    util::DeadlineFlag deadline(transfer::kDiscardWithin);
    conn->set_cancel(deadline.get());
    try {
      conn->disconnect();
    } catch (const std::exception&) {
    }
  }
  conn->set_cancel(nullptr);
  std::lock_guard<std::mutex> lock(m_);
  (lost ? lost_ : closed_).push_back(std::move(conn));
}

bool FtpBatch::run(FtpSession& session, Job& job, transfer::CancelRef stop, bool on_caller) {
  auto moved = [&](uint64_t bytes, uint64_t size) {
    job.size.store(size);
    job.bytes.store(bytes);
    job.started.store(true);
    if (on_caller) report(job);
  };
  std::optional<Error> error;
  std::optional<transfer::Refused> refusal;
  try {
    if (direction_ == Direction::Upload) {
      // A file that may not replace anything and is found at its free
      // destination with its own size after an unanswered rename is the
      // copy this batch published.
      // The time goes with the staging file's rename where it can.
      FtpSession::UploadTime time;
      if (job.file.mtime) time.seconds = *job.file.mtime;
      if (job.maybe_published && !may_replace_ && session.remote_size(job.file.to) == job.file.size) {
        moved(job.file.size, job.file.size);
      } else {
        job.in_place = session.upload_with_progress_cancel(job.file.from, job.file.to, moved, stop, may_replace_,
                                                           job.file.seen_free, job.file.source_folder,
                                                           job.file.mtime ? &time : nullptr) ==
                       FtpSession::Written::InPlace;
      }
      if (time.kept) {
        job.time_not_kept = !*time.kept;
      } else if (job.file.mtime) {
        // On the same connection, right after the file (a failure to set the
        // time leaves the file done).
        try {
          job.time_not_kept = !session.set_mtime(job.file.to, *job.file.mtime);
        } catch (const Error&) {
          job.time_not_kept = true;
        }
      }
    } else {
      // The walk's listing gave the size (a listing without sizes shows 0:
      // the server is asked then).
      std::optional<uint64_t> listed;
      if (job.file.size > 0) listed = job.file.size;
      FtpSession::StagedFile staged =
          session.download_to_staging(job.file.from, job.file.to, moved, stop, may_replace_, listed,
                                      job.file.local_folder);
      if (is_set(stop)) throw Error("Transfer cancelled");
      if (on_caller) {
        staged.staged.publish(staged.expected);
      } else {
        {
          std::lock_guard<std::mutex> lock(m_);
          if (!publisher_) publisher_ = std::make_unique<Publisher>();
          job.staged.emplace(std::move(staged));
          job.stage = Job::Stage::Publishing;
          publisher_->submit([this, &job] { publish(job); });
        }
        return true;
      }
    }
  } catch (const UploadOutcomeUnknown& e) {
    job.maybe_published = true;
    error = e;
  } catch (const transfer::Refused& r) {
    // Declined before any byte: the batch goes on where the file says so.
    if (job.file.refused) {
      refusal = r;
    } else {
      error = r;
    }
  } catch (const Error& e) {
    error = e;
  } catch (const std::exception& e) {
    error = Error(e.what());
  }
  bool requeued = false;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (direction_ == Direction::Upload) {
      if (!error) {
        job.overwritten = false;
      } else if (transfer::says_partly_overwritten(*error, job.file.to)) {
        job.overwritten = true;
      }
    }
    if (error && !on_caller && !stop_.load() && connection_lost(*error)) {
      // The file goes back to the front of a queue, from nothing (its
      // staging file went with the failure): the next connection's, then
      // the session's own.
      job.bytes.store(0);
      job.stage = Job::Stage::Waiting;
      (++job.lost == 1 ? waiting_ : for_session_).push_front(&job);
      requeued = true;
    } else {
      job.error = std::move(error);
      job.refusal = std::move(refusal);
      job.stage = job.error ? Job::Stage::Failed : Job::Stage::Done;
    }
  }
  if (requeued) work_cv_.notify_one();
  report_cv_.notify_all();
  return !requeued;
}

void FtpBatch::publish(Job& job) {
  std::optional<Error> error;
  try {
    if (stop_.load()) throw Error("Transfer cancelled");
    job.staged->staged.publish(job.staged->expected);
  } catch (const Error& e) {
    error = e;
  } catch (const std::exception& e) {
    error = Error(e.what());
  }
  job.staged.reset();
  {
    std::lock_guard<std::mutex> lock(m_);
    job.error = std::move(error);
    job.stage = job.error ? Job::Stage::Failed : Job::Stage::Done;
  }
  report_cv_.notify_all();
}

void FtpBatch::report(Job& job) {
  if (!job.started.load()) return;
  const uint64_t size = job.size.load();
  if (!job.reported_start) {
    job.reported_start = true;
    if (job.file.progress) job.file.progress(0, size);
  }
  const uint64_t bytes = job.bytes.load();
  if (bytes != job.reported_bytes) {
    job.reported_bytes = bytes;
    if (job.file.progress) job.file.progress(bytes, size);
  }
}

void FtpBatch::report_done(Job& job) {
  job.reported_done = true;
  if (job.refusal) return job.file.refused(*job.refusal);
  if (job.time_not_kept && job.file.time_not_kept) job.file.time_not_kept();
  if (job.file.done) job.file.done(job.in_place);
}

void FtpBatch::step() {
  if (cancelled() && !stop_.load()) {
    // Files not started yet end as cancelled too; those in flight see the
    // flag within their next wait.
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_.store(true);
      for (auto* queue : {&waiting_, &for_session_}) {
        for (Job* job : *queue) {
          job->stage = Job::Stage::Failed;
          job->error = Error("Transfer cancelled");
        }
        queue->clear();
      }
    }
    work_cv_.notify_all();
  }
  std::vector<Job*> ended;
  Job* failed = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_);
    for (auto& job : jobs_) {
      if (job->stage == Job::Stage::Done) ended.push_back(job.get());
      if (job->stage == Job::Stage::Failed && !failed) failed = job.get();
    }
  }
  for (auto& job : jobs_) report(*job);
  for (Job* job : ended) report_done(*job);
  if (!ended.empty()) {
    // Only the jobs reported here: others may have ended meanwhile.
    std::lock_guard<std::mutex> lock(m_);
    std::erase_if(jobs_, [](const std::unique_ptr<Job>& job) { return job->reported_done; });
  }
  if (failed) fail(*failed);
  if (!ended.empty()) return;
  std::unique_lock<std::mutex> lock(m_);
  // A file lost twice on extra connections, or any file while no other
  // connection is ready: the session's own takes it.
  std::deque<Job*>* next = !for_session_.empty() ? &for_session_ : ready_ == 0 && !waiting_.empty() ? &waiting_ : nullptr;
  if (next && !stop_.load()) {
    Job* job = next->front();
    next->pop_front();
    job->stage = Job::Stage::Running;
    lock.unlock();
    run(session_, *job, cancel_, true);
    return;
  }
  report_cv_.wait_for(lock, kReportEvery, [&] {
    for (auto& job : jobs_) {
      if (job->stage == Job::Stage::Done || job->stage == Job::Stage::Failed) return true;
    }
    return !for_session_.empty() || (ready_ == 0 && !waiting_.empty());
  });
}

void FtpBatch::fail(Job& failed) {
  {
    std::unique_lock<std::mutex> lock(m_);
    stop_.store(true);
    waiting_.clear();
    for_session_.clear();
    work_cv_.notify_all();
    // Every file in flight ends first (its waits see the stop flag), so that
    // nothing it left stays behind.
    report_cv_.wait(lock, [&] {
      for (auto& job : jobs_) {
        if (job->stage == Job::Stage::Running || job->stage == Job::Stage::Publishing) return false;
      }
      return true;
    });
  }
  // Files that were given their names meanwhile count as done.
  for (auto& job : jobs_) {
    if (job->stage == Job::Stage::Done && !job->reported_done) report_done(*job);
  }
  // Every file left partly overwritten is said, whichever connection wrote
  // it: each in its own report, and all of them in the failure.
  const auto said = [](Job& job) {
    Error error = job.error.value_or(Error("Transfer cancelled"));
    if (job.overwritten && !transfer::says_partly_overwritten(error, job.file.to)) {
      error = transfer::partly_overwritten(error.text(), job.file.to);
    }
    return error;
  };
  std::vector<std::string> overwritten;
  for (auto& job : jobs_) {
    if (job.get() == &failed || job->stage == Job::Stage::Done) continue;
    const Error error = said(*job);
    if (!transfer::says_partly_overwritten(error, job->file.to)) continue;
    overwritten.push_back(job->file.to);
    if (job->file.failed) job->file.failed(error);
  }
  const Error error = said(failed);
  if (failed.file.failed) failed.file.failed(error);
  std::string text = transfer::file_failure(error, failed.file, direction_ == Direction::Upload).text();
  for (const auto& path : overwritten) text += "; " + transfer::partly_overwritten_text(path);
  throw Error(text);
}

}  // namespace quarn::services
