/*
 * Builds the hidden staging path that an upload writes to before the rename. The staging file sits
 * in the destination's folder and carries a random prefix, and its name component is kept within
 * 255 bytes.
 */
#include "services/transfer/staged_upload.h"

#include "util/random.h"

namespace quarn::services::transfer {

namespace {

constexpr size_t kMaxNameBytes = 255;
constexpr size_t kRandomBytes = 8;  // 16 hex digits

}  // namespace

std::string upload_staging_path(const std::string& remote_path) {
  const size_t slash = remote_path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : remote_path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? remote_path : remote_path.substr(slash + 1);
  std::string prefix = std::string(kUploadStagingPrefix) + random_hex(kRandomBytes) + "-";
  // Example: 16 hex digits plus the 14-byte ".quarn-upload-" and a dash give a 31-byte prefix,
  // which leaves 224 bytes for the name.
  const size_t room = kMaxNameBytes - prefix.size();
  if (name.size() > room) {
    size_t cut = room;
    // Never end inside a UTF-8 sequence: back off over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return folder + prefix + name;
}

}  // namespace quarn::services::transfer
