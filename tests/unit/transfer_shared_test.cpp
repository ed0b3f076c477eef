// The protocol-neutral transfer pieces: numbered names, percent rules, the
// coalescing of progress events, the local walk, staged downloads, and the
// judgement of new files made from private local files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "commands/common/app_progress.h"
#include "services/staged_download.h"
#include "services/transfer/listed_folders.h"
#include "services/transfer/local_walk.h"
#include "services/transfer/names.h"
#include "services/transfer/private_files.h"
#include "services/transfer/progress.h"
#include "support/capture.h"
#include "support/event_log.h"
#include "support/temp_dir.h"
#include "util/error.h"

using namespace quarn;
using quarn::test::error_of;
using namespace quarn::services;
using namespace quarn::services::transfer;
using quarn::test::TempDir;
using quarn::test::read_file;
using quarn::test::write_file;
namespace fs = std::filesystem;

namespace {

size_t count_entries(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

void write_staged(const StagedDownload& s, const std::string& content) {
  quarn::util::UniqueFd w = s.writer();
  ASSERT_TRUE(quarn::util::write_all(w.get(), content));
}

}  // namespace

TEST(TransferNames, NumberedPathsAndPieces) {
  struct Case {
    const char* path;
    const char* numbered;
  } cases[] = {{"/d/a.txt", "/d/a-1.txt"},   {"/d/archive.tar.gz", "/d/archive.tar-1.gz"}, {"/d/README", "/d/README-1"},
               {"/d/.env", "/d/.env-1"},     {"/d/name.", "/d/name-1"},                  {"a.txt", "a-1.txt"},
               {"/top.txt", "/top-1.txt"},   {"/d/dir/", "/d/dir-1"}};
  for (const auto& c : cases) EXPECT_EQ(numbered_path(c.path, 1), c.numbered) << c.path;
  EXPECT_EQ(remote_child("/", "a"), "/a");
  EXPECT_EQ(remote_child("", "/a"), "/a");
  EXPECT_EQ(remote_child("/x//", "/a/b"), "/x/a/b");
  EXPECT_EQ(remote_parent("/a/b"), "/a");
  EXPECT_EQ(remote_parent("/a"), "/");
  EXPECT_EQ(remote_parent("a"), "");
  EXPECT_EQ(directory_label("/"), "/");
  EXPECT_EQ(directory_label("/x/y/"), "y");

  TempDir dir;
  write_file(dir / "a.txt", "");
  write_file(dir / "a-1.txt", "");
  EXPECT_EQ(unique_local_path((dir / "a.txt").string()), (dir / "a-2.txt").string());
}

TEST(TransferProgressRules, Percents) {
  EXPECT_EQ(truncated_percent(0, 0), 0);
  EXPECT_EQ(truncated_percent(999, 1000), 99);
  EXPECT_EQ(truncated_percent(3000, 1000), 255);
  EXPECT_EQ(rounded_percent(995, 1000), 100);  // 99.5 rounds away from zero
  EXPECT_EQ(rounded_percent(994, 1000), 99);
  EXPECT_EQ(rounded_percent(3000, 1000), 100);
  EXPECT_EQ(rounded_percent(5, 0), 0);
  // The object store's rule: cut toward zero from the double quotient (29 of
  // 100 comes out just below 29), capped at 100, and 0 of 0 is complete.
  for (auto [done, total, want] : {std::tuple{29, 100, 28}, {1, 3, 33}, {2, 3, 66}, {999, 1000, 99},
                                   {118784, 409600, 28}, {0, 0, 100}, {7, 0, 100}, {3000, 1000, 100}}) {
    EXPECT_EQ(bounded_percent(done, total), want) << done << " of " << total;
  }

  auto s = ProgressSnapshot::single_file("f", 10, 10);
  EXPECT_EQ(s.completed_files, std::optional<uint64_t>(1));
  EXPECT_EQ(ProgressSnapshot::single_file("f", 0, 0).completed_files, std::optional<uint64_t>(0));
  auto d = ProgressSnapshot::directory("L", 1, 2, std::nullopt, 0, 3);
  EXPECT_FALSE(d.current_file_name.has_value());
}

TEST(TransferProgressRules, CoalescingKeepsTheFirstEachFileEndAndFinalStates) {
  using models::TransferStatus;
  using Clock = ProgressCoalescer::Clock;
  const auto T = TransferStatus::Transferring;
  struct Step {
    int ms;
    TransferStatus status;
    const char* file;
    uint64_t file_bytes, file_size;
    bool sent;
    bool landmark = false;
  } steps[] = {
      {0, T, "a", 0, 100, true},       // the first report
      {10, T, "a", 10, 100, true},     // the first that moved bytes
      {50, T, "a", 15, 100, false},    // within the interval
      {109, T, "a", 20, 100, false},
      {110, T, "a", 30, 100, true},    // the interval passed
      {120, T, "a", 100, 100, true},   // the end of a
      {121, T, "a", 100, 100, false},  // the same report again
      {130, T, "b", 0, 50, false},
      {140, T, "b", 50, 50, true},     // the end of b
      {150, T, "c", 0, 0, true},       // an empty file ends at once
      {155, T, "d", 10, 0, false},     // an unknown size never "ends"
      {156, T, "d", 12, 0, true, true},   // a landmark passes within the interval
      {157, T, "d", 12, 0, false, true},  // but not twice
      {160, TransferStatus::Error, "d", 10, 0, true},
      {161, TransferStatus::Done, "d", 10, 0, true},  // every final state
      {162, TransferStatus::Done, "d", 10, 0, true},
  };
  ProgressCoalescer c;
  uint64_t before = 0;  // bytes of the files ended before the current one
  std::string current;
  uint64_t current_size = 0;
  for (const auto& st : steps) {
    if (st.file != current) {
      before += current_size;
      current = st.file;
    }
    current_size = st.file_size;
    const auto s = ProgressSnapshot::directory("L", before + st.file_bytes, 1000, CurrentFile{st.file, st.file_bytes, st.file_size},
                                               0, 4);
    EXPECT_EQ(c.admit(10, st.status, s, Clock::time_point{} + std::chrono::milliseconds(st.ms), st.landmark), st.sent)
        << st.ms << " ms, " << st.file;
  }
}

TEST(TransferProgressRules, EmissionIsCoalescedPerTransferAndBuiltOnlyForListeners) {
  using models::TransferStatus;
  App app;
  app.states().manage(std::make_shared<models::TransferRegistry>());
  int built = 0;
  app.emit_lazily("x", [&] {
    ++built;
    return Json::object();
  });
  EXPECT_EQ(built, 0) << "no listener, no payload";

  auto log = std::make_shared<test::EventLog>();
  app.add_sink(log);
  app.emit_lazily("x", [&] {
    ++built;
    return Json::object();
  });
  EXPECT_EQ(built, 1);

  // A quarter of a million reports in a tight loop (a 1 GiB upload in 4 KiB
  // chunks) make a handful of events per transfer, the final one included.
  constexpr uint64_t kChunks = 262144, kChunk = 4096;
  commands::common::AppProgress sink(app);
  const auto start = std::chrono::steady_clock::now();
  for (const char* id : {"t1", "t2"}) {
    for (uint64_t i = 0; i <= kChunks; ++i) {
      emit_progress(sink, id, bounded_percent(i * kChunk, kChunks * kChunk), TransferStatus::Transferring,
                    ProgressSnapshot::single_file("big.bin", i * kChunk, kChunks * kChunk));
    }
    emit_progress(sink, id, 100, TransferStatus::Done,
                  ProgressSnapshot::single_file("big.bin", kChunks * kChunk, kChunks * kChunk));
  }
  const auto took = std::chrono::steady_clock::now() - start;
  std::map<std::string, std::vector<Json>> by_id;
  for (const auto& [name, payload] : log->events()) {
    if (name == "transfer-progress") by_id[payload["transferId"]].push_back(payload);
  }
  const size_t bound = static_cast<size_t>(took / kProgressInterval) + 4;
  for (const char* id : {"t1", "t2"}) {
    const auto& ev = by_id[id];
    ASSERT_GE(ev.size(), 3u) << id;
    EXPECT_LE(ev.size(), bound) << id;
    EXPECT_EQ(ev.front()["bytesTransferred"], 0) << id;
    EXPECT_EQ(ev[1]["bytesTransferred"], kChunk) << "the first that moved bytes";
    EXPECT_EQ(ev[ev.size() - 2]["status"], "transferring");
    EXPECT_EQ(ev[ev.size() - 2]["bytesTransferred"], kChunks * kChunk) << "the file's end";
    EXPECT_EQ(ev.back()["status"], "done");
    EXPECT_EQ(app.state<models::TransferRegistry>().get(id)->status, TransferStatus::Done);
  }

  // A final state ends the transfer's record: the same id starts afresh.
  emit_progress(sink, "t1", 0, TransferStatus::Transferring, ProgressSnapshot::single_file("big.bin", 0, 1));
  EXPECT_EQ(log->events().back().second["status"], "transferring");
  // So does forget_progress, for a transfer that ended on a thrown error.
  const size_t count = log->events().size();
  forget_progress("t1");
  emit_progress(sink, "t1", 0, TransferStatus::Transferring, ProgressSnapshot::single_file("big.bin", 0, 2));
  EXPECT_EQ(log->events().size(), count + 1);
  app.remove_sink(log);
}

TEST(TransferListedFolders, EachFolderIsReadOnceAndAbsentFoldersHoldNothing) {
  std::map<std::string, FolderListing> server = {
      {"/", {{"a", {true, std::nullopt}}}},
      {"/a", {{"x", {false, 100}}, {"sub", {true, std::nullopt}}, {"stalled", {true, std::nullopt}}}},
  };
  std::vector<std::string> reads;
  ListedFolders known(
      [&](const std::string& folder) {
        reads.push_back(folder);
        if (folder == "/a/stalled") throw Error("stopped answering");
        auto it = server.find(folder);
        if (it == server.end()) throw Error("cannot list " + folder);
        return it->second;
      },
      [](const Error& e) { return e.text() == "stopped answering"; });

  EXPECT_EQ(known.find("/a/x")->mtime, std::optional<int64_t>(100));
  EXPECT_FALSE(known.find("/a/y/").has_value());
  EXPECT_EQ(reads, std::vector<std::string>{"/a"});
  // A folder its parent does not hold lists as empty, once.
  EXPECT_FALSE(known.find("/a/missing/z").has_value());
  EXPECT_FALSE(known.find("/a/missing/w").has_value());
  EXPECT_EQ(reads, (std::vector<std::string>{"/a", "/a/missing"}));
  // A folder that exists but cannot be listed is an error, not "absent"; so
  // is one whose server stopped answering, without a further request.
  EXPECT_EQ(error_of([&] { known.find("/a/sub/z"); }), "cannot list /a/sub");
  reads.clear();
  EXPECT_EQ(error_of([&] { known.find("/a/stalled/z"); }), "stopped answering");
  EXPECT_EQ(reads, std::vector<std::string>{"/a/stalled"});
  // What the command stored is known without a read; a change reads again.
  reads.clear();
  known.stored_file("/a/new");
  EXPECT_TRUE(known.find("/a/new").has_value());
  EXPECT_FALSE(known.find("/a/new")->mtime.has_value());
  EXPECT_TRUE(reads.empty());
  known.changed("/a/new");
  EXPECT_FALSE(known.find("/a/new").has_value());
  EXPECT_EQ(reads, std::vector<std::string>{"/a"});
  // Folders made or confirmed are remembered; "/", "." and ".." are never
  // answered here.
  known.found_folder("/a/made/");
  EXPECT_TRUE(known.known_folder("/a/made"));
  for (const char* path : {"/", "", "relative", "/a/..", "/a/."}) EXPECT_FALSE(ListedFolders::answerable(path)) << path;
}

TEST(TransferLocalWalk, LinksCyclesAndOrder) {
  TempDir dir;
  const fs::path root = dir / "root";
  fs::create_directories(root / "a" / "b");
  write_file(root / "a" / "b" / "f.txt", "x");
  fs::create_directory_symlink(root / "a", root / "again");  // the same folder twice, no loop
  auto entries = collect_entries(root.string(), true, nullptr);
  std::vector<std::string> rel;
  for (const auto& e : entries) rel.push_back(e.relative + (e.is_directory ? "/" : ""));
  std::sort(rel.begin(), rel.end());
  EXPECT_EQ(rel, (std::vector<std::string>{"a/", "a/b/", "a/b/f.txt", "again/", "again/b/", "again/b/f.txt"}));

  EXPECT_EQ(error_of([&] { collect_entries(root.string(), false, nullptr); }),
            "Symlink transfer disabled: " + (root / "again").string());

  fs::create_directory_symlink(root, root / "a" / "b" / "loop");
  std::string e = error_of([&] { collect_entries(root.string(), true, nullptr); });
  EXPECT_EQ(e.rfind("Symlink cycle detected while reading: ", 0), 0u) << e;
  fs::remove(root / "a" / "b" / "loop");

  fs::create_symlink(root / "missing", root / "broken");
  EXPECT_EQ(error_of([&] { collect_entries(root.string(), true, nullptr); }),
            "Unsupported local entry: " + (root / "broken").string());
  fs::remove(root / "broken");

  std::atomic<bool> cancel{true};
  EXPECT_EQ(error_of([&] { collect_entries(root.string(), true, &cancel); }), "Transfer cancelled");
}

// Both kinds of staging file: the unnamed one, and the hidden ".tmp" file of
// file systems without unnamed files.
TEST(StagedDownloads, PublishChecksAndCleanUp) {
  using Staging = StagedDownload::Staging;
  for (Staging kind : {Staging::Unnamed, Staging::Named}) {
    const bool named = kind == Staging::Named;
    SCOPED_TRACE(named ? "named" : "unnamed");
    TempDir dir;
    const std::string dest = (dir / "file.bin").string();
    // Staging files (named or named for a replace) left in the folder.
    auto leftovers = [&] {
      std::vector<std::string> out;
      for (const auto& e : fs::directory_iterator(dir.path())) {
        if (e.path().filename().string().rfind(".tmp", 0) == 0) out.push_back(e.path().filename().string());
      }
      return out;
    };

    // A new destination: owner-only, published whole; an unnamed staging
    // file shows nothing in the folder meanwhile.
    {
      auto s = StagedDownload::create(dest, false, kind);
      if (named) {
        EXPECT_EQ(fs::path(s.staging_path()).filename().string().rfind(".tmp", 0), 0u);
        EXPECT_EQ(fs::path(s.staging_path()).filename().string().size(), 10u);
      } else {
        EXPECT_EQ(s.staging_path(), "");
        EXPECT_EQ(count_entries(dir.path()), 0u);
      }
      write_staged(s, "0123456789");
      s.publish(10);
    }
    EXPECT_EQ(read_file(dest), "0123456789");
    struct stat st {};
    ::stat(dest.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(count_entries(dir.path()), 1u);

    // Existing and replacing not allowed: refused before any staging file.
    EXPECT_EQ(error_of([&] { StagedDownload::create(dest, false, kind); }), "Destination already exists: " + dest);
    EXPECT_EQ(count_entries(dir.path()), 1u);

    // Replacing keeps the old file's permission bits and leaves no name behind.
    ::chmod(dest.c_str(), 0640);
    {
      auto s = StagedDownload::create(dest, true, kind);
      write_staged(s, "new");
      s.publish(std::nullopt);
    }
    EXPECT_EQ(read_file(dest), "new");
    ::stat(dest.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(count_entries(dir.path()), 1u);

    // Short data, changed or deleted destinations, and a file that appeared
    // (a regular file or a dangling link): every failure leaves the
    // destination as it was and no staging file.
    struct Case {
      const char* label;
      bool existing;
      std::function<void()> meanwhile;
      std::optional<uint64_t> expected;
      std::string error;
    };
    const std::string fresh = (dir / "fresh.bin").string();
    const std::string dangling = (dir / "dangling.bin").string();
    std::vector<Case> cases = {
        {"short", true, [] {}, 100, "Incomplete download: received 90 bytes, expected 100"},
        {"touched", true,
         [&] {
           struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
           ::utimensat(AT_FDCWD, dest.c_str(), times, 0);
         },
         std::nullopt, "Download destination changed during transfer"},
        {"deleted", true, [&] { fs::remove(dest); }, std::nullopt, "Download destination changed"},
        {"appeared", false, [&] { write_file(fresh, "theirs"); }, std::nullopt,
         "Publish download: File exists (os error 17)"},
        {"dangling link appeared", false, [&] { fs::create_symlink(dir / "nowhere", dangling); }, std::nullopt,
         "Publish download: File exists (os error 17)"},
    };
    for (auto& c : cases) {
      if (c.existing) write_file(dest, "old");
      const std::string label = c.label;
      const std::string target = c.existing ? dest : label == "appeared" ? fresh : dangling;
      auto s = StagedDownload::create(target, true, kind);
      write_staged(s, std::string(90, 'x'));
      c.meanwhile();
      EXPECT_EQ(error_of([&] { s.publish(c.expected); }), c.error) << c.label;
      EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.label;
      if (label == "appeared") EXPECT_EQ(read_file(fresh), "theirs");
      if (label == "dangling link appeared") EXPECT_TRUE(fs::is_symlink(dangling));
      if (label == "short") EXPECT_EQ(read_file(dest), "old");
    }

    // Links and folders are never download destinations.
    fs::create_symlink(dest, dir / "link");
    fs::create_directory(dir / "folder");
    for (const char* name : {"link", "folder"}) {
      EXPECT_EQ(error_of([&] { StagedDownload::create((dir / name).string(), true, kind); }),
                "Expected a regular destination file: " + (dir / name).string());
    }

    // Dropping without publishing removes the staging file.
    {
      auto s = StagedDownload::create((dir / "dropped").string(), true, kind);
      write_staged(s, "partial");
      EXPECT_EQ(leftovers().size(), named ? 1u : 0u);
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / "dropped"));

    // A bare name stages in the current folder.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    {
      auto s = StagedDownload::create("bare.bin", false, kind);
      if (named) EXPECT_EQ(fs::path(s.staging_path()).parent_path().string(), ".");
      write_staged(s, "bare");
      s.publish(4);
    }
    fs::current_path(cwd);
    EXPECT_EQ(read_file((dir / "bare.bin").string()), "bare");
  }
}

TEST(StagedDownloads, PrepareDirectory) {
  TempDir dir;
  const std::string d = (dir / "d").string();
  prepare_directory(d, false);
  EXPECT_NO_THROW(prepare_directory(d, true));
  EXPECT_EQ(error_of([&] { prepare_directory(d, false); }), "Create download directory " + d + ": File exists (os error 17)");
  fs::create_directory_symlink(d, dir / "l");
  EXPECT_EQ(error_of([&] { prepare_directory((dir / "l").string(), true); }),
            "Create download directory " + (dir / "l").string() + ": File exists (os error 17)");
  EXPECT_EQ(error_of([&] { prepare_directory((dir / "x" / "y").string(), true); }),
            "Create download directory " + (dir / "x" / "y").string() + ": No such file or directory (os error 2)");
}

// Whether a new file made from a local file is private from its first byte:
// only a private source (no read for group or others), only where another
// account may put files in the folder (write bits, sticky or not; an ACL;
// another ordinary account's folder), where the server shows nothing, or
// where the protocol found the way shared; never where the transfer chose
// to share such files. Root's and the login's own folders stay as the
// server makes new files.
TEST(PrivateNewFiles, OnlyAPrivateSourceWhereOthersMayReachTheFolderIsMadePrivate) {
  using Owner = FolderOwner;
  const SharedFolder above{"/up", false};
  struct Case {
    const char* label;
    uint32_t source;
    std::optional<FolderEntry> own;
    std::optional<SharedFolder> way;
    bool share;
    // The folder named, and whether it shows nothing; none: the server's default.
    std::optional<SharedFolder> want;
  } cases[] = {
      {"own folder 0755", 0600, FolderEntry{0755, Owner::Login}, {}, false, {}},
      {"root's folder 0755", 0600, FolderEntry{0755, Owner::Root}, {}, false, {}},
      {"unknown owner 0755", 0600, FolderEntry{0755, Owner::Unknown}, {}, false, {}},
      {"sticky 1777 of root (a /tmp)", 0600, FolderEntry{01777, Owner::Root}, {}, false, SharedFolder{"/d", false}},
      {"sticky 1777 of another", 0600, FolderEntry{01777, Owner::Other}, {}, false, SharedFolder{"/d", false}},
      {"group-shared 2775 of the login", 0600, FolderEntry{02775, Owner::Login}, {}, false, SharedFolder{"/d", false}},
      {"another account's 0755", 0600, FolderEntry{0755, Owner::Other}, {}, false, SharedFolder{"/d", false}},
      {"an access-control list", 0600, FolderEntry{0755, Owner::Login, true}, {}, false, SharedFolder{"/d", false}},
      {"no entry shown", 0600, std::nullopt, {}, false, SharedFolder{"/d", true}},
      {"a shared way above", 0600, FolderEntry{0755, Owner::Login}, above, false, above},
      {"readable by the group", 0640, FolderEntry{01777, Owner::Root}, {}, false, {}},
      {"readable by others", 0604, FolderEntry{01777, Owner::Root}, {}, false, {}},
      {"writable but not readable by others", 0622, FolderEntry{01777, Owner::Root}, {}, false,
       SharedFolder{"/d", false}},
      {"shared by the transfer's choice", 0600, FolderEntry{01777, Owner::Root}, above, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto got = private_new_file(c.source, c.share, "/d", c.own, c.way);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->folder, c.want->folder);
      EXPECT_EQ(got->unseen, c.want->unseen);
    }
  }
}

