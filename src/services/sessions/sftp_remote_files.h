#pragma once
// The SFTP session as the shared transfer core sees it.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/sftp_client.h"
#include "services/transfer/remote_files.h"

namespace quarn::net::sftp {
struct NameEntry;
}

namespace quarn::services::sessions {

// One command's view of the session. It holds one SFTP channel for the
// whole command (SftpSession::Hold), and remembers what the command learnt
// of the remote side, so that a folder transfer asks the server once per
// folder instead of once per file:
// - folders known to be real folders (made by the command, or checked from
//   the top by mkdir_p), so that a subfolder is one MKDIR, and the MKDIRs
//   of a run of subfolders go out together (before the next request of any
//   other kind, or the folder transfer's queue);
// - the entries of folders: listed once a second name in them is asked
//   about (a single file's check stays one LSTAT), or known empty when the
//   command made them, with every name the command wrote since;
// - the listings of a walk: once it goes below its first folder, the rest
//   of the tree is read at once (many folders in flight); the totals pass
//   and the transfer pass of a download share them.
// exists() and mtime() answer from what is known and ask the server
// otherwise; the rename before an upload replaces a file still looks at the
// destination itself (see SftpSession::upload_with_progress_cancel).
// An upload without the replace allowance creates the remote file
// exclusively, so it never replaces an existing one. Folder transfers keep
// several files in flight (services/sftp_batch.h).
class SftpRemoteFiles : public services::transfer::RemoteFiles {
 public:
  // `cancel` (the transfer's flag, may be null) also stops the session's
  // listings, existence checks, time look-ups and folder creation.
  explicit SftpRemoteFiles(services::SftpSession& session, services::transfer::CancelRef cancel = nullptr);
  // Folders still put off are made now, as far as the server lets.
  ~SftpRemoteFiles() override;
  SftpRemoteFiles(const SftpRemoteFiles&) = delete;
  SftpRemoteFiles& operator=(const SftpRemoteFiles&) = delete;
  services::transfer::RemoteCapabilities capabilities() const override;
  // Until the adapter goes (see SftpSession::set_share_private).
  void share_private_files(bool share) override;
  bool exists(const std::string& path) override;
  std::optional<int64_t> mtime(const std::string& path) override;
  void mkdir_p(const std::string& path) override;
  void mkdir_below(const std::string& existing, const std::string& path) override;
  std::vector<models::FileItem> list_for_walk(const std::string& folder) override;
  std::vector<models::FileItem> list_folder(const std::string& folder) override;
  bool upload(const std::string& local, const std::string& remote, const services::transfer::ByteProgress& progress,
              services::transfer::CancelRef cancel, bool allow_replace,
              std::shared_ptr<const services::HeldFolder> source_folder = {}) override;
  void download(const std::string& remote, const std::string& local, const services::transfer::ByteProgress& progress,
                services::transfer::CancelRef cancel, bool allow_replace,
                std::shared_ptr<const services::HeldFolder> folder = {}) override;
  void rename(const std::string& from, const std::string& to) override;
  bool set_mtime(const std::string& path, int64_t seconds) override;
  std::unique_ptr<services::transfer::FileQueue> upload_queue(services::transfer::CancelRef cancel,
                                                              bool allow_replace) override;
  std::unique_ptr<services::transfer::FileQueue> download_queue(services::transfer::CancelRef cancel,
                                                                bool allow_replace) override;

  // The command wrote `path` (or is writing it): it exists from now on.
  void note_written(const std::string& path);
  std::optional<models::FileItem> entry(const std::string& path) override;
  void remove_file(const std::string& path) override;
  void remove_dir(const std::string& path) override;

 private:
  struct Entry {
    bool folder = false;
    bool link = false;
    std::optional<int64_t> mtime;  // none: written by this command
  };
  struct Folder {
    bool complete = false;    // `entries` holds every entry
    bool unlistable = false;  // its listing failed: ask name by name
    int lookups = 0;
    std::map<std::string, Entry> entries;
  };
  // The folder's entries when known, listing it when asked about often.
  Folder* known_folder(const std::string& folder, bool list_now);
  void note_folder(const std::string& path, bool made_now);
  // Makes the folders that mkdir_p put off, all in one exchange.
  void flush_folders();
  // Takes a listing's entries into what is known of the folder.
  static void learn(Folder& folder, const std::vector<net::sftp::NameEntry>& entries);

  services::SftpSession& s_;
  services::SftpSession::Hold hold_;
  std::map<std::string, Folder> folders_;
  std::set<std::string> real_folders_;
  std::vector<std::string> deferred_;
  std::map<std::string, std::vector<models::FileItem>> walks_;
  // Listings read ahead for a walk, the first folder a walk listed, and the
  // folders whose trees were read.
  std::map<std::string, std::vector<net::sftp::NameEntry>> prefetched_;
  std::string walk_root_;
  std::set<std::string> tree_read_;
};

}  // namespace quarn::services::sessions
