#include "support/remote_conformance.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <set>
#include <mutex>
#include <vector>

#include "commands/common/app_progress.h"
#include "commands/common/remove_moved.h"
#include "lib/app.h"
#include "models/transfer.h"
#include "services/transfer/names.h"
#include "services/transfer/staged_upload.h"
#include "services/transfer/transfers.h"
#include "support/co_writer.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "util/error.h"
#include "util/json.h"

namespace quarn::test {

namespace fs = std::filesystem;
namespace transfer = services::transfer;

// --- DiskPeer -----------------------------------------------------------------

DiskPeer::DiskPeer(fs::path files, std::string base, std::optional<std::pair<uid_t, gid_t>> owner)
    : files_(std::move(files)), base_(std::move(base)), owner_(owner) {
  while (base_.size() > 1 && base_.back() == '/') base_.pop_back();
}

fs::path DiskPeer::disk(const std::string& remote_path) const {
  std::string rel = remote_path.substr(0, base_.size()) == base_ ? remote_path.substr(base_.size()) : remote_path;
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  return rel.empty() ? files_ : files_ / rel;
}

void DiskPeer::own(const fs::path& p) const {
  if (owner_ && ::lchown(p.c_str(), owner_->first, owner_->second) != 0) throw Error("chown " + p.string());
}

std::string DiskPeer::fresh_folder() {
  std::string folder = (base_ == "/" ? "" : base_) + "/case-" + std::to_string(++cases_);
  put_folder(folder);
  return folder;
}

void DiskPeer::put_folder(const std::string& path) {
  fs::path p = disk(path);
  fs::create_directories(p);
  for (fs::path q = p; q != files_ && q.has_parent_path(); q = q.parent_path()) own(q);
}

void DiskPeer::put_file(const std::string& path, const std::string& content, int64_t mtime) {
  fs::path p = disk(path);
  put_folder(path.substr(0, path.rfind('/')));
  write_file(p, content);
  own(p);
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

std::optional<std::string> DiskPeer::file(const std::string& path) {
  fs::path p = disk(path);
  if (!fs::is_regular_file(fs::symlink_status(p))) return std::nullopt;
  return read_file(p);
}

std::vector<std::string> DiskPeer::names(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(disk(folder))) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<int64_t> DiskPeer::file_time(const std::string& path) {
  struct stat st {};
  if (::lstat(disk(path).c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim.tv_sec;
}

std::optional<int64_t> ConformancePeer::file_time(const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  for (const auto& row : remote().list_for_walk(path.substr(0, path.rfind('/')))) {
    if (row.name == name) return row.exact_mtime;
  }
  return std::nullopt;
}

std::vector<std::string> ConformancePeer::names(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& row : remote().list_for_walk(folder)) out.push_back(row.name);
  std::sort(out.begin(), out.end());
  return out;
}

// --- The table ----------------------------------------------------------------------------

namespace {

constexpr int64_t kSourceTime = 1'600'000'000;
constexpr int64_t kDay = 86'400;
const std::string kNew = "new content of a";
const std::string kSub = "new content of sub/b";
const std::string kOld = "old";

enum class Dest { Absent, Older, Newer };
const char* dest_label(Dest d) { return d == Dest::Absent ? "absent" : d == Dest::Older ? "older" : "newer"; }

struct Policy {
  const char* label;
  std::optional<std::string> text;  // none: the command got no options
};
const Policy kPolicies[] = {
    {"no options", std::nullopt}, {"overwrite", "overwrite"}, {"overwrite-older", "overwrite-older"},
    {"skip", "skip"},             {"rename", "rename"},       {"ask", "ask"},
    {"unknown text", "replace-everything"},
};

enum class Outcome {
  Written,     // the source is at the destination
  Renamed,     // the source is at the first numbered name; the destination is untouched
  Merged,      // folder: the existing file replaced, the new one added
  MergedKept,  // folder: the existing file kept, the new one added
  Skipped,     // answer false, one "skipped" event, nothing changed
  Refused,     // "Destination already exists: {}", no event, nothing changed
  Failed,      // another error; the existing file untouched
};

Outcome expected(const Policy& p, Dest d, Item item, Direction dir, const transfer::RemoteCapabilities& caps) {
  const bool file = item == Item::File;
  if (d == Dest::Absent) return Outcome::Written;
  const Outcome replaced = file ? Outcome::Written : Outcome::Merged;
  if (!p.text) return replaced;
  switch (models::conflict_policy(*p.text)) {
    case models::ConflictPolicy::Overwrite: return replaced;
    case models::ConflictPolicy::OverwriteOlder:
      if (d == Dest::Older) return replaced;
      return file ? Outcome::Skipped : Outcome::MergedKept;
    case models::ConflictPolicy::Skip: return Outcome::Skipped;
    case models::ConflictPolicy::Rename: return Outcome::Renamed;
    case models::ConflictPolicy::Ask: return Outcome::Refused;
    case models::ConflictPolicy::Other:
      // Goes ahead without the replace allowance: a download refuses the
      // existing local file (or folder); an upload replaces unless the
      // protocol creates files exclusively.
      if (dir == Direction::Download || caps.exclusive_create) return Outcome::Failed;
      return replaced;
  }
  return Outcome::Failed;
}

class EventLog : public EventSink {
 public:
  void deliver(const std::string& event, const std::string& payload) override {
    if (event != "transfer-progress") return;
    std::lock_guard<std::mutex> l(m_);
    statuses_.push_back(Json::parse(payload)["status"].get<std::string>());
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> l(m_);
    return std::exchange(statuses_, {});
  }

 private:
  std::mutex m_;
  std::vector<std::string> statuses_;
};

void write_local(const fs::path& p, const std::string& content, int64_t mtime) {
  fs::create_directories(p.parent_path());
  write_file(p, content);
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

std::optional<std::string> local_file(const fs::path& p) {
  if (!fs::is_regular_file(fs::symlink_status(p))) return std::nullopt;
  return read_file(p);
}

// Staging files (".tmp" and six characters) anywhere below a folder.
std::vector<std::string> staging_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.rfind(".tmp", 0) == 0) out.push_back(e.path().string());
  }
  return out;
}

void run_case(ConformancePeer& peer, App& app, EventLog& log, const Policy& policy, Dest dest, Item item,
              Direction dir, int number) {
  const bool file = item == Item::File;
  const std::string remote_folder = peer.fresh_folder();
  TempDir local;
  // Names relative to the destination side's folder.
  const std::string name = file ? "a.txt" : "pack";
  const std::string renamed = file ? "a-1.txt" : "pack-1";
  const std::string a = file ? "" : "/a.txt";
  const std::string b = "/sub/b.txt";
  const int64_t dest_time = dest == Dest::Older ? kSourceTime - kDay : kSourceTime + kDay;

  // Source side, then what the destination side already holds.
  auto remote_path = [&](const std::string& rel) { return remote_folder + "/" + rel; };
  auto local_path = [&](const std::string& rel) { return (local.path() / rel).string(); };
  if (dir == Direction::Upload) {
    write_local(local_path(name + a), kNew, kSourceTime);
    if (!file) write_local(local_path(name + b), kSub, kSourceTime);
    if (dest != Dest::Absent) {
      if (!file) peer.put_folder(remote_path(name));
      peer.put_file(remote_path(name + a), kOld, dest_time);
    }
  } else {
    peer.put_file(remote_path(name + a), kNew, kSourceTime);
    if (!file) peer.put_file(remote_path(name + b), kSub, kSourceTime);
    if (dest != Dest::Absent) write_local(local_path(name + a), kOld, dest_time);
  }
  auto at_dest = [&](const std::string& rel) {
    return dir == Direction::Upload ? peer.file(remote_path(rel)) : local_file(local_path(rel));
  };
  const std::string dest_path = dir == Direction::Upload ? remote_path(name) : local_path(name);

  std::optional<models::TransferOptions> options;
  if (policy.text) {
    options.emplace();
    options->overwrite = *policy.text;
  }
  const std::string id = "case-" + std::to_string(number);
  commands::common::AppProgress progress_sink(app);
  transfer::TransferContext ctx(progress_sink, id, nullptr, options);
  peer.begin_command();
  transfer::RemoteFiles& remote = peer.remote();
  std::optional<bool> answer;
  std::string error;
  try {
    if (file && dir == Direction::Upload) {
      answer = transfer::upload_file(ctx, remote, local_path(name), remote_path(name), name, kNew.size());
    } else if (file) {
      answer = transfer::download_file(ctx, remote, remote_path(name), local_path(name), name);
    } else if (dir == Direction::Upload) {
      answer = transfer::upload_dir(ctx, remote, local_path(name), remote_path(name));
    } else {
      answer = transfer::download_dir(ctx, remote, remote_path(name), local_path(name));
    }
  } catch (const Error& e) {
    error = e.text();
  }
  const std::vector<std::string> events = log.take();
  const std::string last = events.empty() ? "(none)" : events.back();

  const Outcome want = expected(policy, dest, item, dir, remote.capabilities());
  switch (want) {
    case Outcome::Written:
    case Outcome::Merged:
    case Outcome::MergedKept:
      EXPECT_EQ(answer, true) << error;
      EXPECT_EQ(at_dest(name + a), want == Outcome::MergedKept ? kOld : kNew);
      if (!file) {
        EXPECT_EQ(at_dest(name + b), kSub);
      }
      EXPECT_EQ(last, "done");
      break;
    case Outcome::Renamed:
      EXPECT_EQ(answer, true) << error;
      EXPECT_EQ(at_dest(renamed + a), kNew);
      if (!file) {
        EXPECT_EQ(at_dest(renamed + b), kSub);
      }
      EXPECT_EQ(at_dest(name + a), kOld);
      EXPECT_EQ(last, "done");
      break;
    case Outcome::Skipped:
      EXPECT_EQ(answer, false) << error;
      EXPECT_EQ(at_dest(name + a), kOld);
      if (!file) {
        EXPECT_EQ(at_dest(name + b), std::nullopt);
      }
      EXPECT_EQ(events, std::vector<std::string>{"skipped"});
      break;
    case Outcome::Refused:
      EXPECT_EQ(error, "Destination already exists: " + dest_path);
      EXPECT_EQ(at_dest(name + a), kOld);
      EXPECT_TRUE(events.empty()) << last;
      break;
    case Outcome::Failed:
      EXPECT_FALSE(answer.has_value()) << "answered " << *answer;
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(at_dest(name + a), kOld);
      // Every failure ends with "error"; a folder download fails before any
      // file, when its totals pass has only said that it was counting.
      EXPECT_EQ(last, "error");
      if (!file && dir == Direction::Download) {
        for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i], "transferring");
      }
      break;
  }
  if (dir == Direction::Download) {
    EXPECT_EQ(staging_files(local.path()), std::vector<std::string>{});
  }
}

