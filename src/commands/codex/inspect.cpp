#include "commands/codex/inspect.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "commands/bunny_storage/state.h"
#include "commands/codex/context.h"
#include "commands/codex/redact.h"
#include "commands/ftp/state.h"
#include "commands/sftp/state.h"
#include "lib/app.h"
#include "models/transfer.h"
#include "services/config_store.h"
#include "services/sftp_client.h"
#include "util/error.h"
#include "util/time_text.h"
#include "util/utf8.h"

namespace quarn::commands::codex {

namespace {

void ignore_progress(uint64_t, uint64_t) {}

std::optional<int64_t> parse_decimal(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  // Accumulated as a negative number, which reaches INT64_MIN.
  int64_t n = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    int d = s[i] - '0';
    if (n < (INT64_MIN + d) / 10) return std::nullopt;
    n = n * 10 - d;
  }
  if (negative) return n;
  if (n == INT64_MIN) return std::nullopt;
  return -n;
}

Json record_or_null(const std::optional<models::TransferProgress>& record) {
  return record ? models::to_json(*record) : Json(nullptr);
}

}  // namespace

services::BunnyStorageSession bunny_session(App& app, const std::string& hosting_id) {
  std::optional<services::BunnyStorageSession> found;
  {
    auto guard = app.state<bunny_storage::BunnyStorageState>().sessions.lock();
    auto it = guard->find(hosting_id);
    if (it != guard->end()) found = it->second;
  }
  if (!found) throw Error(kBunnyNotConnected);
  return std::move(*found);
}

std::vector<models::FileItem> list_local_metadata(const std::string& folder) {
  util::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) throw Error(wrap_error("Read local directory failed", last_os_error_text()));
  util::DirStream dir = util::dir_stream(std::move(fd));
  if (!dir) throw Error(wrap_error("Read local directory failed", last_os_error_text()));
  std::vector<models::FileItem> rows;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) throw Error(last_os_error_text());
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      throw Error(last_os_error_text());
    }
    models::FileItem row;
    row.name = utf8_lossy(name);
    row.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    row.modified = st.st_mtim.tv_sec >= 0 ? std::to_string(st.st_mtim.tv_sec) : models::kUnknownTime;
    row.is_directory = S_ISDIR(st.st_mode);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<models::FileItem> remote_listing(App& app, const std::string& hosting_id, const std::string& path,
                                             bool strict) {
  std::optional<models::HostingConfig> profile;
  for (auto& config : services::config_store::load_hostings()) {
    if (config.id == hosting_id) {
      profile = std::move(config);
      break;
    }
  }
  if (!profile) throw Error("Hosting profile not found");
  switch (profile->protocol) {
    case models::Protocol::Ftp:
    case models::Protocol::Ftps:
      return remote::with_connected_session<services::FtpSession>(
          app.state<ftp::FtpState>().sessions, hosting_id, kFtpNotConnected,
          [&](services::FtpSession& s) { return strict ? s.list_dir_strict(path) : s.list_dir(path); });
    case models::Protocol::Sftp:
      return remote::with_connected_session<services::SftpSession>(
          app.state<sftp::SftpState>().sessions, hosting_id, kSftpNotConnected,
          [&](services::SftpSession& s) { return s.list_dir(path); });
    case models::Protocol::BunnyStorage:
      return bunny_session(app, hosting_id).list_dir(path);
  }
  throw Error("Hosting profile not found");
}

void remote_download_file(App& app, const std::string& hosting_id, const std::string& remote_path,
                          const std::string& local_path) {
  std::filesystem::path parent = std::filesystem::path(local_path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) throw Error(wrap_error("Create local dir failed", os_error_text(ec.value())));
  }
  switch (load_hosting_protocol(hosting_id)) {
    case models::Protocol::Ftp:
    case models::Protocol::Ftps:
      remote::with_connected_session<services::FtpSession>(
          app.state<ftp::FtpState>().sessions, hosting_id, kFtpNotConnected,
          [&](services::FtpSession& s) { s.download_with_progress(remote_path, local_path, ignore_progress); });
      return;
    case models::Protocol::Sftp:
      remote::with_connected_session<services::SftpSession>(
          app.state<sftp::SftpState>().sessions, hosting_id, kSftpNotConnected,
          [&](services::SftpSession& s) { s.download_with_progress(remote_path, local_path, ignore_progress); });
      return;
    case models::Protocol::BunnyStorage:
      (void)bunny_session(app, hosting_id).download_with_policy(remote_path, local_path, true, nullptr,
                                                                ignore_progress);
      return;
  }
}

