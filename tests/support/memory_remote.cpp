#include "support/memory_remote.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "models/file_item.h"
#include "services/staged_download.h"
#include "util/error.h"
#include "util/unique_fd.h"

namespace quarn::test {

namespace {

// Bytes per chunk: small, so that a test file moves in several chunks.
constexpr size_t kChunk = 4;

// "/a//b/" and "a/b" alike become "/a/b"; the root is "/".
std::string normal(const std::string& path) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) out += "/" + path.substr(i, j - i);
    i = j;
  }
  return out.empty() ? "/" : out;
}

std::string parent(const std::string& normal_path) {
  size_t slash = normal_path.rfind('/');
  return slash == 0 ? "/" : normal_path.substr(0, slash);
}

bool cancelled(services::transfer::CancelRef cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

}  // namespace

void MemoryRemote::put_file(const std::string& path, const std::string& content, int64_t mtime) {
  std::string p = normal(path);
  put_folder(parent(p));
  entries_[p] = Entry{false, content, mtime};
}

void MemoryRemote::put_folder(const std::string& path) {
  std::string p = normal(path);
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/') {
      if (i > 1) entries_.try_emplace(p.substr(0, i), Entry{true, "", 0});
    }
  }
}

std::optional<MemoryRemote::Entry> MemoryRemote::at(const std::string& path) const {
  std::string p = normal(path);
  if (p == "/") return Entry{true, "", 0};
  auto it = entries_.find(p);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

bool MemoryRemote::exists(const std::string& path) { return at(path).has_value(); }

std::optional<int64_t> MemoryRemote::mtime(const std::string& path) {
  auto e = at(path);
  if (!e || e->folder) return std::nullopt;
  return e->mtime;
}

void MemoryRemote::mkdir_p(const std::string& path) {
  std::string p = normal(path);
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i != p.size() && p[i] != '/') continue;
    if (i == 1) continue;
    auto e = at(p.substr(0, i));
    if (e && !e->folder) throw Error("Memory mkdir failed: " + p.substr(0, i) + " is a file");
    if (!e) entries_[p.substr(0, i)] = Entry{true, "", 0};
  }
}

std::vector<models::FileItem> MemoryRemote::list_for_walk(const std::string& folder) {
  std::string p = normal(folder);
  auto self = at(p);
  if (!self || !self->folder) throw Error("Memory list failed: no folder " + p);
  std::vector<models::FileItem> rows;
  for (const auto& [path, e] : entries_) {
    if (path == p || parent(path) != p) continue;
    models::FileItem it;
    it.name = path.substr(path.rfind('/') + 1);
    it.size = e.content.size();
    it.modified = models::kUnknownTime;
    it.is_directory = e.folder;
    it.is_symlink = false;
    rows.push_back(std::move(it));
  }
  return rows;
}

bool MemoryRemote::upload(const std::string& local_path, const std::string& remote_path,
                          const services::transfer::ByteProgress& progress, services::transfer::CancelRef cancel,
                          bool allow_replace, std::shared_ptr<const services::HeldFolder> source_folder) {
  util::UniqueFd in = services::open_upload_source(local_path, source_folder.get());
  struct stat st {};
  ::fstat(in.get(), &st);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::string p = normal(remote_path);
  auto up = at(parent(p));
  if (!up || !up->folder) throw Error("Memory upload failed: no folder " + parent(p));
  auto existing = at(p);
  if (existing && existing->folder) throw Error("Memory upload failed: " + p + " is a folder");
  if (existing && !allow_replace && caps_.exclusive_create) throw Error("Memory upload failed: " + p + " exists");
  progress(0, size);
  std::string content;
  char buf[kChunk];
  for (;;) {
    if (cancelled(cancel)) throw Error("Memory upload failed: Transfer cancelled");
    ssize_t n = util::read_all(in.get(), buf, sizeof buf);
    if (n < 0) throw Error("Memory upload failed: " + last_os_error_text());
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
    progress(content.size(), size);
  }
  entries_[p] = Entry{false, content, static_cast<int64_t>(std::time(nullptr))};
  return false;
}