// --- Staged uploads --------------------------------------------------------------

// Several chunks of every adapter, so that a cancel or failure at the first
// reported bytes lands half-way.
const std::string kBig(1 << 20, 'n');

// At the first event that reports moved bytes: records what the remote
// folder holds, and sets the cancel flag when asked to.
class FirstBytes : public EventSink {
 public:
  explicit FirstBytes(std::function<void()> act) : act_(std::move(act)) {}
  void deliver(const std::string& event, const std::string& payload) override {
    if (event != "transfer-progress" || done_) return;
    Json p = Json::parse(payload);
    if (p["status"] != "transferring" || p["bytesTransferred"].get<uint64_t>() == 0) return;
    done_ = true;
    act_();
  }

 private:
  std::function<void()> act_;
  bool done_ = false;
};

enum class Ending { Done, Cancelled, Failed };

void run_staged_case(ConformancePeer& peer, App& app, EventLog& log, Ending ending, bool existing, int number) {
  const std::string folder = peer.fresh_folder();
  const std::string dest = folder + "/a.txt";
  TempDir local;
  const fs::path source = local.path() / "a.txt";
  write_local(source, kBig, kSourceTime);
  if (existing) peer.put_file(dest, kOld, kSourceTime - kDay);
  const std::optional<std::string> before = existing ? std::optional<std::string>(kOld) : std::nullopt;
  const std::vector<std::string> names_before = peer.names(folder);

  // What the folder holds while the bytes move: the destination as it was,
  // and nothing but a staging file beside it.
  std::atomic<bool> cancel{false};
  bool looked = false;
  std::optional<std::string> dest_while;
  std::vector<std::string> others_while;
  auto look = [&] {
    looked = true;
    dest_while = peer.file(dest);
    for (const auto& n : peer.names(folder)) {
      if (n != "a.txt") others_while.push_back(n);
    }
    if (ending == Ending::Cancelled) cancel = true;
  };
  auto probe = std::make_shared<FirstBytes>(look);
  app.add_sink(probe);
  std::optional<bool> answer;
  std::string error;
  std::optional<models::TransferOptions> options;
  options.emplace();
  options->overwrite = "overwrite";
  const std::string id = "staged-" + std::to_string(number);
  commands::common::AppProgress progress_sink(app);
  transfer::TransferContext ctx(progress_sink, id, &cancel, options);
  peer.begin_command();
  try {
    if (ending == Ending::Failed) {
      // The adapter itself, with a failure in the middle of its bytes.
      peer.remote().upload(
          source.string(), dest,
          [&](uint64_t bytes, uint64_t) {
            if (bytes == 0) return;
            look();
            throw Error("failure injected by the test");
          },
          nullptr, true);
      answer = true;
    } else {
      answer = transfer::upload_file(ctx, peer.remote(), source.string(), dest, "a.txt", kBig.size());
    }
  } catch (const Error& e) {
    error = e.text();
  }
  app.remove_sink(probe);
  const std::vector<std::string> events = log.take();

  EXPECT_TRUE(looked);
  EXPECT_EQ(dest_while, before);
  for (const auto& n : others_while) EXPECT_TRUE(upload_staging_name(n)) << n;
  switch (ending) {
    case Ending::Done:
      EXPECT_EQ(answer, true) << error;
      EXPECT_EQ(peer.file(dest), kBig);
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back(), "done");
      break;
    case Ending::Cancelled:
      EXPECT_EQ(error, "Transfer cancelled");
      EXPECT_EQ(peer.file(dest), before);
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back(), "cancelled");
      break;
    case Ending::Failed:
      EXPECT_NE(error.find("failure injected by the test"), std::string::npos) << error;
      EXPECT_EQ(peer.file(dest), before);
      break;
  }
  // Nothing of the upload but the finished destination stays in the folder
  // (a staging file the server kept is removed by the next operation at the
  // latest).
  peer.begin_command();
  EXPECT_EQ(peer.remote().exists(dest), existing || ending == Ending::Done);
  std::vector<std::string> want = names_before;
  if (ending == Ending::Done && !existing) want = {"a.txt"};
  EXPECT_EQ(peer.names(folder), want);
}

