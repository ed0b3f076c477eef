#include "commands/filesystem/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/ucasemap.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "commands/filesystem/change_token.h"
#include "commands/filesystem/fs_util.h"
#include "commands/filesystem/places.h"
#include "util/error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::commands::filesystem {

namespace {

using models::FileItem;

bool is_permission_error(int err) { return err == EACCES || err == EPERM; }

std::string format_modified(const struct timespec& t) {
  struct tm local {};
  time_t secs = t.tv_sec;
  if (!::localtime_r(&secs, &local)) return models::kUnknownTime;
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
  if (n == 0) return models::kUnknownTime;
  return std::string(buf, n);
}

struct UCaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// Lower-cases into `out`; the ASCII fast path gives the same result as the
// full mapping for ASCII text.
void lower_into(std::string_view text, std::string& out) {
  bool ascii = true;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    out.assign(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return;
  }
  thread_local std::unique_ptr<UCaseMap, UCaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, UCaseMapCloser>(ucasemap_open("", 0, &status));
  }();
  out.resize(text.size() * 3 + 16);
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                     static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) {
      out.assign(text);  // not reached for valid UTF-8
      return;
    }
    out.resize(static_cast<size_t>(n));
    return;
  }
}

// Rank of a row before its name: ".." first, then folders, then the rest.
int rank_of(const FileItem& row) {
  if (row.name == "..") return 0;
  return row.is_directory ? 1 : 2;
}

[[noreturn]] void fail_path_status(const std::string& path, int err) {
  if (err == ENOENT) throw Error("Directory not found: " + utf8_lossy(path));
  if (is_permission_error(err)) throw Error("Access denied: " + utf8_lossy(path));
  throw Error("Unable to access " + utf8_lossy(path) + ": " + os_error_text(err));
}

// Resolves a link given as the folder to list, with the texts of a failure.
std::string resolve_listed_link(const std::string& path) {
  int err = 0;
  if (auto resolved = canonical_path(path, err)) return *resolved;
  auto text = read_link(path);
  std::string target = text ? utf8_lossy(*text) : std::string("<unknown target>");
  std::string shown = utf8_lossy(path);
  if (err == ENOENT) throw Error("Broken link: " + shown + " points to " + target + ", which was not found.");
  if (is_permission_error(err)) {
    throw Error("Access denied while opening " + shown + ". The link points to " + target +
                " and Linux denied access.");
  }
  throw Error("Unable to resolve " + shown + " -> " + target + ": " + os_error_text(err));
}

// True when the folder is, or lies inside, one of the cloud-storage folders
// that fs_list_cloud_storages offers (or the macOS CloudStorage folder): a
// refusal there gets the message that lets the interface offer its
// cloud-storage fallback.
bool in_cloud_storage(const std::string& shown) {
  if (shown.find("/Library/CloudStorage/") != std::string::npos) return true;
  std::string folder = shown;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::vector<CloudStorageInfo> roots;
  try {
    roots = fs_list_cloud_storages();
  } catch (const Error&) {
    return false;
  }
  return std::any_of(roots.begin(), roots.end(), [&](const CloudStorageInfo& root) {
    return folder == root.path || folder.rfind(root.path + "/", 0) == 0;
  });
}

[[noreturn]] void fail_open(const std::string& folder, int err) {
  std::string shown = utf8_lossy(folder);
  if (err == ENOENT) throw Error("Directory not found: " + shown);
  if (is_permission_error(err)) {
    if (in_cloud_storage(shown)) {
      throw Error("Access denied: " + shown +
                  ". Linux blocked access to CloudStorage. If this is OneDrive, grant the app access to that "
                  "folder and try again.");
    }
    throw Error("Access denied: " + shown);
  }
  throw Error("Read dir failed for " + shown + ": " + os_error_text(err));
}

}  // namespace

std::string lower_full(std::string_view text) {
  std::string out;
  lower_into(text, out);
  return out;
}

bool compare_list_entries(const FileItem& a, const FileItem& b) {
  int ra = rank_of(a), rb = rank_of(b);
  if (ra != rb) return ra < rb;
  if (ra == 0) return false;
  return lower_full(a.name) < lower_full(b.name);
}

std::vector<FileItem> fs_list(const std::string& path) {
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) fail_path_status(path, errno);
  std::string folder = S_ISLNK(own.st_mode) ? resolve_listed_link(path) : path;
  struct stat followed {};
  if (::stat(folder.c_str(), &followed) != 0 || !S_ISDIR(followed.st_mode)) {
    throw Error("Not a directory: " + utf8_lossy(path));
  }
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) fail_open(folder, errno);
  util::DirStream dir = util::dir_stream(util::UniqueFd(dir_fd));
  if (!dir) fail_open(folder, errno);

  std::vector<FileItem> rows;
  if (path != "/") {
    FileItem up;
    up.name = "..";
    up.is_directory = true;
    rows.push_back(std::move(up));
  }
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(dir.get());
    if (!ent) {
      if (errno != 0) throw Error(last_os_error_text());
      break;
    }
    std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dir_fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) throw Error(last_os_error_text());
    FileItem row;
    row.revision = change_token(st);
    struct stat effective = st;
    if (S_ISLNK(st.st_mode)) {
      row.is_symlink = true;
      std::string full = join_path(folder, std::string(name));
      if (auto text = read_link(full)) row.symlink_target = utf8_lossy(*text);
      int err = 0;
      if (auto resolved = canonical_path(full, err)) row.resolved_path = utf8_lossy(*resolved);
      struct stat target {};
      if (::fstatat(dir_fd, ent->d_name, &target, 0) == 0) effective = target;
    }
    if (!is_valid_utf8(name)) throw Error("File name is not valid UTF-8");
    row.name.assign(name);
    row.is_directory = S_ISDIR(effective.st_mode);
    row.size = row.is_directory ? 0 : static_cast<uint64_t>(effective.st_size);
    row.modified = format_modified(effective.st_mtim);
    rows.push_back(std::move(row));
  }

  // Sort on precomputed keys, kept together so that comparing two rows does
  // not reach into the rows themselves; the same order as
  // compare_list_entries.
  struct SortKey {
    int rank;
    std::string lower;
    size_t index;
  };
  std::vector<SortKey> keys(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    keys[i].rank = rank_of(rows[i]);
    keys[i].index = i;
    lower_into(rows[i].name, keys[i].lower);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const SortKey& x, const SortKey& y) {
    if (x.rank != y.rank) return x.rank < y.rank;
    if (x.rank == 0) return false;
    return x.lower < y.lower;
  });
  std::vector<FileItem> sorted;
  sorted.reserve(rows.size());
  for (const SortKey& k : keys) sorted.push_back(std::move(rows[k.index]));
  return sorted;
}

}  // namespace quarn::commands::filesystem
