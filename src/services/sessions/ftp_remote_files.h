#pragma once
// The FTP session as the shared transfer core sees it.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/ftp_client.h"
#include "services/transfer/remote_files.h"

namespace quarn::services::sessions {

// Folder walks use the strict MLSD listing; an upload goes to a staging file
// renamed onto its destination, and without the replace allowance refuses an
// existing file (checked right before the rename). While the adapter lives, every
// wait of the session looks at `cancel`, so a cancel also ends a listing or
// a folder check that waits on a silent server.
//
// One adapter serves one command: whether a destination exists and how old
// it is are read from one listing of its folder (ListedFolders), and each
// folder is made or confirmed once; before a file is replaced its time is
// read again with MDTM. A folder listed for a walk is listed once: a
// download's totals pass and its transfer read the same listing. A name
// beginning with a dot that a folder's listing lacks is taken as absent only
// where that listing shows such names (FtpSession::lists_hidden_names);
// otherwise the path itself is asked, and where the server cannot tell,
// exists() throws transfer::ExistenceUnknown. A folder whose listing was read
// out of LIST lines, where a line the parser misjudges would hide its name,
// has a name it lacks looked for in its name list (NLST, read once per
// folder), and where the two disagree, the path itself is asked.
class FtpRemoteFiles : public services::transfer::RemoteFiles {
 public:
  explicit FtpRemoteFiles(services::FtpSession& session, services::transfer::CancelRef cancel = nullptr)
      : s_(session), before_(session.cancel()) {
    if (cancel) s_.set_cancel(cancel);
  }
  ~FtpRemoteFiles() override {
    s_.set_cancel(before_);
    s_.set_share_private(false);
  }
  FtpRemoteFiles(const FtpRemoteFiles&) = delete;
  FtpRemoteFiles& operator=(const FtpRemoteFiles&) = delete;
  services::transfer::RemoteCapabilities capabilities() const override;
  // Until the adapter goes (see FtpSession::set_share_private).
  void share_private_files(bool share) override { s_.set_share_private(share); }
  bool exists(const std::string& path) override;
  std::optional<int64_t> mtime(const std::string& path) override;
  std::optional<int64_t> latest_mtime(const std::string& path) override;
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
  std::vector<models::FileItem> list(const std::string& folder) override;
  std::optional<models::FileItem> entry(const std::string& path) override;
  std::optional<models::FileItem> unlisted_entry(const std::string& path) override;
  void remove_file(const std::string& path) override;
  void remove_dir(const std::string& path) override;
  // Several files in flight on extra connections (services::FtpBatch).
  std::unique_ptr<services::transfer::FileQueue> upload_queue(services::transfer::CancelRef cancel,
                                                              bool allow_replace) override;
  std::unique_ptr<services::transfer::FileQueue> download_queue(services::transfer::CancelRef cancel,
                                                                bool allow_replace) override;

 private:
  services::FtpSession& s_;
  services::transfer::CancelRef before_;
  std::map<std::string, std::vector<models::FileItem>> walks_;
  // Folders whose listing (in known_) may leave out names beginning with a dot.
  std::set<std::string> partial_;
  // Folders whose listing (in known_) was read out of LIST lines: the names
  // it read, and the folder's name list once it was asked for (nothing
  // inside where the server refused it).
  struct ParsedFolder {
    std::vector<std::string> listed;
    std::optional<std::optional<std::set<std::string>>> names;
  };
  std::map<std::string, ParsedFolder> parsed_;
  services::transfer::ListedFolders known_{
      [this](const std::string& folder) {
        auto listing = s_.list_for_checks(folder);
        if (!s_.lists_hidden_names()) partial_.insert(folder);
        if (const auto& names = s_.parsed_names()) {
          parsed_[folder] = ParsedFolder{*names, std::nullopt};
        } else {
          parsed_.erase(folder);
        }
        return listing;
      },
      [](const Error& e) { return dynamic_cast<const net::ftp::Interrupted*>(&e) != nullptr; }};
};

}  // namespace quarn::services::sessions
