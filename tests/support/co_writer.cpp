#include "support/co_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <vector>

#include "services/transfer/remote_files.h"
#include "services/transfer/staged_upload.h"
#include "services/transfer/transfers.h"
#include "support/capture.h"
#include "util/random.h"

namespace quarn::test {

namespace fs = std::filesystem;

const char* co_writer_attack_label(CoWriterAttack a) {
  switch (a) {
    case CoWriterAttack::None: return "no attack";
    case CoWriterAttack::Swap: return "staging file swapped for the co-writer's 0666 file";
    case CoWriterAttack::Link: return "staging file replaced by a link to the co-writer's file";
    case CoWriterAttack::Acl: return "default ACL for the co-writer, staging file unlinked";
    case CoWriterAttack::SwapFolder: return "folder swapped for the co-writer's own, with its 0666 file under the staging name";
  }
  return "";
}

fs::path co_writer_moved_folder(const fs::path& folder) {
  return folder.parent_path() / (folder.filename().string() + ".moved");
}

bool upload_staging_name(const std::string& name) {
  return name.rfind(std::string(services::transfer::kUploadStagingPrefix), 0) == 0;
}

NameOwner owner_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return {st.st_uid, st.st_gid, st.st_mode};
}

void give_owner(const fs::path& p, uid_t uid, gid_t gid, mode_t mode) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown(p.c_str(), uid, gid), 0) << p;
  }
  if (!fs::is_symlink(p)) {
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
  }
}

std::string random_secret(size_t n) {
  std::string s(n, '\0');
  secure_random(s.data(), n);
  return s;
}

namespace {

struct NoProgress final : services::transfer::ProgressSink {
  void send(const models::TransferProgress&) override {}
  std::optional<models::TransferProgress> last(const std::string&) override { return std::nullopt; }
};

}  // namespace

std::string upload_through(services::transfer::RemoteFiles& files, const fs::path& local, const std::string& remote,
                           bool as_folder) {
  const std::string error = error_of([&] {
    if (!as_folder) {
      files.upload(local.string(), remote, [](uint64_t, uint64_t) {}, nullptr, true);
      return;
    }
    NoProgress sink;
    const std::optional<models::TransferOptions> options;
    services::transfer::TransferContext ctx(sink, "folder", nullptr, options);
    EXPECT_TRUE(services::transfer::upload_dir(ctx, files, local.string(), remote));
  });
  return error == "(no error)" ? "" : error;
}

