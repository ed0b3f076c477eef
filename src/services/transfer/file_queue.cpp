// The default queues of folder transfers: one file at a time, run to its end
// inside `add` through the adapter's own upload() or download(); and a queue
// that notes each destination handed over.
#include <utility>

#include "services/transfer/remote_files.h"
#include "services/transfer/names.h"
#include "services/transfer/transfers.h"
#include "util/error.h"

namespace quarn::services::transfer {

namespace {

class OneAtATime : public FileQueue {
 public:
  OneAtATime(RemoteFiles& remote, bool upload, CancelRef cancel, bool allow_replace)
      : remote_(remote), upload_(upload), cancel_(cancel), allow_replace_(allow_replace) {}

  void add(QueuedFile file) override {
    bool in_place = false;
    try {
      if (upload_) {
        in_place = remote_.upload(file.from, file.to, file.progress, cancel_, allow_replace_, file.source_folder);
      } else {
        remote_.download(file.from, file.to, file.progress, cancel_, allow_replace_, file.local_folder);
      }
    } catch (const Refused& r) {
      if (!file.refused) {
        if (file.failed) file.failed(r);
        throw file_failure(r, file, upload_);
      }
      file.refused(r);
      return;
    } catch (const Error& e) {
      if (file.failed) file.failed(e);
      throw file_failure(e, file, upload_);
    }
    if (upload_) keep_time(remote_, file);
    if (file.done) file.done(in_place);
  }
  void finish() override {}

 private:
  RemoteFiles& remote_;
  bool upload_;
  CancelRef cancel_;
  bool allow_replace_;
};

class NotingQueue : public FileQueue {
 public:
  NotingQueue(std::unique_ptr<FileQueue> inner, std::function<void(const std::string&)> note)
      : inner_(std::move(inner)), note_(std::move(note)) {}
  void add(QueuedFile file) override {
    note_(file.to);
    inner_->add(std::move(file));
  }
  void finish() override { inner_->finish(); }

 private:
  std::unique_ptr<FileQueue> inner_;
  std::function<void(const std::string&)> note_;
};

}  // namespace

std::string partly_overwritten_text(const std::string& remote_path) { return remote_path + " was partly overwritten"; }

Error partly_overwritten(const std::string& cause, const std::string& remote_path) {
  return Error(cause + "; " + partly_overwritten_text(remote_path));
}

bool says_partly_overwritten(const Error& failure, const std::string& remote_path) {
  return failure.text().find("; " + partly_overwritten_text(remote_path)) != std::string::npos;
}

Error new_content_kept(const std::string& cause, const std::string& staging) {
  return Error(cause + "; new content kept in " + staging);
}

Error file_failure(const Error& cause, const std::string& from, const std::string& to, bool upload) {
  if (cause.text().find("Transfer cancelled") != std::string::npos) return cause;
  return Error(cause.text() + " (" + (upload ? "uploading " : "downloading ") + from + " to " + to + ")");
}

void keep_time(RemoteFiles& remote, QueuedFile& file) {
  if (file.mtime && !keep_remote_time(remote, file.to, file.mtime) && file.time_not_kept) file.time_not_kept();
}

std::unique_ptr<FileQueue> noting_queue(std::unique_ptr<FileQueue> inner,
                                        std::function<void(const std::string&)> note) {
  return std::make_unique<NotingQueue>(std::move(inner), std::move(note));
}

std::optional<models::FileItem> RemoteFiles::entry(const std::string& path) {
  const std::string name = last_component(path);
  for (auto& row : list(remote_parent(path))) {
    if (row.name == name) return std::move(row);
  }
  return std::nullopt;
}

std::unique_ptr<FileQueue> RemoteFiles::upload_queue(CancelRef cancel, bool allow_replace) {
  return std::make_unique<OneAtATime>(*this, true, cancel, allow_replace);
}

std::unique_ptr<FileQueue> RemoteFiles::download_queue(CancelRef cancel, bool allow_replace) {
  return std::make_unique<OneAtATime>(*this, false, cancel, allow_replace);
}

}  // namespace quarn::services::transfer
