#pragma once
// One table of conflict cases run over every protocol's RemoteFiles adapter:
// policy (none, "overwrite", "overwrite-older", "skip", "rename", "ask", an
// unknown text) x destination (absent, older, newer) x file or folder x
// upload or download, each case checked for its answer, the destination left
// behind, the transfer-progress events and the absence of staging files.
// The expected outcome follows from the policy rules and the adapter's
// declared capabilities.
//
// Adding a protocol: write a ConformancePeer for it (DiskPeer serves any
// server whose files lie in a local folder), then, in the test program that
// has the tests (QUARN_TRANSFER_CONFORMANCE_TESTS() once per program):
//   INSTANTIATE_TEST_SUITE_P(Name, TransferConformance,
//                            ::testing::Values(PeerFactory{"name", make_peer}), peer_name);
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/transfer/remote_files.h"

namespace quarn::test {

// One protocol's remote side for the table.
class ConformancePeer {
 public:
  virtual ~ConformancePeer() = default;
  // The adapter under test.
  virtual services::transfer::RemoteFiles& remote() = 0;
  // Starts the next command: an adapter serves one command and may keep what
  // it learned during it (listings), so a peer whose adapter does makes a
  // new one here.
  virtual void begin_command() {}
  // A new, empty remote folder for one case (an absolute remote path).
  virtual std::string fresh_folder() = 0;
  // Seeds and reads the remote side without the adapter under test.
  virtual void put_file(const std::string& path, const std::string& content, int64_t mtime) = 0;
  virtual void put_folder(const std::string& path) = 0;
  // The content of the remote file at a path; none when there is no file.
  virtual std::optional<std::string> file(const std::string& path) = 0;
  // The names in a remote folder, sorted; by default as the adapter lists
  // them.
  virtual std::vector<std::string> names(const std::string& folder);
  // Where a remote path lies on this machine's disk, for a peer whose
  // server keeps files there (modes, groups and links are looked at there).
  virtual std::optional<std::filesystem::path> on_disk(const std::string&) { return std::nullopt; }
  // Groups whose files a replaced file must keep: one the server's account
  // may give its files, and one it may not. None where the protocol keeps
  // no group, or where the tests cannot make them; `no_groups` says why.
  virtual std::optional<std::pair<gid_t, gid_t>> groups() { return std::nullopt; }
  virtual std::string no_groups() { return "the peer names no groups"; }
  // Whether the protocol gives a staging file the old file's group (SFTP
  // does); without it only a file in the group a new file gets is staged.
  virtual bool staging_takes_groups() { return true; }
};

// A peer whose remote files lie in a local folder (FTP and SFTP servers on
// loopback, HTTP stand-ins): `files` on disk is the remote folder `base`.
// Entries it makes are given to `owner` when set (a server that runs as
// another user must be able to replace them).
class DiskPeer : public ConformancePeer {
 public:
  DiskPeer(std::filesystem::path files, std::string base, std::optional<std::pair<uid_t, gid_t>> owner = {});
  std::string fresh_folder() override;
  void put_file(const std::string& path, const std::string& content, int64_t mtime) override;
  void put_folder(const std::string& path) override;
  std::optional<std::string> file(const std::string& path) override;
  std::vector<std::string> names(const std::string& folder) override;
  std::optional<std::filesystem::path> on_disk(const std::string& path) override { return disk(path); }

 private:
  std::filesystem::path disk(const std::string& remote_path) const;
  void own(const std::filesystem::path& p) const;
  std::filesystem::path files_;
  std::string base_;
  std::optional<std::pair<uid_t, gid_t>> owner_;
  int cases_ = 0;
};

struct PeerFactory {
  std::string name;
  std::function<std::unique_ptr<ConformancePeer>()> make;
};
inline std::string peer_name(const ::testing::TestParamInfo<PeerFactory>& info) { return info.param.name; }

enum class Item { File, Folder };
enum class Direction { Upload, Download };

// Runs every policy and destination state of one item kind and direction.
void run_conformance(ConformancePeer& peer, Item item, Direction direction);
// Uploads that succeed, are cancelled or fail half-way, over an existing
// file and onto a free name: the destination holds the old or the new
// content and nothing in between, and no staging file stays in its folder.
void run_staged_uploads(ConformancePeer& peer);
// Uploads over files of several modes (and groups, where the peer names
// them) and over a link to a file: the replaced file keeps its mode, group
// and owner, a link stays a link to the new content, and no staging file
// stays behind. As root another account watches the folder while a file it
// may not read is replaced: it can open no staging file. A write into the
// file that fails half-way says the file was partly overwritten.
void run_replace_keeps(ConformancePeer& peer);
// A cancel as each phase before the bytes begins (the existence check of an
// upload, the time look-up of a download, the walk of a folder download, the
// folder creation of a folder upload): "Transfer cancelled", one "cancelled"
// event last, nothing published.
void run_cancel_phases(ConformancePeer& peer);
// The removal of a verified move's source: every entry checked, a changed
// file and all not yet removed kept, a cancel keeping everything, and files
// another client rewrites after they were read back kept too.
void run_moved_source_removal(ConformancePeer& peer);
// A folder upload that does not follow links, whose local subfolder is
// swapped for a link to a folder outside the chosen one once the walk is
// done: its files fail ("Source changed during transfer: {path}") and
// nothing from outside is sent.
void run_swapped_source(ConformancePeer& peer);

// Folder downloads whose local side gives way under them: a folder swapped
// for a link half-way, and a local disk that refuses the data (full, or a
// folder without write permission where a small file system cannot be
// mounted). The transfer fails naming the file and the cause, nothing lands
// outside the chosen folder, and the last event is "error" with the count of
// files the disk holds.
void run_local_failures(ConformancePeer& peer);

class TransferConformance : public ::testing::TestWithParam<PeerFactory> {
 protected:
  void SetUp() override { peer_ = GetParam().make(); }
  std::unique_ptr<ConformancePeer> peer_;
};

}  // namespace quarn::test

// The tests of the table; expand once in each test program that
// instantiates TransferConformance.
#define QUARN_TRANSFER_CONFORMANCE_TESTS()                                                                     \
  TEST_P(TransferConformance, FileUploads) { run_conformance(*peer_, Item::File, Direction::Upload); }       \
  TEST_P(TransferConformance, FileDownloads) { run_conformance(*peer_, Item::File, Direction::Download); }   \
  TEST_P(TransferConformance, FolderUploads) { run_conformance(*peer_, Item::Folder, Direction::Upload); }   \
  TEST_P(TransferConformance, FolderDownloads) { run_conformance(*peer_, Item::Folder, Direction::Download); } \
  TEST_P(TransferConformance, StagedUploads) { run_staged_uploads(*peer_); }                                 \
  TEST_P(TransferConformance, ReplacingKeepsModeGroupAndLinks) { run_replace_keeps(*peer_); }                \
  TEST_P(TransferConformance, CancelInEachPhase) { run_cancel_phases(*peer_); }                             \
  TEST_P(TransferConformance, LocalFailuresInFolderDownloads) { run_local_failures(*peer_); }               \
  TEST_P(TransferConformance, SwappedSourceFolder) { run_swapped_source(*peer_); }