void MemoryRemote::download(const std::string& remote_path, const std::string& local_path,
                            const services::transfer::ByteProgress& progress, services::transfer::CancelRef cancel,
                            bool allow_replace, std::shared_ptr<const services::HeldFolder> folder) {
  auto e = at(remote_path);
  if (!e || e->folder) throw Error("Memory download failed: no file " + normal(remote_path));
  progress(0, e->content.size());
  services::StagedDownload staged = services::StagedDownload::create_in(
      folder, local_path, allow_replace, services::inspect_in(folder.get(), local_path));
  {
    util::UniqueFd out = staged.writer();
    for (size_t done = 0; done < e->content.size();) {
      if (cancelled(cancel)) throw Error("Memory download failed: Transfer cancelled");
      size_t n = std::min(kChunk, e->content.size() - done);
      if (!util::write_all(out.get(), e->content.data() + done, n)) throw Error(last_os_error_text());
      done += n;
      progress(done, e->content.size());
    }
  }
  if (cancelled(cancel)) throw Error("Transfer cancelled");
  staged.publish(e->content.size());
}

void MemoryRemote::rename(const std::string& from, const std::string& to) {
  if (!caps_.rename) throw Error("Memory storage cannot rename");
  std::string f = normal(from), t = normal(to);
  if (!at(f)) throw Error("Memory rename failed: no entry " + f);
  if (at(t)) throw Error("Memory rename failed: " + t + " exists");
  std::map<std::string, Entry> moved;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->first == f || it->first.compare(0, f.size() + 1, f + "/") == 0) {
      moved[t + it->first.substr(f.size())] = it->second;
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  entries_.insert(moved.begin(), moved.end());
}

namespace {

class HeldBackQueue : public services::transfer::FileQueue {
 public:
  HeldBackQueue(MemoryRemote& remote, bool upload, services::transfer::CancelRef cancel, bool allow_replace,
                size_t depth)
      : remote_(remote), upload_(upload), cancel_(cancel), allow_replace_(allow_replace), depth_(depth) {}
  void add(services::transfer::QueuedFile file) override {
    held_.push_back(std::move(file));
    if (held_.size() >= depth_) finish();
  }
  void finish() override {
    auto files = std::move(held_);
    held_.clear();
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
      try {
        if (upload_) {
          remote_.upload(it->from, it->to, it->progress, cancel_, allow_replace_, it->source_folder);
        } else {
          remote_.download(it->from, it->to, it->progress, cancel_, allow_replace_, it->local_folder);
        }
      } catch (const Error& e) {
        if (it->failed) it->failed(e);
        throw services::transfer::file_failure(e, *it, upload_);
      }
      if (it->done) it->done(false);
    }
  }

 private:
  MemoryRemote& remote_;
  bool upload_;
  services::transfer::CancelRef cancel_;
  bool allow_replace_;
  size_t depth_;
  std::vector<services::transfer::QueuedFile> held_;
};

}  // namespace

std::unique_ptr<services::transfer::FileQueue> MemoryRemote::upload_queue(services::transfer::CancelRef cancel,
                                                                          bool allow_replace) {
  if (hold_back_ == 0) return RemoteFiles::upload_queue(cancel, allow_replace);
  return std::make_unique<HeldBackQueue>(*this, true, cancel, allow_replace, hold_back_);
}

std::unique_ptr<services::transfer::FileQueue> MemoryRemote::download_queue(services::transfer::CancelRef cancel,
                                                                            bool allow_replace) {
  if (hold_back_ == 0) return RemoteFiles::download_queue(cancel, allow_replace);
  return std::make_unique<HeldBackQueue>(*this, false, cancel, allow_replace, hold_back_);
}

}  // namespace quarn::test