// The adapter under test, with the cancel flag set as one phase begins, as
// if the user cancelled while the transfer waited there.
// A remote side that passes every call on to another one; tests override
// the calls they look at.
class ForwardingRemote : public transfer::RemoteFiles {
 public:
  explicit ForwardingRemote(transfer::RemoteFiles& inner) : inner_(inner) {}
  transfer::RemoteCapabilities capabilities() const override { return inner_.capabilities(); }
  bool exists(const std::string& path) override { return inner_.exists(path); }
  std::optional<int64_t> mtime(const std::string& path) override { return inner_.mtime(path); }
  void mkdir_p(const std::string& path) override { inner_.mkdir_p(path); }
  std::vector<models::FileItem> list_for_walk(const std::string& folder) override {
    return inner_.list_for_walk(folder);
  }
  bool upload(const std::string& local, const std::string& remote, const transfer::ByteProgress& progress,
              transfer::CancelRef cancel, bool allow_replace,
              std::shared_ptr<const services::HeldFolder> source_folder = {}) override {
    return inner_.upload(local, remote, progress, cancel, allow_replace, std::move(source_folder));
  }
  void download(const std::string& remote, const std::string& local, const transfer::ByteProgress& progress,
                transfer::CancelRef cancel, bool allow_replace,
                std::shared_ptr<const services::HeldFolder> folder = {}) override {
    inner_.download(remote, local, progress, cancel, allow_replace, std::move(folder));
  }
  void rename(const std::string& from, const std::string& to) override { inner_.rename(from, to); }
  bool set_mtime(const std::string& path, int64_t seconds) override { return inner_.set_mtime(path, seconds); }
  std::optional<int64_t> server_mtime(const std::string& path) override { return inner_.server_mtime(path); }
  std::optional<models::FileItem> entry(const std::string& path) override { return inner_.entry(path); }
  void remove_file(const std::string& path) override { inner_.remove_file(path); }
  void remove_dir(const std::string& path) override { inner_.remove_dir(path); }

 protected:
  transfer::RemoteFiles& inner_;
};

class CancelInPhase : public ForwardingRemote {
 public:
  CancelInPhase(transfer::RemoteFiles& inner, std::atomic<bool>& flag, std::string phase)
      : ForwardingRemote(inner), flag_(flag), phase_(std::move(phase)) {}
  bool exists(const std::string& path) override {
    at("exists");
    return inner_.exists(path);
  }
  std::optional<int64_t> mtime(const std::string& path) override {
    at("mtime");
    return inner_.mtime(path);
  }
  void mkdir_p(const std::string& path) override {
    at("mkdir_p");
    inner_.mkdir_p(path);
  }
  std::vector<models::FileItem> list_for_walk(const std::string& folder) override {
    at("list_for_walk");
    return inner_.list_for_walk(folder);
  }
  bool reached() const { return reached_; }