util::UniqueFd open_regular_file(const std::string& path) {
  // The type is looked at before opening, so that a device is never opened,
  // and again on the open descriptor, in case the path changed in between.
  // O_NONBLOCK keeps the open of a pipe from waiting for a writer.
  auto refuse = [](mode_t mode) {
    if (S_ISDIR(mode)) throw Error(os_error_text(EISDIR));
    if (!S_ISREG(mode)) throw Error("Not a regular file");
  };
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) throw Error(last_os_error_text());
  refuse(st.st_mode);
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) throw Error(last_os_error_text());
  if (::fstat(fd.get(), &st) != 0) throw Error(last_os_error_text());
  refuse(st.st_mode);
  return fd;
}

std::string read_text_preview(const std::string& path, uint64_t limit) {
  try {
    if (path.find('\0') != std::string::npos) throw Error(os_error_text(EINVAL));
    util::UniqueFd fd = open_regular_file(path);
    std::string bytes(static_cast<size_t>(std::min<uint64_t>(limit, kPreviewCap)), '\0');
    ssize_t n = util::read_all(fd.get(), bytes.data(), bytes.size());
    if (n < 0) throw Error(last_os_error_text());
    bytes.resize(static_cast<size_t>(n));
    return redact_text(utf8_lossy(bytes));
  } catch (const Error& e) {
    throw Error(wrap_error("Read preview failed", e.text()));
  }
}

Json compare_metadata(const std::vector<models::FileItem>& local, const std::vector<models::FileItem>& remote) {
  std::set<std::string> local_names, remote_names;
  for (const auto& row : local) local_names.insert(row.name);
  for (const auto& row : remote) remote_names.insert(row.name);
  Json common = Json::array(), only_local = Json::array(), only_remote = Json::array();
  for (const auto& name : local_names) (remote_names.count(name) ? common : only_local).push_back(name);
  for (const auto& name : remote_names) {
    if (!local_names.count(name)) only_remote.push_back(name);
  }
  Json out = Json::object();
  out["common"] = std::move(common);
  out["new"] = std::move(only_local);
  out["remoteOnly"] = std::move(only_remote);
  return out;
}

std::optional<int64_t> parse_modified_time(std::string_view text) {
  if (text == models::kUnknownTime) return std::nullopt;
  if (trim_unicode_space(text).empty()) return std::nullopt;
  if (auto n = parse_decimal(text)) return n;
  if (auto t = rfc3339_seconds(text)) return t;
  return parse_utc_minute(text);
}

Json transfer_status(App& app, const std::optional<std::string>& transfer_id) {
  auto& registry = app.state<models::TransferRegistry>();
  Json out = Json::object();
  if (transfer_id) {
    out["transfer"] = record_or_null(registry.get(*transfer_id));
  } else {
    Json all = Json::array();
    for (const auto& record : registry.list()) all.push_back(models::to_json(record));
    out["transfers"] = std::move(all);
  }
  return out;
}

Json cancel_bridge_transfer(App& app, const std::string& transfer_id) {
  auto& registry = app.state<models::TransferRegistry>();
  bool cancelled = app.state<models::CancellationState>().cancel(transfer_id);
  std::optional<models::TransferProgress> record = registry.get(transfer_id);
  if (cancelled && record) {
    record->status = models::TransferStatus::Cancelled;
    registry.record(*record);
  }
  Json out = Json::object();
  out["cancelled"] = cancelled;
  out["transfer"] = record_or_null(record);
  out["transferId"] = transfer_id;
  return out;
}

}  // namespace quarn::commands::codex
