#include "models/transfer.h"

#include "util/error.h"
#include "util/json.h"

namespace quarn::models {

namespace {

constexpr const char* kOptionFields[8] = {"mode",          "overwrite",      "resume",        "preserveTimestamps",
                                          "preservePermissions", "followSymlinks", "createDirs", "verifyAfterTransfer"};

void assign_field(TransferOptions& o, int index, const Json& v) {
  switch (index) {
    case 0: o.mode = read_string(v); break;
    case 1: o.overwrite = read_string(v); break;
    case 2: o.resume = read_bool(v); break;
    case 3: o.preserve_timestamps = read_bool(v); break;
    case 4: o.preserve_permissions = read_bool(v); break;
    case 5: o.follow_symlinks = read_bool(v); break;
    case 6: o.create_dirs = read_bool(v); break;
    case 7: o.verify_after_transfer = read_bool(v); break;
  }
}

}  // namespace

TransferOptions read_transfer_options(const Json& value) {
  TransferOptions o;
  if (value.is_object()) {
    bool seen[8] = {};
    for (auto it = value.begin(); it != value.end(); ++it) {
      int index = -1;
      for (int i = 0; i < 8; ++i) {
        if (it.key() == kOptionFields[i]) index = i;
      }
      if (index < 0) continue;
      if (seen[index]) throw Error(std::string("duplicate field `") + kOptionFields[index] + "`");
      seen[index] = true;
      assign_field(o, index, it.value());
    }
    for (int i = 0; i < 8; ++i) {
      if (!seen[i]) throw Error(std::string("missing field `") + kOptionFields[i] + "`");
    }
    if (const auto share = value.find("sharePrivateFiles"); share != value.end() && !share->is_null()) {
      o.share_private = read_bool(*share);
    }
    return o;
  }
  if (value.is_array()) {
    if (value.size() != 8) {
      throw Error("invalid length " + std::to_string(value.size()) + ", expected struct TransferOptions with 8 elements");
    }
    for (int i = 0; i < 8; ++i) assign_field(o, i, value[static_cast<size_t>(i)]);
    return o;
  }
  throw Error(invalid_type_text(value, "struct TransferOptions"));
}

Json to_json(const TransferOptions& o) {
  Json j = Json::object();
  j["mode"] = o.mode;
  j["overwrite"] = o.overwrite;
  j["resume"] = o.resume;
  j["preserveTimestamps"] = o.preserve_timestamps;
  j["preservePermissions"] = o.preserve_permissions;
  j["followSymlinks"] = o.follow_symlinks;
  j["createDirs"] = o.create_dirs;
  j["verifyAfterTransfer"] = o.verify_after_transfer;
  if (o.share_private) j["sharePrivateFiles"] = true;
  return j;
}

ConflictPolicy conflict_policy(std::string_view overwrite) {
  if (overwrite == "overwrite") return ConflictPolicy::Overwrite;
  if (overwrite == "overwrite-older") return ConflictPolicy::OverwriteOlder;
  if (overwrite == "skip") return ConflictPolicy::Skip;
  if (overwrite == "rename") return ConflictPolicy::Rename;
  if (overwrite == "ask") return ConflictPolicy::Ask;
  return ConflictPolicy::Other;
}

bool may_replace(const std::optional<TransferOptions>& options) {
  if (!options) return true;
  ConflictPolicy p = options->policy();
  return p == ConflictPolicy::Overwrite || p == ConflictPolicy::OverwriteOlder;
}

const char* status_text(TransferStatus s) {
  switch (s) {
    case TransferStatus::Pending: return "pending";
    case TransferStatus::Transferring: return "transferring";
    case TransferStatus::Done: return "done";
    case TransferStatus::Skipped: return "skipped";
    case TransferStatus::Error: return "error";
    case TransferStatus::Cancelled: return "cancelled";
  }
  return "pending";
}

Json to_json(const TransferProgress& p) {
  Json j = Json::object();
  j["transferId"] = p.transfer_id;
  j["fileName"] = p.file_name;
  j["progress"] = p.progress;
  j["status"] = status_text(p.status);
  j["bytesTransferred"] = p.bytes_transferred;
  j["totalBytes"] = p.total_bytes;
  j["currentFileName"] = json_or_null(p.current_file_name);
  j["currentFileBytesTransferred"] = json_or_null(p.current_file_bytes_transferred);
  j["currentFileTotalBytes"] = json_or_null(p.current_file_total_bytes);
  j["completedFiles"] = json_or_null(p.completed_files);
  j["totalFiles"] = json_or_null(p.total_files);
  if (p.in_place) j["inPlace"] = true;
  if (p.refused) {
    j["refused"] = Json{{"path", p.refused->path},
                        {"folder", p.refused->folder},
                        {"unseen", p.refused->unseen},
                        {"reason", p.refused->reason}};
  }
  if (p.refused_files) j["refusedFiles"] = *p.refused_files;
  if (p.time_not_kept) j["timeNotKept"] = true;
  if (p.existence_unknown) j["existenceUnknown"] = true;
  if (p.partly_overwritten) j["partlyOverwritten"] = *p.partly_overwritten;
  return j;
}

// --- Cancellation -----------------------------------------------------------

TransferCancellation::~TransferCancellation() {
  if (state_) state_->remove(id_);
}

TransferCancellation CancellationState::track(const std::string& id) {
  auto flag = std::make_shared<std::atomic<bool>>(closing_.load());
  if (auto guard = flags_.try_lock_clean()) (**guard)[id] = flag;
  // A transfer that registered while cancel_all ran is cancelled as well.
  if (closing_.load()) flag->store(true, std::memory_order_relaxed);
  return TransferCancellation(this, id, flag);
}

void CancellationState::cancel_all() {
  closing_.store(true);
  auto guard = flags_.try_lock_clean();
  if (!guard) return;
  for (auto& [id, flag] : **guard) flag->store(true, std::memory_order_relaxed);
}

bool CancellationState::cancel(const std::string& id) {
  auto guard = flags_.try_lock_clean();
  if (!guard) return false;
  auto it = (*guard)->find(id);
  if (it == (*guard)->end()) return false;
  it->second->store(true, std::memory_order_relaxed);
  return true;
}

void CancellationState::remove(const std::string& id) {
  if (auto guard = flags_.try_lock_clean()) (*guard)->erase(id);
}

// --- Registry ---------------------------------------------------------------

void TransferRegistry::record(const TransferProgress& progress) {
  auto guard = inner_.try_lock_clean();
  if (!guard) return;
  auto& in = **guard;
  auto it = in.latest.find(progress.transfer_id);
  if (it == in.latest.end()) {
    in.order.push_back(progress.transfer_id);
    in.latest.emplace(progress.transfer_id, progress);
  } else {
    it->second = progress;
  }
  while (in.order.size() > kTransferRegistryCap) {
    in.latest.erase(in.order.front());
    in.order.pop_front();
  }
}

std::optional<TransferProgress> TransferRegistry::get(const std::string& id) {
  auto guard = inner_.try_lock_clean();
  if (!guard) return std::nullopt;
  auto it = (*guard)->latest.find(id);
  if (it == (*guard)->latest.end()) return std::nullopt;
  return it->second;
}

std::vector<TransferProgress> TransferRegistry::list() {
  std::vector<TransferProgress> out;
  auto guard = inner_.try_lock_clean();
  if (!guard) return out;
  auto& in = **guard;
  out.reserve(in.order.size());
  for (auto it = in.order.rbegin(); it != in.order.rend(); ++it) {
    auto found = in.latest.find(*it);
    if (found != in.latest.end()) out.push_back(found->second);
  }
  return out;
}

// --- Remote names -----------------------------------------------------------

void validate_remote_name(std::string_view name) {
  auto refuse = [&]() { throw Error("Invalid remote entry name: " + std::string(name)); };
  if (name.empty() || name == "." || name == "..") refuse();
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) refuse();
  for (size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) refuse();
    // U+0080-U+009F are encoded as C2 80 - C2 9F.
    if (c == 0xC2 && i + 1 < name.size()) {
      auto n = static_cast<unsigned char>(name[i + 1]);
      if (n >= 0x80 && n <= 0x9F) refuse();
    }
  }
}

}  // namespace quarn::models