// A refusal says what was refused, that nothing was written, and what the
// person can do, without server commands; a short write's numbers are
// grouped.
TEST(PrivateNewFiles, RefusalsAndShortWritesSayWhatHappened) {
  const Refused r = private_new_file_refusal("/drop/new.env", {"/drop", false},
                                             "this server has no way to make a new file private from its first byte");
  EXPECT_EQ(r.kind(), RefusalKind::PrivateNewFile);
  EXPECT_EQ(r.path(), "/drop/new.env");
  for (const char* said : {"Refused /drop/new.env: nothing was written to the server.",
                           "other accounts may write the folder /drop", "readable by its group",
                           "let the folder's members read it", "a folder only this login may read"}) {
    EXPECT_NE(r.text().find(said), std::string::npos) << said << " in " << r.text();
  }
  for (const char* server_word : {"SITE", "UMASK", "CHMOD", "STOR"}) {
    EXPECT_EQ(r.text().find(server_word), std::string::npos) << server_word;
  }
  const Refused framed = shared_folder_refusal("/s/a.env", {"/s", true}, "/s/a.env is a link").framed("FTP upload failed");
  EXPECT_EQ(framed.kind(), RefusalKind::PrivateFile);
  EXPECT_EQ(framed.text().rfind("FTP upload failed: Refused /s/a.env: nothing was written to the server. The server "
                                "does not show who may write the folder /s,",
                                0),
            0u)
      << framed.text();
  EXPECT_EQ(short_write_text(65536, 300000), "the server kept 65,536 of 300,000 bytes");
  EXPECT_EQ(short_write_text(0, 999), "the server kept 0 of 999 bytes");
  EXPECT_EQ(short_write_text(1000, 1234567), "the server kept 1,000 of 1,234,567 bytes");
}
