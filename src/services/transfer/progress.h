#pragma once
// Progress of transfers: the variable part of one `transfer-progress` event,
// the two percent rules, and the emission (recorded in the TransferRegistry
// first, then sent to the interface).
#include <cstdint>
#include <optional>
#include <string>

#include "lib/app.h"
#include "models/transfer.h"

namespace quarn::services::transfer {

struct CurrentFile {
  std::string name;
  uint64_t bytes = 0;
  uint64_t size = 0;
};

struct ProgressSnapshot {
  std::string file_name;
  uint64_t bytes_transferred = 0;
  uint64_t total_bytes = 0;
  std::optional<std::string> current_file_name;
  std::optional<uint64_t> current_file_bytes;
  std::optional<uint64_t> current_file_size;
  std::optional<uint64_t> completed_files;
  std::optional<uint64_t> total_files;

  // One file: completed files is 1 once transferred >= total > 0; total 1.
  static ProgressSnapshot single_file(const std::string& name, uint64_t transferred, uint64_t total);
  // A folder transfer; without a current file its three fields are null.
  static ProgressSnapshot directory(const std::string& label, uint64_t bytes, uint64_t total,
                                    const std::optional<CurrentFile>& current, uint64_t completed, uint64_t files);
};

// done / total * 100 cut toward zero, at most 255; 0 when total is 0.
uint8_t truncated_percent(uint64_t done, uint64_t total);
// done / total * 100 rounded half away from zero, held within 0..100; 0 when
// total is 0.
uint8_t rounded_percent(uint64_t done, uint64_t total);

// The object store's rule (one rule for single files and folders): done /
// total * 100 cut toward zero and held within 0..100; 100 when total is 0.
uint8_t bounded_percent(uint64_t done, uint64_t total);

// Records the progress in the TransferRegistry, then emits it; a failure to
// emit is ignored.
void emit_progress(App& app, const std::string& transfer_id, uint8_t percent, models::TransferStatus status,
                   const ProgressSnapshot& snapshot);

// The thinning of single-file upload events: an event when the percent rose
// by at least 2 (8-bit arithmetic), at 0 bytes, and at 100.
class UploadThinning {
 public:
  bool should_send(uint64_t bytes, uint8_t percent) {
    if (percent >= static_cast<uint8_t>(last_ + 2) || bytes == 0 || percent == 100) {
      last_ = percent;
      return true;
    }
    return false;
  }

 private:
  uint8_t last_ = 0;
};

}  // namespace quarn::services::transfer