 private:
  void at(const char* phase) {
    if (phase_ != phase) return;
    reached_ = true;
    flag_ = true;
  }
  std::atomic<bool>& flag_;
  std::string phase_;
  bool reached_ = false;
};

}  // namespace

void run_cancel_phases(ConformancePeer& peer) {
  App app;
  app.states().manage(std::make_shared<models::TransferRegistry>());
  auto log = std::make_shared<EventLog>();
  app.add_sink(log);
  struct Phase {
    const char* phase;
    const char* what;
    const char* policy;  // null: no options
  } phases[] = {
      {"exists", "upload, existence check", "overwrite"},
      {"mtime", "download, time look-up", "overwrite-older"},
      {"list_for_walk", "folder download, walk", nullptr},
      {"mkdir_p", "folder upload, folder creation", nullptr},
  };
  int number = 0;
  for (const auto& k : phases) {
    SCOPED_TRACE(k.what);
    const std::string folder = peer.fresh_folder();
    TempDir local;
    write_local(local.path() / "a.txt", "new", kSourceTime);
    fs::create_directories(local.path() / "tree");
    write_local(local.path() / "tree/b.txt", "bb", kSourceTime);
    peer.put_file(folder + "/a.txt", kOld, kSourceTime + kDay);
    peer.put_file(folder + "/tree/b.txt", kOld, kSourceTime + kDay);
    // An older local copy, so that overwrite-older asks for the remote time.
    write_local(local.path() / "down.txt", "local", kSourceTime - kDay);
    const std::vector<std::string> names_before = peer.names(folder);
    std::atomic<bool> cancel{false};
    CancelInPhase remote(peer.remote(), cancel, k.phase);
    std::optional<models::TransferOptions> options;
    if (k.policy) {
      options.emplace();
      options->overwrite = k.policy;
    }
    const std::string id = "phase-" + std::to_string(++number);
    commands::common::AppProgress progress_sink(app);
    transfer::TransferContext ctx(progress_sink, id, &cancel, options);
    std::string error;
    try {
      if (std::string(k.phase) == "exists") {
        transfer::upload_file(ctx, remote, (local.path() / "a.txt").string(), folder + "/a.txt", "a.txt", 3);
      } else if (std::string(k.phase) == "mtime") {
        transfer::download_file(ctx, remote, folder + "/a.txt", (local.path() / "down.txt").string(), "a.txt");
      } else if (std::string(k.phase) == "list_for_walk") {
        transfer::download_dir(ctx, remote, folder + "/tree", (local.path() / "got").string());
      } else {
        transfer::upload_dir(ctx, remote, (local.path() / "tree").string(), folder + "/made");
      }
    } catch (const Error& e) {
      error = e.text();
    }
    const std::vector<std::string> events = log->take();
    EXPECT_TRUE(remote.reached());
    EXPECT_EQ(error, "Transfer cancelled");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "cancelled");
    EXPECT_EQ(std::count(events.begin(), events.end(), "cancelled"), 1);
    // Nothing was published on either side.
    EXPECT_EQ(peer.file(folder + "/a.txt"), kOld);
    EXPECT_EQ(read_file(local.path() / "down.txt"), "local");
    EXPECT_FALSE(fs::exists(local.path() / "got"));
    std::vector<std::string> names_after = peer.names(folder);
    names_after.erase(std::remove(names_after.begin(), names_after.end(), "made"), names_after.end());
    EXPECT_EQ(names_after, names_before);
  }
  app.remove_sink(log);
}

// --- Local failures under a folder download ---------------------------------

// The last transfer-progress event; once, at the first "transferring" event
// that counts `after` finished files, runs `act`.
class LastEvent : public EventSink {
 public:
  LastEvent(uint64_t after, std::function<void()> act) : after_(after), act_(std::move(act)) {}
  void deliver(const std::string& event, const std::string& payload) override {
    if (event != "transfer-progress") return;
    Json p = Json::parse(payload);
    std::lock_guard<std::mutex> l(m_);
    last_ = p;
    if (act_ && p["status"] == "transferring" && p["completedFiles"].is_number() &&
        p["completedFiles"].get<uint64_t>() >= after_) {
      auto act = std::exchange(act_, nullptr);
      act();
    }
  }
  Json last() {
    std::lock_guard<std::mutex> l(m_);
    return last_;
  }

 private:
  std::mutex m_;
  uint64_t after_;
  std::function<void()> act_;
  Json last_;
};

size_t files_below(const fs::path& dir) {
  size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) n += fs::is_regular_file(fs::symlink_status(e.path()));
  return n;
}

