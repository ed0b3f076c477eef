#include "services/sftp_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "net/sftp/client.h"
#include "net/ssh/connection.h"
#include "net/ssh/errors.h"
#include "platform/writeback.h"
#include "services/staged_download.h"
#include "services/transfer/staged_upload.h"
#include "util/deadline_flag.h"
#include "util/thread_start.h"
#include "util/unique_fd.h"

namespace quarn::services {

namespace sftp = net::sftp;
namespace ssh = net::ssh;

namespace {

// Downloads are written and published on a few threads of their own, so
// that creating the files, their flushes and their links overlap while the
// batch's own thread only talks to the server. Each thread takes a wave of
// files: it writes them all and starts their writeback, then flushes and
// links them one by one; by then most of the data is on disk, and files
// whose inodes share a block of the inode table need that block written
// once rather than once each (measured on ext4: fewer threads with waves
// beat many threads that flush one file each).
constexpr size_t kPublishers = 2;
constexpr size_t kWave = 32;
// Downloads (and their bytes held in memory) waiting for publication before
// the batch stops starting files.
constexpr size_t kMaxPublishing = kPublishers * kWave;
constexpr uint64_t kMaxPublishingBytes = 32 * 1024 * 1024;
// READs of one file in flight.
constexpr size_t kReadsPerFile = 32;

bool is_absent(uint32_t code) { return code == sftp::kNoSuchFile || code == sftp::kNoSuchPath; }

sftp::Attrs mode_only(uint32_t mode) {
  sftp::Attrs a;
  a.permissions = mode;
  return a;
}

}  // namespace

struct SftpBatch::Task {
  // Alone: handed to the session's own transfer once the batch is drained
  // (a replaced file the batch cannot stage privately; nothing of it is in
  // flight any more).
  enum class Stage { Running, Publishing, Done, Failed, Alone };
  transfer::QueuedFile file;
  Stage stage = Stage::Running;
  // The framing of a failure of the step that runs now.
  const char* prefix = "";
  std::optional<Error> error;
  std::string handle;
  bool have_handle = false;
  // Upload.
  std::string data;
  std::string staging;
  bool staging_sent = false;  // the staging file may exist on the server
  std::optional<sftp::Attrs> existing;
  bool existing_known = false;
  // A regular file replaced through a private staging file, and that
  // file's permission bits as the server made it.
  bool replaces = false;
  uint32_t made_mode = 0;
  // The destination turned up after the command found it free: the file
  // goes alone once its data is in.
  bool appeared = false;
  uint64_t confirmed = 0;
  bool closing = false;
  // Replies of the closing flight still awaited, and what they told: the
  // old mode refused, the file as its handle shows it, the CLOSE, and what
  // the staging name held then.
  int closing_replies = 0;
  bool mode_refused = false;
  std::optional<sftp::Attrs> wrote;
  uint32_t close_code = sftp::kOk;
  std::optional<sftp::Attrs> at_name;
  std::optional<uint32_t> at_name_failed;
  // Replies of the rename's flight still awaited, its answer, and what the
  // destination held after it.
  int rename_replies = 0;
  uint32_t rename_code = sftp::kOk;
  std::optional<sftp::Attrs> after;
  std::optional<uint32_t> after_failed;
  // The server refused the file's modification time.
  bool time_not_kept = false;
  // Download: its data gathers in `data`, then a publisher writes it to a
  // StagedDownload made with the destination's state from the start.
  std::optional<DestinationState> seen;
  uint64_t next = 0, received = 0, end = 0;
  size_t reads = 0;
  bool at_end = false;
  std::deque<std::pair<uint64_t, uint32_t>> rest;
};

// Publishes finished downloads on a few threads; the batch collects the
// outcomes on its own thread.
class SftpBatch::Publisher {
 public:
  // As many threads as the system gives, up to kPublishers.
  explicit Publisher(bool may_replace) : may_replace_(may_replace) {
    util::start_threads(threads_, kPublishers, [this] { run(); });
  }
  ~Publisher() { stop(); }
  // Drops the publications not begun and waits for those running.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stopping_ = true;
      queue_.clear();
    }
    cv_.notify_all();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  void submit(Task* task) {
    {
      std::lock_guard<std::mutex> lock(m_);
      queue_.push_back(task);
      ++busy_;
      bytes_ += task->data.size();
    }
    cv_.notify_one();
  }
  // Tasks published since the last call, their outcome in `error`.
  std::vector<Task*> collect() {
    std::lock_guard<std::mutex> lock(m_);
    return std::exchange(finished_, {});
  }
  // Waits at most `at_most` for an outcome.
  void wait(std::chrono::milliseconds at_most) {
    std::unique_lock<std::mutex> lock(m_);
    done_cv_.wait_for(lock, at_most, [&] { return !finished_.empty(); });
  }
  size_t busy() {
    std::lock_guard<std::mutex> lock(m_);
    return busy_;
  }
  // Whether the batch should wait before starting another file.
  bool full() {
    std::lock_guard<std::mutex> lock(m_);
    return busy_ >= kMaxPublishing || bytes_ >= kMaxPublishingBytes;
  }

