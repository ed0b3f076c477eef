#include "commands/codex/inspect.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>

#include "commands/codex/masking/masking.h"
#include "commands/codex/masking/redact.h"
#include "lib/app.h"
#include "models/transfer.h"
#include "services/sessions/with_remote.h"
#include "util/error.h"
#include "util/time_text.h"
#include "util/utf8.h"

namespace quarn::commands::codex {

namespace {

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

std::vector<models::FileItem> list_local_metadata(const std::string& folder) {
  util::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) throw Error(wrap_error("Read local directory failed", last_os_error_text()));
  return list_local_metadata_at(std::move(fd));
}

std::vector<models::FileItem> list_local_metadata_at(util::UniqueFd fd) {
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
  return services::sessions::with_remote(app, hosting_id, [&](services::transfer::RemoteFiles& r) {
    return strict ? r.list_for_walk(path) : r.list(path);
  });
}

void remote_download_file(App& app, const std::string& hosting_id, const std::string& remote_path,
                          const std::string& local_path) {
  remote_download_file(app, hosting_id, remote_path, local_path, RemoteDownload{});
}

void remote_download_file(App& app, const std::string& hosting_id, const std::string& remote_path,
                          const std::string& local_path, const RemoteDownload& how) {
  services::sessions::with_remote(app, hosting_id, [&](services::transfer::RemoteFiles& r) {
    if (how.check) how.check();
    std::filesystem::path parent = std::filesystem::path(local_path).parent_path();
    if (!parent.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(parent, ec);
      if (ec) throw Error(wrap_error("Create local dir failed", os_error_text(ec.value())));
    }
    std::atomic<bool> cancel{false};
    bool other_size = false;
    auto progress = [&](uint64_t done, uint64_t total) {
      if (!how.expected_size) return;
      if ((total != 0 && total != *how.expected_size) || done > *how.expected_size) {
        other_size = true;
        cancel.store(true);
      }
    };
    try {
      r.download(remote_path, local_path, progress, &cancel, how.allow_replace);
    } catch (const Error&) {
      if (other_size) throw Error(how.changed_text);
      throw;
    }
    if (other_size) throw Error(how.changed_text);
  });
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

std::string withheld_text(const std::string& shown) {
  return shown + " holds credentials; Quarn does not show it to the agent";
}

std::string preview_text(const std::string& shown, std::string_view name, std::string_view bytes) {
  if (is_credential_file_name(name)) throw Error(withheld_text(shown));
  std::string text = text_from_bytes(bytes);
  if (holds_private_key(text)) throw Error(withheld_text(shown));
  if (is_env_like_name(name)) return mask_env_text(text);
  if (auto key = lone_key_text(text, shown)) return *key;
  if (is_csv_name(name)) return mask_csv_text(text);
  return is_credential_lines_name(shown) ? mask_credential_text(text, shown) : redact_text(text);
}

namespace {

std::string_view base_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string read_preview_bytes(int fd, uint64_t limit) {
  std::string bytes(static_cast<size_t>(std::min<uint64_t>(limit, kPreviewCap)), '\0');
  ssize_t n = util::read_all(fd, bytes.data(), bytes.size());
  if (n < 0) throw Error(last_os_error_text());
  bytes.resize(static_cast<size_t>(n));
  return bytes;
}

}  // namespace

std::string read_text_preview(const std::string& path, uint64_t limit) {
  try {
    if (path.find('\0') != std::string::npos) throw Error(os_error_text(EINVAL));
    if (is_credential_file_name(base_name(path))) throw Error(withheld_text(utf8_lossy(path)));
    util::UniqueFd fd = open_regular_file(path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw Error(last_os_error_text());
    if (st.st_nlink > 1) throw Error(several_links_text(utf8_lossy(path)));
    return preview_text(utf8_lossy(path), base_name(path), read_preview_bytes(fd.get(), limit));
  } catch (const Error& e) {
    throw Error(wrap_error("Read preview failed", e.text()));
  }
}

std::string read_text_preview(const LocalHandle& handle, uint64_t limit) {
  try {
    if (is_credential_file_name(base_name(handle.path))) throw Error(withheld_text(handle.path));
    util::UniqueFd fd = open_checked_regular(handle);
    return preview_text(handle.path, base_name(handle.path), read_preview_bytes(fd.get(), limit));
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