void run_local_failures(ConformancePeer& peer) {
  App app;
  app.states().manage(std::make_shared<models::TransferRegistry>());
  // More files than a batch keeps in flight, so that the swap lands half-way.
  constexpr int kFiles = 200;
  const std::string content(4000, 'd');
  enum class Kind { Swapped, Refused };
  int number = 0;
  for (Kind kind : {Kind::Swapped, Kind::Refused}) {
    SCOPED_TRACE(kind == Kind::Swapped ? "folder swapped for a link" : "local disk refuses the data");
    const std::string folder = peer.fresh_folder();
    for (int i = 0; i < kFiles; ++i) {
      peer.put_file(folder + "/tree/sub/f" + std::to_string(100 + i), content, kSourceTime);
    }
    TempDir local, elsewhere;
    fs::path got = local.path() / "got";
    std::optional<SmallDisk> disk;
    std::string cause;
    std::function<void()> act;
    if (kind == Kind::Swapped) {
      act = [&] {
        fs::rename(got / "sub", got / "moved");
        fs::create_directory_symlink(elsewhere.path(), got / "sub");
      };
    } else if (::geteuid() == 0) {
      disk.emplace(local.path() / "disk", "64k");
      ASSERT_TRUE(disk->mounted) << "mount a small tmpfs: " << last_os_error_text();
      got = disk->path / "got";
      cause = os_error_text(ENOSPC);
    } else {
      // Without root no small file system can be mounted: a folder without
      // write permission refuses the files instead.
      fs::create_directories(got / "sub");
      fs::permissions(got / "sub", fs::perms(0555));
      cause = os_error_text(EACCES);
    }
    auto events = std::make_shared<LastEvent>(3, act);
    app.add_sink(events);
    std::optional<models::TransferOptions> options;
    options.emplace();
    options->overwrite = "overwrite";
    commands::common::AppProgress progress_sink(app);
    const std::string id = "local-" + std::to_string(++number);
    transfer::TransferContext ctx(progress_sink, id, nullptr, options);
    peer.begin_command();
    std::string error;
    try {
      transfer::download_dir(ctx, peer.remote(), folder + "/tree", got.string());
    } catch (const Error& e) {
      error = e.text();
    }
    app.remove_sink(events);
    const fs::path sub = kind == Kind::Swapped ? got / "moved" : got / "sub";
    // The file is named by its remote and its local path, after the cause.
    const std::string named = " (downloading " + folder + "/tree/sub/f";
    EXPECT_NE(error.find(named), std::string::npos) << error;
    EXPECT_NE(error.find(" to " + (got / "sub/f").string()), std::string::npos) << error;
    if (kind == Kind::Swapped) {
      EXPECT_EQ(error.rfind("Destination changed during transfer: " + (got / "sub/f").string(), 0), 0u) << error;
      EXPECT_EQ(dir_names(elsewhere.path()), std::vector<std::string>{});
    } else {
      // The local disk's failure, never taken for the server's.
      EXPECT_NE(error.find(cause), std::string::npos) << error;
      EXPECT_EQ(error.find("Connection error"), std::string::npos) << error;
    }
    EXPECT_EQ(error.find(".tmp"), std::string::npos) << error;
    const Json last = events->last();
    EXPECT_EQ(last["status"], "error") << last;
    EXPECT_LT(files_below(sub), static_cast<size_t>(kFiles));
    EXPECT_EQ(last["completedFiles"], files_below(sub)) << last;
    EXPECT_EQ(staging_files(local.path()), std::vector<std::string>{});
    if (kind == Kind::Refused && !disk) fs::permissions(got / "sub", fs::perms(0755));
  }
}

// Lets another account reach `folder`: search permission on the test's own
// folders above it (the top one of /tmp's included), and read permission on it.
void open_to_others(const fs::path& folder) {
  ::chmod(folder.c_str(), 0755);
  for (fs::path p = folder.parent_path(); p.has_parent_path() && p != p.root_path() && p != "/tmp";
       p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) ::chmod(p.c_str(), (st.st_mode & 07777) | 0011);
  }
}