 private:
  void run() {
    for (;;) {
      std::vector<Task*> tasks;
      {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        while (!queue_.empty() && tasks.size() < kWave) {
          tasks.push_back(queue_.front());
          queue_.pop_front();
        }
      }
      std::vector<std::optional<StagedDownload>> staged(tasks.size());
      std::vector<std::optional<Error>> errors(tasks.size());
      auto attempt = [&](size_t i, auto&& f) {
        if (errors[i]) return;
        try {
          f();
        } catch (const Error& e) {
          errors[i] = e;
        } catch (const std::exception& e) {
          errors[i] = Error(e.what());
        }
      };
      for (size_t i = 0; i < tasks.size(); ++i) attempt(i, [&] { staged[i].emplace(stage(*tasks[i])); });
      for (size_t i = 0; i < tasks.size(); ++i) attempt(i, [&] { staged[i]->publish(tasks[i]->file.size); });
      {
        std::lock_guard<std::mutex> lock(m_);
        for (size_t i = 0; i < tasks.size(); ++i) {
          tasks[i]->error = std::move(errors[i]);
          finished_.push_back(tasks[i]);
          --busy_;
          bytes_ -= tasks[i]->data.size();
        }
      }
      done_cv_.notify_all();
    }
  }

  // Writes the task's data to a StagedDownload of its destination and starts
  // its writeback.
  StagedDownload stage(Task& t) {
    StagedDownload staged = StagedDownload::create_in(t.file.local_folder, t.file.to, may_replace_, *t.seen);
    util::UniqueFd out = staged.writer();
    if (!util::write_all(out.get(), t.data.data(), t.data.size())) {
      throw Error(wrap_error("Write local file failed", last_os_error_text()));
    }
    platform::start_writeback(out.get(), 0, t.data.size());
    if (out.close() != 0) throw Error(wrap_error("Flush local file failed", last_os_error_text()));
    return staged;
  }

  const bool may_replace_;
  std::mutex m_;
  std::condition_variable cv_, done_cv_;
  std::deque<Task*> queue_;
  std::vector<Task*> finished_;
  size_t busy_ = 0;
  uint64_t bytes_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

SftpBatch::SftpBatch(SftpSession& session, Direction direction, transfer::CancelRef cancel, bool may_replace)
    : hold_(session), session_(session), direction_(direction), cancel_(cancel), may_replace_(may_replace) {}

SftpBatch::~SftpBatch() {
  if (!tasks_.empty()) discard_all();
  if (session_.batch_ == this) session_.batch_ = nullptr;
  if (client_) client_->set_cancel(nullptr);
  if (session_.connection_) session_.connection_->set_cancel(nullptr);
}

bool SftpBatch::cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }

sftp::Client& SftpBatch::client() {
  if (!client_) {
    session_.batch_ = nullptr;
    const std::string step = tasks_.empty() ? std::string("folder transfer") : step_text(*tasks_.back());
    client_ = &session_.held_client(step);
    posix_rename_ = client_->has_extension("posix-rename@openssh.com");
    session_.batch_ = this;
  }
  client_->set_cancel(cancel_);
  session_.connection_->set_cancel(cancel_);
  return *client_;
}

std::string SftpBatch::step_text(const Task& task) const {
  return direction_ == Direction::Upload ? "upload to " + task.file.to : "download of " + task.file.from;
}

size_t SftpBatch::running() const {
  size_t n = 0;
  for (const auto& t : tasks_) n += t->stage == Task::Stage::Running;
  return n;
}