namespace {

// The child's whole life: it ends the process.
[[noreturn]] void watch(const fs::path& folder, uid_t uid, gid_t gid, gid_t group, CoWriterAttack attack,
                        const std::string& secret, int ready, int stop, int report) {
  if (::setgroups(1, &group) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
  const fs::path own = folder / ".co-writer";
  // Every descriptor it holds, and those it got by opening a staging name.
  std::vector<int> kept, opened;
  if (attack != CoWriterAttack::None && attack != CoWriterAttack::SwapFolder) {
    const int own_fd = ::open(own.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (own_fd < 0 || ::fchmod(own_fd, 0666) != 0) ::_exit(3);
    kept.push_back(own_fd);
  }
  const int in = ::inotify_init1(IN_CLOEXEC);
  constexpr uint32_t kEvents = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO;
  const int watched = in < 0 ? -1 : ::inotify_add_watch(in, folder.c_str(), kEvents);
  if (watched < 0) ::_exit(4);
  // The folder each watch is on now, and the one it put in the watched
  // folder's place (every file there is opened).
  std::map<int, fs::path> folders{{watched, folder}};
  int own_folder = -1;
  if (::write(ready, "r", 1) != 1) ::_exit(5);
  std::set<std::string> seen_names;
  for (bool more = true; more;) {
    pollfd fds[2] = {{in, POLLIN, 0}, {stop, POLLIN, 0}};
    ::poll(fds, 2, -1);
    more = !(fds[1].revents & (POLLIN | POLLHUP));
    char buf[8192];
    while (true) {
      pollfd p{in, POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) break;
      const ssize_t n = ::read(in, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        auto* e = reinterpret_cast<inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        const std::string name = e->len ? e->name : "";
        const auto where = folders.find(e->wd);
        if (where == folders.end() || name.empty()) continue;
        const fs::path path = where->second / name;
        if (e->wd == own_folder) {
          // Whatever the upload puts in the folder put in place of its own.
          const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) {
            kept.push_back(fd);
            if (upload_staging_name(name)) opened.push_back(fd);
          }
          continue;
        }
        const bool staging = upload_staging_name(name);
        // The folder goes at the first staging name, or once a file there
        // was written and closed.
        if (attack == CoWriterAttack::SwapFolder && own_folder < 0 && (staging || (e->mask & IN_CLOSE_WRITE))) {
          if (staging) seen_names.insert(name);
          const fs::path moved = co_writer_moved_folder(folder);
          if (::rename(folder.c_str(), moved.c_str()) != 0) ::_exit(8);
          folders[watched] = moved;
          ::umask(0);
          if (::mkdir(folder.c_str(), 0777) != 0) ::_exit(9);
          // Its own file under the staging name, there before anyone opens
          // that name again.
          if (staging) {
            const int fd = ::open((folder / name).c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
            if (fd >= 0) kept.push_back(fd);
          }
          own_folder = ::inotify_add_watch(in, folder.c_str(), kEvents);
          if (own_folder < 0) ::_exit(10);
          folders[own_folder] = folder;
          continue;
        }
        if (!staging) continue;
        if (seen_names.insert(name).second && attack != CoWriterAttack::None &&
            attack != CoWriterAttack::SwapFolder) {
          if (attack == CoWriterAttack::Swap) {
            ::unlink(path.c_str());
            const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
            if (fd >= 0) {
              ::fchmod(fd, 0666);
              kept.push_back(fd);
            }
          } else if (attack == CoWriterAttack::Link) {
            ::unlink(path.c_str());
            ::symlink(own.c_str(), path.c_str());
          } else if (attack == CoWriterAttack::Acl) {
            const std::string acl = "setfacl -d -m u:" + std::to_string(uid) + ":rw '" + folder.string() + "'";
            if (std::system(acl.c_str()) != 0) ::_exit(6);
            ::unlink(path.c_str());
          }
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          kept.push_back(fd);
          opened.push_back(fd);
        }
      }
    }
  }
  // Files that appeared in a folder it put in place, before its watch began
  // or unnoticed.
  if (own_folder >= 0) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      const int fd = ::open(e.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) kept.push_back(fd);
    }
  }
  const auto content = [](int fd) {
    std::string seen;
    char chunk[65536];
    for (off_t off = 0;;) {
      const ssize_t n = ::pread(fd, chunk, sizeof chunk, off);
      if (n <= 0) break;
      seen.append(chunk, static_cast<size_t>(n));
      off += n;
    }
    return seen;
  };
  size_t read = 0, leaked = 0;
  for (int fd : opened) read += content(fd).size();
  for (int fd : kept) {
    const std::string seen = content(fd);
    // Counted in blocks that hold the secret's bytes where they stand in
    // it: several writers of one file each leave only their own pieces.
    constexpr size_t kBlock = 64;
    for (size_t at = 0; at + kBlock <= std::min(seen.size(), secret.size()); at += kBlock) {
      if (seen.compare(at, kBlock, secret, at, kBlock) == 0) leaked += kBlock;
    }
  }
  const std::string line = std::to_string(seen_names.size()) + " " + std::to_string(opened.size()) + " " +
                           std::to_string(read) + " " + std::to_string(leaked);
  if (::write(report, line.data(), line.size()) < 0) ::_exit(7);
  ::_exit(0);
}

}  // namespace

CoWriter::CoWriter(const fs::path& folder, uid_t uid, gid_t gid, gid_t group, CoWriterAttack attack,
                   const std::string& secret) {
  int ready[2], stop[2], report[2];
  if (::pipe(ready) != 0 || ::pipe(stop) != 0 || ::pipe(report) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(stop[1]);
    ::close(report[0]);
    watch(folder, uid, gid, group, attack, secret, ready[1], stop[0], report[1]);
  }
  ::close(ready[1]);
  ::close(stop[0]);
  ::close(report[1]);
  ready_ = ready[0];
  stop_ = stop[1];
  report_ = report[0];
}

CoWriter::~CoWriter() {
  if (pid_ <= 0) return;
  try {
    finish();
  } catch (const std::exception&) {
  }
}

bool CoWriter::ready() {
  char c = 0;
  return ::read(ready_, &c, 1) == 1;
}

CoWriterReport CoWriter::finish() {
  ::close(stop_);
  std::string text;
  char buf[64];
  for (ssize_t n; (n = ::read(report_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  ::close(ready_);
  ::close(report_);
  CoWriterReport r;
  if (std::sscanf(text.c_str(), "%zu %zu %zu %zu", &r.names, &r.opened, &r.read, &r.leaked) != 4) {
    throw std::runtime_error("the co-writer failed: status " + std::to_string(status));
  }
  return r;
}

}  // namespace quarn::test