void run_replace_keeps(ConformancePeer& peer) {
  const std::string folder = peer.fresh_folder();
  if (!peer.on_disk(folder)) GTEST_SKIP() << "the peer keeps no files on this machine's disk";
  const auto groups = peer.groups();
  TempDir local;
  const fs::path source = local.path() / "new.txt";
  write_local(source, kBig, kSourceTime);
  // Whether the bytes went into the existing file.
  auto upload = [&](const std::string& dest) {
    peer.begin_command();
    return peer.remote().upload(source.string(), dest, [](uint64_t, uint64_t) {}, nullptr, true);
  };
  struct Case {
    const char* label;
    mode_t mode;
    // The old file's group: the server account's own, one it may give its
    // files, or one it may not.
    enum { Own, Member, Foreign } group;
  } cases[] = {
      {"private 0600", 0600, Case::Own},      {"executable 0755", 0755, Case::Own},
      {"group-readable 0640", 0640, Case::Member}, {"group-writable 0660 of another group", 0660, Case::Foreign},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.group != Case::Own && !groups) {
      std::cout << "skipped \"" << c.label << "\": " << peer.no_groups() << "\n";
      continue;
    }
    const std::string dest = folder + "/file-" + std::to_string(++number) + ".txt";
    peer.put_file(dest, kOld, kSourceTime - kDay);
    const fs::path disk = *peer.on_disk(dest);
    ASSERT_EQ(::chmod(disk.c_str(), c.mode), 0);
    if (c.group != Case::Own) {
      ASSERT_EQ(::lchown(disk.c_str(), static_cast<uid_t>(-1), c.group == Case::Member ? groups->first : groups->second),
                0);
    }
    struct stat before {};
    ASSERT_EQ(::lstat(disk.c_str(), &before), 0);
    bool in_place = false;
    // Another account watches the folder: a staging file for a file it may
    // not read is never one it can open, even for a moment.
    std::optional<CoWriter> watch;
    if (::geteuid() == 0 && !(c.mode & 0004)) {
      open_to_others(disk.parent_path());
      watch.emplace(disk.parent_path(), kNobodyId, kNobodyId, kNobodyId, CoWriterAttack::None, "");
      ASSERT_TRUE(watch->ready());
    }
    ASSERT_NO_THROW(in_place = upload(dest));
    if (watch) {
      const CoWriterReport seen = watch->finish();
      if (!in_place) EXPECT_GT(seen.names, 0u) << "the watch saw no staging file";
      EXPECT_EQ(seen.opened, 0u);
    }
    // A staging file takes the old file's place unless it cannot have its
    // group (never given over FTP, where only the group a new file gets
    // there can stand in).
    EXPECT_EQ(in_place, c.group == Case::Foreign || (c.group == Case::Member && !peer.staging_takes_groups()));
    struct stat after {};
    ASSERT_EQ(::lstat(disk.c_str(), &after), 0);
    EXPECT_EQ(peer.file(dest), std::optional<std::string>(kBig));
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
  }
  // (Said as the other parts that are left out say it: a line in gtest's
  // own "[  SKIPPED ]" form would make ctest take the whole test, failures
  // and all, for a skipped one.)
  if (::geteuid() != 0) std::cout << "skipped \"the watch by another account\": it needs root\n";
  // A folder whose default access-control list lets another account read
  // every new file in it (the usual way to let a web server read a site):
  // the kernel ignores the umask there. That account watches the folder and
  // keeps open every staging file it can: none of them ever shows a byte of
  // the private file's new content.
  if (::geteuid() != 0 || std::system("command -v setfacl >/dev/null 2>&1") != 0) {
    std::cout << "skipped \"a default ACL\": it needs root and setfacl\n";
  } else {
    SCOPED_TRACE("private 0600 in a folder with a default ACL");
    const std::string dest = folder + "/acl/secret.env";
    peer.put_file(dest, kOld, kSourceTime - kDay);
    const fs::path disk = *peer.on_disk(dest);
    ASSERT_EQ(::chmod(disk.c_str(), 0600), 0);
    struct stat before {};
    ASSERT_EQ(::lstat(disk.c_str(), &before), 0);
    open_to_others(disk.parent_path());
    const std::string acl =
        "setfacl -d -m u:" + std::to_string(kNobodyId) + ":rX '" + disk.parent_path().string() + "'";
    ASSERT_EQ(std::system(acl.c_str()), 0);
    CoWriter watch(disk.parent_path(), kNobodyId, kNobodyId, kNobodyId, CoWriterAttack::None, "");
    ASSERT_TRUE(watch.ready());
    ASSERT_NO_THROW(upload(dest));
    // Every descriptor it got read no byte.
    EXPECT_EQ(watch.finish().read, 0u);
    struct stat after {};
    ASSERT_EQ(::lstat(disk.c_str(), &after), 0);
    EXPECT_EQ(peer.file(dest), std::optional<std::string>(kBig));
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    for (const auto& name : peer.names(folder + "/acl")) EXPECT_FALSE(upload_staging_name(name)) << name;
  }
  {
    SCOPED_TRACE("a link to a file");
    const std::string target = folder + "/target.txt";
    const std::string link = folder + "/link.txt";
    peer.put_file(target, kOld, kSourceTime - kDay);
    const fs::path disk_link = *peer.on_disk(link);
    fs::create_symlink("target.txt", disk_link);
    struct stat st {};
    ASSERT_EQ(::stat(peer.on_disk(target)->c_str(), &st), 0);
    ASSERT_EQ(::lchown(disk_link.c_str(), st.st_uid, st.st_gid), 0);
    bool in_place = false;
    ASSERT_NO_THROW(in_place = upload(link));
    EXPECT_TRUE(in_place);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(disk_link)));
    EXPECT_EQ(fs::read_symlink(disk_link), fs::path("target.txt"));
    EXPECT_EQ(peer.file(target), std::optional<std::string>(kBig));

    // Written into the file through the link and failing half-way: the
    // failure names the file as partly overwritten.
    peer.begin_command();
    std::string error;
    try {
      peer.remote().upload(
          source.string(), link,
          [](uint64_t bytes, uint64_t) {
            if (bytes > 0) throw Error("failure injected by the test");
          },
          nullptr, true);
    } catch (const Error& e) {
      error = e.text();
    }
    EXPECT_NE(error.find("failure injected by the test"), std::string::npos) << error;
    EXPECT_TRUE(transfer::says_partly_overwritten(Error(error), link)) << error;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(disk_link)));
  }
  for (const auto& name : peer.names(folder)) EXPECT_FALSE(upload_staging_name(name)) << name;
}

void run_staged_uploads(ConformancePeer& peer) {
  App app;
  app.states().manage(std::make_shared<models::TransferRegistry>());
  auto log = std::make_shared<EventLog>();
  app.add_sink(log);
  int number = 0;
  for (Ending ending : {Ending::Done, Ending::Cancelled, Ending::Failed}) {
    for (bool existing : {true, false}) {
      SCOPED_TRACE(std::string(ending == Ending::Done ? "finished" : ending == Ending::Cancelled ? "cancelled" : "failed") +
                   (existing ? " over an existing file" : " onto a free name"));
      run_staged_case(peer, app, *log, ending, existing, ++number);
    }
  }
  app.remove_sink(log);
}

void run_conformance(ConformancePeer& peer, Item item, Direction direction) {
  App app;
  app.states().manage(std::make_shared<models::TransferRegistry>());
  auto log = std::make_shared<EventLog>();
  app.add_sink(log);
  int number = 0;
  for (const auto& policy : kPolicies) {
    for (Dest dest : {Dest::Absent, Dest::Older, Dest::Newer}) {
      SCOPED_TRACE(std::string(policy.label) + ", destination " + dest_label(dest));
      run_case(peer, app, *log, policy, dest, item, direction, ++number);
    }
  }
  app.remove_sink(log);
}