void SftpBatch::add(transfer::QueuedFile file) {
  if (cancelled()) {
    if (!tasks_.empty()) {
      fail_task(*tasks_.front(), Error("Transfer cancelled"));
      settle();
    }
    throw Error("Transfer cancelled");
  }
  if (file.size > kWholeFile) {
    drain();
    run_alone(file);
    return;
  }
  while (running() >= kWindow || (publisher_ && publisher_->full())) step();
  tasks_.push_back(std::make_unique<Task>());
  Task& task = *tasks_.back();
  task.file = std::move(file);
  ++batched_;
  try {
    client();
    if (direction_ == Direction::Upload) {
      start_upload(task);
    } else {
      start_download(task);
    }
  } catch (const Error& e) {
    if (task.stage != Task::Stage::Failed) fail_task(task, e);
  }
  settle();
  // A file that must go alone goes before the window fills up again.
  if (!alone_.empty()) drain();
}

void SftpBatch::finish() { drain(); }

void SftpBatch::drain() {
  while (!tasks_.empty()) step();
  while (!alone_.empty()) {
    transfer::QueuedFile file = std::move(alone_.front());
    alone_.pop_front();
    run_alone(file);
  }
}

void SftpBatch::drain_requests() {
  while (running() > 0) step();
}

void SftpBatch::run_alone(transfer::QueuedFile& file) {
  // The streaming transfer frames the channel itself; the batch takes it up
  // again afterwards (the session may have reconnected in between).
  if (client_) client_->set_cancel(nullptr);
  client_ = nullptr;
  session_.batch_ = nullptr;
  bool in_place = false;
  try {
    if (direction_ == Direction::Upload) {
      in_place = session_.upload_with_progress_cancel(file.from, file.to, file.progress, cancel_, may_replace_,
                                                      file.source_folder) == SftpSession::Written::InPlace;
    } else {
      session_.download_with_progress_cancel(file.from, file.to, file.progress, cancel_, may_replace_,
                                             file.local_folder);
    }
  } catch (const transfer::Refused& r) {
    // Declined before any byte: the batch goes on with the next file.
    if (file.refused) return file.refused(r);
    if (file.failed) file.failed(r);
    throw transfer::file_failure(r, file, direction_ == Direction::Upload);
  } catch (const Error& e) {
    if (file.failed) file.failed(e);
    throw transfer::file_failure(e, file, direction_ == Direction::Upload);
  }
  if (file.mtime) {
    bool kept = false;
    try {
      kept = session_.set_mtime(file.to, *file.mtime);
    } catch (const Error&) {
    }
    if (!kept && file.time_not_kept) file.time_not_kept();
  }
  if (file.done) file.done(in_place);
}

void SftpBatch::fail_task(Task& task, Error error) {
  if (task.stage == Task::Stage::Failed || task.stage == Task::Stage::Done || task.stage == Task::Stage::Alone) return;
  task.stage = Task::Stage::Failed;
  task.error = std::move(error);
}

// --- Uploads ------------------------------------------------------------------

