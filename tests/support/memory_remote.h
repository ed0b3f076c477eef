#pragma once
// A remote side held in memory, for fast runs of the transfer core: files and
// folders by absolute path, with the capabilities a test chooses. Downloads go
// through a real StagedDownload, so the local side behaves as with a server.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "services/transfer/remote_files.h"

namespace quarn::test {

class MemoryRemote : public services::transfer::RemoteFiles {
 public:
  struct Entry {
    bool folder = false;
    std::string content;
    int64_t mtime = 0;
  };

  explicit MemoryRemote(services::transfer::RemoteCapabilities caps) : caps_(caps) {}

  // Seeds a file (its missing parent folders too) or a folder.
  void put_file(const std::string& path, const std::string& content, int64_t mtime);
  void put_folder(const std::string& path);
  // The entry at a path ("/" is always a folder), or none.
  std::optional<Entry> at(const std::string& path) const;

  services::transfer::RemoteCapabilities capabilities() const override { return caps_; }
  bool exists(const std::string& path) override;
  std::optional<int64_t> mtime(const std::string& path) override;
  void mkdir_p(const std::string& path) override;
  std::vector<models::FileItem> list_for_walk(const std::string& folder) override;
  bool upload(const std::string& local_path, const std::string& remote_path,
              const services::transfer::ByteProgress& progress, services::transfer::CancelRef cancel,
              bool allow_replace, std::shared_ptr<const services::HeldFolder> source_folder = {}) override;
  void download(const std::string& remote_path, const std::string& local_path,
                const services::transfer::ByteProgress& progress, services::transfer::CancelRef cancel,
                bool allow_replace, std::shared_ptr<const services::HeldFolder> folder = {}) override;
  void rename(const std::string& from, const std::string& to) override;
  // Folder transfers' queues hold `files` files back and then run them
  // newest first (a queue with several files in flight, completing out of
  // order); 0 (the default) runs each at once.
  void hold_back(size_t files) { hold_back_ = files; }
  std::unique_ptr<services::transfer::FileQueue> upload_queue(services::transfer::CancelRef cancel,
                                                              bool allow_replace) override;
  std::unique_ptr<services::transfer::FileQueue> download_queue(services::transfer::CancelRef cancel,
                                                                bool allow_replace) override;

 private:
  services::transfer::RemoteCapabilities caps_;
  std::map<std::string, Entry> entries_;  // normalised paths; "/" is implied
  size_t hold_back_ = 0;
};

}  // namespace quarn::test