void run_times(ConformancePeer& peer) {
  App app;
  app.states().manage(std::make_shared<models::TransferRegistry>());
  // Every transfer-progress event, in order.
  struct Events : EventSink {
    void deliver(const std::string& event, const std::string& payload) override {
      if (event != "transfer-progress") return;
      std::lock_guard<std::mutex> l(m);
      all.push_back(Json::parse(payload));
    }
    std::vector<Json> take() {
      std::lock_guard<std::mutex> l(m);
      return std::exchange(all, {});
    }
    std::mutex m;
    std::vector<Json> all;
  };
  auto log = std::make_shared<Events>();
  app.add_sink(log);
  const bool settable = peer.remote().capabilities().set_mtime;
  // Old enough that a LIST shows only its date; each file a second apart.
  constexpr int64_t kTime = 1'000'000'017;
  // More files than a folder transfer runs one after another before it
  // spreads them over extra connections.
  constexpr int kFiles = 12;
  int number = 0;
  for (Direction dir : {Direction::Upload, Direction::Download}) {
    for (Item item : {Item::File, Item::Folder}) {
      for (bool keep : {true, false}) {
        const bool upload = dir == Direction::Upload;
        SCOPED_TRACE(std::string(upload ? "upload" : "download") + (item == Item::File ? " of a file" : " of a folder") +
                     (keep ? ", times kept" : ", times not asked for"));
        const std::string remote_folder = peer.fresh_folder();
        TempDir local;
        // Relative paths of the files and the time each source has.
        std::vector<std::pair<std::string, int64_t>> files;
        if (item == Item::File) {
          files.emplace_back("a.txt", kTime);
        } else {
          for (int i = 0; i < kFiles; ++i) {
            files.emplace_back((i % 3 ? "tree/f-" : "tree/sub/f-") + std::to_string(i) + ".txt", kTime + i);
          }
        }
        for (const auto& [rel, time] : files) {
          if (upload) {
            write_local(local.path() / rel, "content of " + rel, time);
          } else {
            peer.put_file(remote_folder + "/" + rel, "content of " + rel, time);
          }
        }
        std::optional<models::TransferOptions> options;
        options.emplace();
        options->overwrite = "overwrite";
        options->preserve_timestamps = keep;
        const std::string id = "times-" + std::to_string(++number);
        commands::common::AppProgress progress_sink(app);
        transfer::TransferContext ctx(progress_sink, id, nullptr, options);
        peer.begin_command();
        transfer::RemoteFiles& remote = peer.remote();
        const std::string top = item == Item::File ? "a.txt" : "tree";
        const std::string local_top = (local.path() / top).string(), remote_top = remote_folder + "/" + top;
        const auto start = std::time(nullptr);
        try {
          if (item == Item::File && upload) {
            EXPECT_TRUE(transfer::upload_file(ctx, remote, local_top, remote_top, top, 0));
          } else if (item == Item::File) {
            EXPECT_TRUE(transfer::download_file(ctx, remote, remote_top, local_top, top));
          } else if (upload) {
            EXPECT_TRUE(transfer::upload_dir(ctx, remote, local_top, remote_top));
          } else {
            EXPECT_TRUE(transfer::download_dir(ctx, remote, remote_top, local_top));
          }
        } catch (const Error& e) {
          ADD_FAILURE() << e.text();
        }
        const std::vector<Json> events = log->take();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["status"], "done");
        // The files whose copies the events said did not take their time.
        std::set<std::string> untimed;
        for (const auto& e : events) {
          if (e.contains("timeNotKept")) untimed.insert(e["currentFileName"].get<std::string>());
        }
        const bool kept = keep && (settable || !upload);
        for (const auto& [rel, time] : files) {
          std::optional<int64_t> copy_time;
          if (upload) {
            EXPECT_EQ(peer.file(remote_folder + "/" + rel), "content of " + rel);
            copy_time = peer.file_time(remote_folder + "/" + rel);
          } else {
            EXPECT_EQ(local_file(local.path() / rel), "content of " + rel);
            copy_time = transfer::local_mtime((local.path() / rel).string());
          }
          if (kept) {
            EXPECT_EQ(copy_time, time) << rel;
          } else if (copy_time) {
            // The time the copy was made.
            EXPECT_GE(*copy_time, start - 2) << rel;
          }
          // Said where the time was asked for and the protocol has no way:
          // by the file's name in a folder transfer.
          const std::string named = item == Item::File ? top : rel.substr(rel.find('/') + 1);
          const bool said = untimed.count(named) || untimed.count(rel.substr(rel.rfind('/') + 1));
          EXPECT_EQ(said, keep && !kept) << rel;
        }
      }
    }
  }
  app.remove_sink(log);
}

// A remote side whose files another client rewrites at the first removal.
class RewritingRemote : public ForwardingRemote {
 public:
  RewritingRemote(transfer::RemoteFiles& inner, std::function<void()> rewrite)
      : ForwardingRemote(inner), rewrite_(std::move(rewrite)) {}
  std::unique_ptr<transfer::FileQueue> download_queue(transfer::CancelRef cancel, bool allow_replace) override {
    return inner_.download_queue(cancel, allow_replace);
  }
  void remove_file(const std::string& path) override {
    inner_.remove_file(path);
    if (auto rewrite = std::exchange(rewrite_, nullptr)) rewrite();
  }

 private:
  std::function<void()> rewrite_;
};

void run_swapped_source(ConformancePeer& peer) {
  App app;
  app.states().manage(std::make_shared<models::TransferRegistry>());
  const std::string folder = peer.fresh_folder();
  TempDir local;
  const fs::path root = local.path() / "site";
  const fs::path outside = local.path() / "outside";
  const std::string secret = "kept outside the chosen folder";
  for (int i = 0; i < 6; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    write_local(root / "sub" / name, "inside " + std::to_string(i), kSourceTime);
    write_local(outside / name, secret, kSourceTime);
  }
  // At the first event the walk is done and no file has been read: the
  // folder of every file becomes a link to one outside the chosen folder.
  struct Swap : EventSink {
    std::function<void()> act;
    bool done = false;
    void deliver(const std::string& event, const std::string&) override {
      if (event != "transfer-progress" || std::exchange(done, true)) return;
      act();
    }
  };
  auto swap = std::make_shared<Swap>();
  swap->act = [&] {
    fs::rename(root / "sub", local.path() / "sub-moved");
    fs::create_directory_symlink(outside, root / "sub");
  };
  app.add_sink(swap);
  models::TransferOptions options;
  options.overwrite = "overwrite";
  options.follow_symlinks = false;
  const std::optional<models::TransferOptions> with(options);
  commands::common::AppProgress progress_sink(app);
  const std::string id = "swapped";
  transfer::TransferContext ctx(progress_sink, id, nullptr, with);
  peer.begin_command();
  std::string error;
  try {
    transfer::upload_dir(ctx, peer.remote(), root.string(), folder + "/site");
  } catch (const Error& e) {
    error = e.text();
  }
  app.remove_sink(swap);
  EXPECT_TRUE(swap->done);
  EXPECT_NE(error.find("Source changed during transfer: " + (root / "sub").string() + "/f"), std::string::npos)
      << error;
  // Nothing from outside the chosen folder went up, under any name.
  peer.begin_command();
  for (const auto& name : peer.names(folder + "/site/sub")) {
    EXPECT_NE(peer.file(folder + "/site/sub/" + name), std::optional<std::string>(secret)) << name;
  }
}