void SftpBatch::start_upload(Task& t) {
  util::UniqueFd fd;
  try {
    fd = open_upload_source(t.file.from, t.file.source_folder.get());
  } catch (const Error& e) {
    return fail_task(t, e);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return fail_task(t, Error(wrap_error("Read local file metadata failed", last_os_error_text())));
  }
  // A file that no one but its owner may read makes a new file private
  // where another account may replace names on its way: the session's own
  // transfer judges the way.
  if ((st.st_mode & 0044) == 0) return go_alone(t);
  const uint64_t total = static_cast<uint64_t>(st.st_size);
  t.data.resize(total);
  size_t got = 0;
  for (;;) {
    if (got == t.data.size()) t.data.resize(got + 64 * 1024);
    ssize_t n = ::read(fd.get(), t.data.data() + got, t.data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_task(t, Error(wrap_error("Read local file failed", last_os_error_text())));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  t.data.resize(got);
  if (t.file.progress) t.file.progress(0, total);
  if (cancelled()) return fail_task(t, Error("Transfer cancelled"));
  t.staging = transfer::upload_staging_path(t.file.to);
  sftp::Client& c = client();

  // What the destination holds now: refused at once without the replace
  // allowance. A destination the command found free gets its staging file
  // at once, as a new file; any other is looked at first: a regular file
  // that is replaced is staged privately (see SftpSession), and one the
  // batch cannot stage so goes alone.
  c.post(sftp::kLstat, [&](sftp::PacketWriter& w) { w.str(t.file.to); },
         [this, &t](uint8_t type, sftp::PacketReader& body) {
           if (t.stage != Task::Stage::Running) return;
           if (type == sftp::kAttrs) {
             t.existing = body.attrs();
           } else if (type == sftp::kStatus) {
             uint32_t code = body.u32();
             if (!is_absent(code)) {
               return fail_task(t, Error(wrap_error("SFTP stat failed", sftp::StatusError(code).text())));
             }
           } else {
             return fail_task(t, Error(wrap_error("SFTP stat failed", "unexpected reply")));
           }
           if (t.existing && !may_replace_) return fail_task(t, Error("Destination already exists: " + t.file.to));
           t.existing_known = true;
           if (t.file.seen_free) {
             t.appeared = t.existing.has_value();
             return finish_upload_data(t);
           }
           if (!t.existing) return open_staging(t, sftp_staging::kNewFile);
           const bool regular =
               t.existing->permissions && (*t.existing->permissions & sftp::kTypeMask) == sftp::kTypeRegular;
           // Without posix-rename the old file would have to go before the
           // rename: the session's own transfer takes care of that.
           if (!regular || !posix_rename_) return go_alone(t);
           t.replaces = true;
           open_staging(t, sftp_staging::kPrivate);
         });
  if (t.file.seen_free) open_staging(t, sftp_staging::kNewFile);
}

void SftpBatch::open_staging(Task& t, uint32_t mode) {
  t.prefix = "SFTP create failed";
  t.staging_sent = true;
  const uint64_t total = t.data.size();
  client_->post(
      sftp::kOpen,
      [&](sftp::PacketWriter& w) {
        w.str(t.staging).u32(sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenExclusive).attrs(mode_only(mode));
      },
      [this, &t, total](uint8_t type, sftp::PacketReader& body) {
        if (t.stage != Task::Stage::Running) return;
        if (type == sftp::kStatus) {
          uint32_t code = body.u32();
          // No file may be made in the folder: the old one may be written.
          if (t.replaces && code == sftp::kPermissionDenied) return go_alone(t);
          return fail_task(t, Error(wrap_error(t.prefix, sftp::StatusError(code == sftp::kOk ? sftp::kFailure : code).text())));
        }
        t.handle = std::string(body.str());
        t.have_handle = true;
        if (!t.replaces) return send_data(t, total);
        // The staging file must be private and have the old file's owner
        // and group before a byte goes in: the file itself, as its handle
        // shows it (its name may hold another account's file by now).
        client_->post(sftp::kFstat, [&](sftp::PacketWriter& w) { w.str(t.handle); },
                      [this, &t, total](uint8_t ltype, sftp::PacketReader& lbody) {
                        if (t.stage != Task::Stage::Running) return;
                        if (ltype != sftp::kAttrs) return go_alone(t);
                        const sftp::Attrs made = lbody.attrs();
                        t.made_mode = made.permissions.value_or(sftp_staging::kPrivate) & 07777;
                        if (sftp_staging::exposes(made, *t.existing) || !sftp_staging::same_owner(made, *t.existing)) {
                          return go_alone(t);
                        }
                        send_data(t, total);
                      });
      });
}

void SftpBatch::send_data(Task& t, uint64_t total) {
  t.prefix = "SFTP write failed";
  for (uint64_t off = 0; off < t.data.size(); off += sftp::kChunk) {
    size_t n = std::min<uint64_t>(sftp::kChunk, t.data.size() - off);
    client_->post_write(t.handle, off, t.data.data() + off, n,
                        [this, &t, n, total](uint8_t wtype, sftp::PacketReader& wbody) {
                          if (t.stage != Task::Stage::Running) return;
                          uint32_t code = wtype == sftp::kStatus ? wbody.u32() : sftp::kFailure;
                          if (code != sftp::kOk) {
                            return fail_task(t, Error(wrap_error(t.prefix, sftp::StatusError(code).text())));
                          }
                          t.confirmed += n;
                          if (t.file.progress) t.file.progress(t.confirmed, total);
                          finish_upload_data(t);
                        });
  }
  finish_upload_data(t);
}

void SftpBatch::go_alone(Task& t) {
  // Called only when no reply of the task is awaited: what it made on the
  // server goes (its replies are not looked at).
  if (t.have_handle) {
    client_->post(sftp::kClose, [&](sftp::PacketWriter& w) { w.str(t.handle); }, [](uint8_t, sftp::PacketReader&) {});
  }
  if (t.staging_sent) {
    client_->post(sftp::kRemove, [&](sftp::PacketWriter& w) { w.str(t.staging); }, [](uint8_t, sftp::PacketReader&) {});
  }
  t.have_handle = false;
  t.staging_sent = false;
  t.stage = Task::Stage::Alone;
}

void SftpBatch::finish_upload_data(Task& t) {
  if (t.stage != Task::Stage::Running || t.closing) return;
  if (!t.have_handle || !t.existing_known || t.confirmed != t.data.size()) return;
  t.closing = true;
  t.prefix = "Finish SFTP upload";
  // Once every byte is in, in one flight: the time, the old mode (a
  // refusal sends the file alone, into the old file, where no staging file
  // can end with its mode), the file as its handle shows it, the CLOSE, and
  // a look at the staging name. Everything but the name goes through the
  // handle.
  if (t.file.mtime) {
    sftp::Attrs times;
    if (modification_time(*t.file.mtime, times)) {
      client_->post(sftp::kFsetstat, [&](sftp::PacketWriter& w) { w.str(t.handle).attrs(times); },
                    [&t](uint8_t type, sftp::PacketReader& body) {
                      t.time_not_kept = type != sftp::kStatus || body.u32() != sftp::kOk;
                    });
    } else {
      t.time_not_kept = true;
    }
  }
  // Replies may come in any order: the flight is settled once all of these
  // are in.
  t.closing_replies = 3;
  const uint32_t mode = t.replaces && t.existing->permissions ? (*t.existing->permissions & 07777) : t.made_mode;
  if (t.replaces && mode != t.made_mode) {
    ++t.closing_replies;
    client_->post(sftp::kFsetstat, [&](sftp::PacketWriter& w) { w.str(t.handle).attrs(mode_only(mode)); },
                  [this, &t](uint8_t type, sftp::PacketReader& body) {
                    t.mode_refused = type != sftp::kStatus || body.u32() != sftp::kOk;
                    staging_closed(t);
                  });
  }
  client_->post(sftp::kFstat, [&](sftp::PacketWriter& w) { w.str(t.handle); },
                [this, &t](uint8_t type, sftp::PacketReader& body) {
                  if (type == sftp::kAttrs) t.wrote = body.attrs();
                  staging_closed(t);
                });
  client_->post(sftp::kClose, [&](sftp::PacketWriter& w) { w.str(t.handle); },
                [this, &t](uint8_t type, sftp::PacketReader& body) {
                  t.close_code = type == sftp::kStatus ? body.u32() : sftp::kFailure;
                  staging_closed(t);
                });
  look(t.staging, t.at_name, t.at_name_failed, [this, &t] { staging_closed(t); });
}

void SftpBatch::look(const std::string& path, std::optional<sftp::Attrs>& found, std::optional<uint32_t>& failed,
                     std::function<void()> then) {
  client_->post(sftp::kLstat, [&](sftp::PacketWriter& w) { w.str(path); },
                [&found, &failed, then = std::move(then)](uint8_t type, sftp::PacketReader& body) {
                  sftp::read_attrs_reply(type, body, found, failed);
                  then();
                });
}

void SftpBatch::staging_closed(Task& t) {
  if (--t.closing_replies > 0 || t.stage != Task::Stage::Running) return;
  if (t.close_code != sftp::kOk) {
    return fail_task(t, Error(wrap_error(t.prefix, sftp::StatusError(t.close_code).text())));
  }
  t.have_handle = false;
  // A new file's owner, through its own handle, is this login.
  if (!t.replaces && !session_.login_uid_ && t.wrote && t.wrote->uid) session_.login_uid_ = t.wrote->uid;
  // A cancel that came with the last bytes still keeps the destination.
  if (cancelled()) return fail_task(t, Error("Transfer cancelled"));
  if (t.at_name_failed) return fail_task(t, Error(wrap_error(t.prefix, sftp::StatusError(*t.at_name_failed).text())));
  // What the server holds of what was sent, as the file's own handle shows
  // it: a staging file kept short is removed with the task, never renamed.
  if (t.wrote && t.wrote->size && *t.wrote->size != t.data.size()) {
    return fail_task(t, Error(wrap_error(t.prefix, sftp_staging::short_text(t.staging, t.file.to, *t.wrote->size,
                                                                            t.data.size(), !t.existing))));
  }
  // The name must still hold this file when it is renamed; one that no
  // longer does is left alone.
  const std::string why = sftp_staging::unlike_written(t.at_name, t.wrote, t.data.size());
  if (!why.empty()) {
    t.staging_sent = false;
    return fail_task(t, Error(sftp_staging::changed_text(t.staging, t.file.to, why)));
  }
  if (t.appeared || t.mode_refused) return go_alone(t);
  rename_onto(t);
}

void SftpBatch::rename_onto(Task& t) {
  if (may_replace_ && posix_rename_) return rename_staging(t, true);
  if (may_replace_) return rename_staging(t, false);
  // A last look at the destination, then a rename that never replaces.
  look(t.file.to, t.after, t.after_failed, [this, &t] {
    if (t.stage != Task::Stage::Running) return;
    if (t.after_failed) return fail_task(t, Error(wrap_error(t.prefix, sftp::StatusError(*t.after_failed).text())));
    if (t.after) return fail_task(t, Error("Destination already exists: " + t.file.to));
    rename_staging(t, false);
  });
}

void SftpBatch::rename_staging(Task& t, bool posix) {
  // The rename and a look at the destination, in one flight.
  t.rename_replies = 2;
  auto answered = [this, &t, posix](uint8_t type, sftp::PacketReader& body) {
    t.rename_code = type == sftp::kStatus ? body.u32() : sftp::kFailure;
    renamed(t, posix);
  };
  if (posix) {
    client_->post(sftp::kExtended,
                  [&](sftp::PacketWriter& w) { w.str("posix-rename@openssh.com").str(t.staging).str(t.file.to); },
                  answered);
  } else {
    client_->post(sftp::kRename, [&](sftp::PacketWriter& w) { w.str(t.staging).str(t.file.to); }, answered);
  }
  look(t.file.to, t.after, t.after_failed, [this, &t, posix] { renamed(t, posix); });
}

void SftpBatch::renamed(Task& t, bool posix) {
  if (--t.rename_replies > 0 || t.stage != Task::Stage::Running) return;
  if (t.rename_code != sftp::kOk) {
    // Refused: with posix-rename, or onto an absent destination, the
    // failure stands; onto one that is there the policy decides (a server
    // without posix-rename: the session's own transfer replaces it).
    const bool present = t.after || t.after_failed;
    if (posix || !present) {
      return fail_task(t, Error(wrap_error(t.prefix, sftp::StatusError(t.rename_code).text())));
    }
    if (!may_replace_) return fail_task(t, Error("Destination already exists: " + t.file.to));
    return go_alone(t);
  }
  t.staging_sent = false;
  check_renamed(t, false);
}

void SftpBatch::check_renamed(Task& t, bool again) {
  if (t.stage != Task::Stage::Running) return;
  const std::string why =
      t.after_failed ? std::string() : sftp_staging::unlike_written(t.after, t.wrote, t.data.size());
  if (!t.after_failed && why.empty()) {
    t.stage = Task::Stage::Done;
    return;
  }
  if (!again) {
    // A server may have answered the look before it renamed: once more,
    // now that the rename is done.
    return look(t.file.to, t.after, t.after_failed, [this, &t] { check_renamed(t, true); });
  }
  if (t.after_failed) return fail_task(t, Error(wrap_error(t.prefix, sftp::StatusError(*t.after_failed).text())));
  fail_task(t, Error(sftp_staging::replaced_text(t.file.to, why, false)));
}

// --- Downloads ----------------------------------------------------------------

void SftpBatch::start_download(Task& t) {
  // Refused at once when the destination exists and may not be replaced; a
  // replaced file must still be as it is now when the download is published.
  t.seen = inspect_in(t.file.local_folder.get(), t.file.to);
  if (t.seen->existing && !may_replace_) throw Error("Destination already exists: " + t.file.to);
  t.data.reserve(t.file.size);
  if (t.file.progress) t.file.progress(0, t.file.size);
  sftp::Client& c = client();
  t.prefix = "SFTP open failed";
  c.post(sftp::kOpen, [&](sftp::PacketWriter& w) { w.str(t.file.from).u32(sftp::kOpenRead).attrs(mode_only(0644)); },
         [this, &t](uint8_t type, sftp::PacketReader& body) {
           if (t.stage != Task::Stage::Running) return;
           if (type == sftp::kStatus) {
             uint32_t code = body.u32();
             return fail_task(t, Error(wrap_error(t.prefix, sftp::StatusError(code == sftp::kOk ? sftp::kFailure : code).text())));
           }
           t.handle = std::string(body.str());
           t.have_handle = true;
           t.prefix = "SFTP read failed";
           send_reads(t);
         });
}

void SftpBatch::send_reads(Task& t) {
  while (t.reads < kReadsPerFile) {
    uint64_t offset;
    uint32_t length;
    if (!t.rest.empty()) {
      std::tie(offset, length) = t.rest.front();
      t.rest.pop_front();
    } else if (!t.at_end) {
      // Pieces end at the listed size, and one more read past it finds the
      // end of the file in the same round trip.
      offset = t.next;
      length = t.next < t.file.size ? static_cast<uint32_t>(std::min<uint64_t>(sftp::kChunk, t.file.size - t.next))
                                    : sftp::kChunk;
      t.next += length;
    } else {
      break;
    }
    ++t.reads;
    client_->post(sftp::kRead, [&](sftp::PacketWriter& w) { w.str(t.handle).u64(offset).u32(length); },
                  [this, &t, offset, length](uint8_t type, sftp::PacketReader& body) {
                    --t.reads;
                    if (t.stage != Task::Stage::Running) return;
                    if (type == sftp::kStatus) {
                      uint32_t code = body.u32();
                      if (code != sftp::kEof) {
                        return fail_task(t, Error(wrap_error(t.prefix, sftp::StatusError(code == sftp::kOk ? sftp::kFailure : code).text())));
                      }
                      t.at_end = true;
                    } else if (type == sftp::kData) {
                      std::string_view data = body.str();
                      if (data.size() > length) {
                        return fail_task(t, Error(wrap_error(t.prefix, ssh::SessionError(ssh::SessionCode::kSftpProtocol,
                                                                                         "SFTP read of " + std::to_string(length) + " bytes answered with " + std::to_string(data.size())).text())));
                      }
                      if (data.empty()) {
                        t.at_end = true;
                      } else {
                        // More than the listing announced: stop at once, as
                        // the size check would (the data is held in memory).
                        if (offset + data.size() > t.file.size) {
                          return fail_task(t, Error("Incomplete download: received " +
                                                    std::to_string(std::max(t.end, offset + data.size())) +
                                                    " bytes, expected " + std::to_string(t.file.size)));
                        }
                        if (t.data.size() < offset + data.size()) t.data.resize(offset + data.size());
                        std::copy(data.begin(), data.end(), t.data.begin() + static_cast<std::ptrdiff_t>(offset));
                        t.received += data.size();
                        t.end = std::max<uint64_t>(t.end, offset + data.size());
                        if (data.size() < length) {
                          t.rest.emplace_back(offset + data.size(), static_cast<uint32_t>(length - data.size()));
                        }
                        if (t.file.progress) t.file.progress(t.received, t.file.size);
                      }
                    } else {
                      return fail_task(t, Error(wrap_error(t.prefix, ssh::SessionError(ssh::SessionCode::kSftpProtocol,
                                                                                       "Expected DATA").text())));
                    }
                    send_reads(t);
                    if (t.reads == 0 && t.at_end && t.rest.empty()) finish_download_data(t);
                  });
  }
}

void SftpBatch::finish_download_data(Task& t) {
  if (t.stage != Task::Stage::Running) return;
  if (t.received != t.end) {
    return fail_task(t, Error(wrap_error(t.prefix, ssh::SessionError(ssh::SessionCode::kSftpProtocol,
                                                                     "The server's answers left a gap in the file (" +
                                                                         std::to_string(t.received) + " of " +
                                                                         std::to_string(t.end) + " bytes)")
                                                       .text())));
  }
  client_->post(sftp::kClose, [&](sftp::PacketWriter& w) { w.str(t.handle); }, [](uint8_t, sftp::PacketReader&) {});
  t.have_handle = false;
  if (cancelled()) return fail_task(t, Error("Transfer cancelled"));
  if (!publisher_) publisher_ = std::make_unique<Publisher>(may_replace_);
  t.stage = Task::Stage::Publishing;
  publisher_->submit(&t);
}

// --- The loop -----------------------------------------------------------------

void SftpBatch::step() {
  Task* oldest = nullptr;
  for (const auto& t : tasks_) {
    if (t->stage == Task::Stage::Running || t->stage == Task::Stage::Publishing) {
      oldest = t.get();
      break;
    }
  }
  if (oldest && cancelled()) fail_task(*oldest, Error("Transfer cancelled"));
  if (oldest && !tasks_.empty() && client_ && client_->posted() > 0 && oldest->stage != Task::Stage::Failed) {
    try {
      client_->pump();
    } catch (const ssh::TimedOut& e) {
      fail_task(*oldest, Error(e.with_step(step_text(*oldest))));
    } catch (const ssh::Cancelled&) {
      fail_task(*oldest, Error("Transfer cancelled"));
    } catch (const ssh::RemoteFailure& e) {
      fail_task(*oldest, Error(wrap_error(oldest->prefix, e.text())));
    } catch (const sftp::MalformedPacket& e) {
      fail_task(*oldest, Error(wrap_error(oldest->prefix, e.text())));
    }
  } else if (publisher_ && publisher_->busy() > 0) {
    publisher_->wait(std::chrono::milliseconds(100));
  } else if (oldest && oldest->stage == Task::Stage::Running && (!client_ || client_->posted() == 0)) {
    // Nothing can move it any more: a fault of the batch itself, reported
    // rather than waited on for ever.
    fail_task(*oldest, Error(wrap_error(oldest->prefix, "the transfer stopped without a request in flight")));
  }
  settle();
}

void SftpBatch::settle() {
  if (publisher_) {
    for (Task* t : publisher_->collect()) {
      if (t->error) {
        t->stage = Task::Stage::Running;  // lets fail_task record it
        fail_task(*t, std::move(*t->error));
      } else {
        t->stage = Task::Stage::Done;
      }
    }
  }
  for (const auto& t : tasks_) {
    if (t->stage == Task::Stage::Failed) return throw_failure();
  }
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    Task& t = **it;
    if (t.stage == Task::Stage::Done) {
      if (t.time_not_kept && t.file.time_not_kept) t.file.time_not_kept();
      if (t.file.done) t.file.done(false);
      it = tasks_.erase(it);
    } else if (t.stage == Task::Stage::Alone) {
      alone_.push_back(std::move(t.file));
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void SftpBatch::throw_failure() {
  auto it = std::find_if(tasks_.begin(), tasks_.end(), [](const auto& t) { return t->stage == Task::Stage::Failed; });
  Task& failed = **it;
  const Error error = transfer::file_failure(*failed.error, failed.file, direction_ == Direction::Upload);
  // Publications already running end first (those not begun never will), so
  // that every file given its name counts as done.
  if (publisher_) {
    publisher_->stop();
    for (Task* t : publisher_->collect()) t->stage = t->error ? Task::Stage::Failed : Task::Stage::Done;
  }
  // Files that arrived before the failure count as done.
  for (const auto& t : tasks_) {
    if (t->stage != Task::Stage::Done) continue;
    if (t->time_not_kept && t->file.time_not_kept) t->file.time_not_kept();
    if (t->file.done) t->file.done(false);
  }
  if (failed.file.failed) failed.file.failed(*failed.error);
  discard_all();
  throw error;
}

void SftpBatch::discard_all() noexcept {
  // Outcomes of publications still running are waited for; the rest stay
  // unpublished and their staging files go with their tasks.
  publisher_.reset();
  std::vector<std::string> staging;
  for (const auto& t : tasks_) {
    if (t->staging_sent && t->stage != Task::Stage::Done) staging.push_back(t->staging);
  }
  sftp::Client* c = client_;
  if (c) c->forget_posted();
  tasks_.clear();
  if (!c) return;
  std::vector<std::string> left = staging;
  if (!staging.empty() && session_.connection_->usable()) {
    util::DeadlineFlag deadline(transfer::kDiscardWithin);
    c->set_cancel(deadline.get());
    session_.connection_->set_cancel(deadline.get());
    try {
      for (const auto& path : staging) {
        c->post(sftp::kRemove, [&](sftp::PacketWriter& w) { w.str(path); },
                [&left, path](uint8_t type, sftp::PacketReader& body) {
                  if (type == sftp::kStatus) {
                    uint32_t code = body.u32();
                    auto found = std::find(left.begin(), left.end(), path);
                    if ((code == sftp::kOk || is_absent(code)) && found != left.end()) left.erase(found);
                  }
                });
      }
      while (c->posted() > 0) c->pump();
    } catch (const std::exception&) {
    }
    c->forget_posted();
  }
  // Left for the session's next operation to remove.
  for (auto& path : left) session_.stale_uploads_.push_back(std::move(path));
}

}  // namespace quarn::services
