#pragma once
// The remote side of a transfer, as the protocol-neutral transfer code sees
// it. Each protocol (FTP, SFTP, ...) adapts its session to this interface;
// every method throws quarn::Error with the protocol's own error text.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/file_item.h"

namespace quarn::services::transfer {

// Called with (bytes of the current file moved so far, that file's size): once
// with 0 before the first byte, then after every chunk.
using ByteProgress = std::function<void(uint64_t, uint64_t)>;
// The transfer's cancel flag (may be null: not cancellable).
using CancelRef = const std::atomic<bool>*;

class RemoteFiles {
 public:
  virtual ~RemoteFiles() = default;
  virtual bool exists(const std::string& path) = 0;
  // Whole seconds since 1970, or nothing when unknown. Never throws.
  virtual std::optional<int64_t> mtime(const std::string& path) = 0;
  // Creates every missing component; "" and "/" create nothing.
  virtual void mkdir_p(const std::string& path) = 0;
  // The listing a recursive download or its totals walk (FTP: the strict
  // MLSD listing).
  virtual std::vector<models::FileItem> list_for_walk(const std::string& folder) = 0;
  // A cancelled transfer fails with a text that contains "Transfer cancelled".
  virtual void upload(const std::string& local_path, const std::string& remote_path, const ByteProgress& progress,
                      CancelRef cancel, bool allow_replace) = 0;
  // Writes through a StagedDownload; `allow_replace` false refuses an
  // existing local file.
  virtual void download(const std::string& remote_path, const std::string& local_path, const ByteProgress& progress,
                        CancelRef cancel, bool allow_replace) = 0;
};

}  // namespace quarn::services::transfer