void run_moved_source_removal(ConformancePeer& peer) {
  if (peer.remote().capabilities().object_store) GTEST_SKIP() << "an object store removes no single folder";
  App app;
  app.states().manage(std::make_shared<models::TransferRegistry>());
  // The last number of entries removed that each removal reported.
  struct RemovalLog : EventSink {
    void deliver(const std::string& event, const std::string& payload) override {
      if (event != "move-removal-progress") return;
      Json p = Json::parse(payload);
      std::lock_guard<std::mutex> l(m);
      last[p["transferId"].get<std::string>()] = p["removed"].get<uint64_t>();
    }
    std::mutex m;
    std::map<std::string, uint64_t> last;
  };
  auto log = std::make_shared<RemovalLog>();
  app.add_sink(log);
  const auto sha256 = [](const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
      static const char* digits = "0123456789abcdef";
      hex += digits[md[i] >> 4];
      hex += digits[md[i] & 15];
    }
    return hex;
  };
  struct Case {
    const char* what;
    const char* changed;  // the file whose digest no longer is the copied one
    bool cancel;
    const char* answer;
    const char* left;  // the source folder afterwards ("" when gone)
    // Another client rewrites the files not yet removed at the first removal
    // (after their run was read back).
    bool rewritten_at_first_removal = false;
  } cases[] = {
      {"all verified", nullptr, false, R"({"removed":5})", ""},
      {"one changed", "c.txt", false, R"({"removed":1,"refused":"changed","path":"{src}/c.txt"})", "a.txt c.txt sub "},
      {"cancelled", nullptr, true, "Transfer cancelled", "a.txt c.txt sub "},
      {"rewritten at the first removal", nullptr, false, R"({"removed":1,"refused":"changed","path":"{src}/c.txt"})",
       "a.txt c.txt sub ", true},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = peer.fresh_folder();
    const std::string src = folder + "/src";
    const std::map<std::string, std::string> contents{{"a.txt", "aa"}, {"c.txt", "cc"}, {"sub/b.txt", "bb"}};
    for (const auto& [name, data] : contents) peer.put_file(src + "/" + name, data, kSourceTime);
    peer.begin_command();
    // The tree as the move saw it: each folder before its contents.
    Json entries = Json::array();
    const auto add = [&](const std::string& parent, const std::string& name, const std::string& key) {
      for (const auto& row : peer.remote().list_for_walk(parent)) {
        if (row.name != name) continue;
        Json e = {{"path", parent + "/" + name}, {"isDirectory", row.is_directory}, {"size", row.size},
                  {"modified", row.modified}};
        if (row.revision) e["revision"] = *row.revision;
        if (!row.is_directory) e["digest"] = sha256(key == (c.changed ? c.changed : "") ? "changed" : contents.at(key));
        entries.push_back(e);
      }
    };
    add(folder, "src", "");
    add(src, "a.txt", "a.txt");
    add(src, "c.txt", "c.txt");
    add(src, "sub", "");
    add(src + "/sub", "b.txt", "sub/b.txt");
    ASSERT_EQ(entries.size(), 5u);
    peer.begin_command();
    TempDir work;
    std::atomic<bool> cancel{c.cancel};
    const std::string id = "removal-" + std::to_string(++number);
    std::string answer;
    RewritingRemote rewriting(peer.remote(), [&] {
      peer.put_file(src + "/a.txt", "AAA", kSourceTime + 3600);
      peer.put_file(src + "/c.txt", "CCC", kSourceTime + 3600);
    });
    transfer::RemoteFiles& remote = c.rewritten_at_first_removal ? rewriting : peer.remote();
    try {
      answer = commands::common::remove_moved(app, remote, id, &cancel, work.path().string(), entries).dump();
    } catch (const Error& e) {
      answer = e.text();
    }
    std::string expected = c.answer;
    if (auto at = expected.find("{src}"); at != std::string::npos) expected.replace(at, 5, src);
    EXPECT_EQ(answer, expected);
    std::string left;
    for (const auto& name : peer.names(folder)) {
      if (name != "src") continue;
      for (const auto& inner : peer.names(src)) left += inner + " ";
    }
    EXPECT_EQ(left, c.left);
    if (*c.left) {
      EXPECT_EQ(peer.file(src + "/c.txt"), std::optional<std::string>(c.rewritten_at_first_removal ? "CCC" : "cc"));
    }
    if (c.rewritten_at_first_removal) {
      EXPECT_EQ(peer.file(src + "/a.txt"), std::optional<std::string>("AAA"));
    }
    EXPECT_TRUE(fs::is_empty(work.path()));
    std::lock_guard<std::mutex> l(log->m);
    EXPECT_EQ(log->last.count(id) ? log->last[id] : 99u, c.cancel ? 99u : *c.left ? 1u : 5u);
  }
}

}  // namespace quarn::test
