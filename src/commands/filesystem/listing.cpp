#include "commands/filesystem/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/ucasemap.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "commands/filesystem/places.h"
#include "services/local/change_token.h"
#include "services/local/fs_util.h"
#include "util/error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::commands::filesystem {

using services::local::canonical_path;
using services::local::change_token;
using services::local::join_path;
using services::local::read_link;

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

// Appends the lower-cased text to `out`; the ASCII fast path gives the same
// result as the full mapping for ASCII text.
void append_lower(std::string_view text, std::string& out) {
  size_t at = out.size();
  bool ascii = true;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    out.append(text);
    for (size_t i = at; i < out.size(); ++i) {
      char& c = out[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return;
  }
  thread_local std::unique_ptr<UCaseMap, UCaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, UCaseMapCloser>(ucasemap_open("", 0, &status));
  }();
  out.resize(at + text.size() * 3 + 16);
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map.get(), out.data() + at, static_cast<int32_t>(out.size() - at), text.data(),
                                     static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(at + static_cast<size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) {
      out.resize(at);
      out.append(text);  // not reached for valid UTF-8
      return;
    }
    out.resize(at + static_cast<size_t>(n));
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

// The names a folder yielded, in its order, kept end to end (each followed
// by a NUL) rather than as 100,000 separate strings.
class Names {
 public:
  void add(std::string_view name) {
    starts_.push_back(text_.size());
    text_.append(name);
    text_.push_back('\0');
  }
  size_t size() const { return starts_.size(); }
  size_t text_size() const { return text_.size(); }
  const char* c_str(size_t i) const { return text_.data() + starts_[i]; }
  std::string_view operator[](size_t i) const {
    size_t end = i + 1 < starts_.size() ? starts_[i + 1] : text_.size();
    return std::string_view(text_.data() + starts_[i], end - starts_[i] - 1);
  }

 private:
  std::string text_;
  std::vector<size_t> starts_;
};

// Status::error of a name that is not valid UTF-8 (errno values are positive).
constexpr int kBadName = -1;

// The texts of a link entry.
struct LinkTexts {
  std::optional<std::string> target;
  std::optional<std::string> resolved;
};

// What the status calls gave for one entry. Filled on the worker threads,
// which allocate nothing for an entry that is not a link: glibc grows the
// heap of every thread but the first one page at a time, under the
// process-wide memory-map lock, and the texts of 100,000 rows made there
// would queue the workers on that lock.
struct Status {
  int error = 0;  // errno of the entry's own status, or kBadName
  // The entry's own status: its change token.
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec changed {};
  // The effective status: a link's target's when it can be read.
  mode_t mode = 0;
  off_t size = 0;
  struct timespec modified {};
  std::unique_ptr<LinkTexts> link;  // set for a link
};

void read_status(int dir_fd, const std::string& folder, const Names& names, size_t i, Status& out) {
  struct stat st {};
  if (::fstatat(dir_fd, names.c_str(i), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    out.error = errno;
    return;
  }
  if (!is_valid_utf8(names[i])) {
    out.error = kBadName;
    return;
  }
  out.device = st.st_dev;
  out.inode = st.st_ino;
  out.changed = st.st_ctim;
  if (S_ISLNK(st.st_mode)) {
    out.link = std::make_unique<LinkTexts>();
    std::string full = join_path(folder, std::string(names[i]));
    if (auto text = read_link(full)) out.link->target = utf8_lossy(*text);
    int err = 0;
    if (auto resolved = canonical_path(full, err)) out.link->resolved = utf8_lossy(*resolved);
    struct stat target {};
    if (::fstatat(dir_fd, names.c_str(i), &target, 0) == 0) st = target;
  }
  out.mode = st.st_mode;
  out.size = st.st_size;
  out.modified = st.st_mtim;
}

// Entries handed to a worker at a time.
constexpr size_t kBatch = 512;
// Threads reading one folder at most, the calling one included.
constexpr size_t kMaxWorkers = 4;

// Reads every entry's status, on several threads for a large folder. After a
// failure the entries after it may be left unread: only the first failure in
// the folder's order is reported.
std::vector<Status> read_statuses(int dir_fd, const std::string& folder, const Names& names) {
  std::vector<Status> statuses(names.size());
  std::atomic<size_t> next{0};
  std::atomic<size_t> first_failed{SIZE_MAX};
  auto work = [&] {
    for (;;) {
      size_t begin = next.fetch_add(kBatch, std::memory_order_relaxed);
      if (begin >= statuses.size() || begin > first_failed.load(std::memory_order_relaxed)) return;
      size_t end = std::min(statuses.size(), begin + kBatch);
      for (size_t i = begin; i < end; ++i) {
        read_status(dir_fd, folder, names, i, statuses[i]);
        if (statuses[i].error == 0) continue;
        size_t seen = first_failed.load(std::memory_order_relaxed);
        while (i < seen && !first_failed.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
        }
        break;
      }
    }
  };

  size_t wanted = std::min(kMaxWorkers, (statuses.size() + kBatch - 1) / kBatch);
  std::vector<std::exception_ptr> failures(std::max<size_t>(wanted, 1));
  auto guarded = [&](size_t slot) {
    try {
      work();
    } catch (...) {
      failures[slot] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (size_t slot = 1; slot < wanted; ++slot) {
      try {
        helpers.emplace_back(guarded, slot);
      } catch (const std::system_error&) {
        break;  // no more threads now: the ones running share the rest
      }
    }
    guarded(0);
  }
  for (auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return statuses;
}

// The "modified" text of a time, remembering the last second formatted: the
// entries of a folder filled in one go share their times.
class ModifiedText {
 public:
  const std::string& of(const struct timespec& t) {
    if (!valid_ || t.tv_sec != second_) {
      text_ = format_modified(t);
      second_ = t.tv_sec;
      valid_ = true;
    }
    return text_;
  }

 private:
  bool valid_ = false;
  time_t second_ = 0;
  std::string text_;
};

// The order of the entries' rows in the listing (see compare_list_entries;
// the ".." row is not among them and comes before them all): all of them,
// or only the first `limit`.
std::vector<size_t> panel_order(const Names& names, const std::vector<Status>& statuses, size_t limit = SIZE_MAX) {
  std::string lowered;  // every lower-cased name, end to end
  std::vector<size_t> ends(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    append_lower(names[i], lowered);
    ends[i] = lowered.size();
  }
  struct SortKey {
    bool folder;
    std::string_view lower;
    size_t index;
  };
  std::vector<SortKey> keys(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    size_t start = i == 0 ? 0 : ends[i - 1];
    keys[i] = {S_ISDIR(statuses[i].mode) != 0, std::string_view(lowered).substr(start, ends[i] - start), i};
  }
  if (limit < keys.size()) {
    // Ties go by the folder's own order, as the stable sort leaves them.
    std::partial_sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(limit), keys.end(),
                      [](const SortKey& x, const SortKey& y) {
                        if (x.folder != y.folder) return x.folder;
                        if (int c = x.lower.compare(y.lower); c != 0) return c < 0;
                        return x.index < y.index;
                      });
    keys.resize(limit);
  } else {
    std::stable_sort(keys.begin(), keys.end(), [](const SortKey& x, const SortKey& y) {
      if (x.folder != y.folder) return x.folder;
      return x.lower < y.lower;
    });
  }
  std::vector<size_t> order(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].index;
  return order;
}

// Fills `row` (reused from row to row) with an entry's row.
void fill_row(FileItem& row, std::string_view name, Status& status, ModifiedText& times) {
  row.name.assign(name);
  row.revision = change_token(status.device, status.inode, status.changed);
  if (status.link) {
    row.is_symlink = true;
    row.symlink_target = std::move(status.link->target);
    row.resolved_path = std::move(status.link->resolved);
  } else {
    row.is_symlink.reset();
    row.symlink_target.reset();
    row.resolved_path.reset();
  }
  row.is_directory = S_ISDIR(status.mode);
  // The whole mode in octal, file-type bits included, as the SFTP rows give
  // it: the permissions prompt offers what the item has now.
  char mode[24];
  row.permissions.emplace(mode, std::to_chars(mode, mode + sizeof mode, static_cast<unsigned>(status.mode), 8).ptr);
  row.size = row.is_directory ? 0 : static_cast<uint64_t>(status.size);
  row.modified = times.of(status.modified);
}

FileItem parent_row() {
  FileItem up;
  up.name = "..";
  up.is_directory = true;
  return up;
}

// A folder read for its listing: every entry's name and status, and the
// order of their rows.
struct Listing {
  bool parent_row = false;  // a ".." row comes first
  Names names;
  std::vector<Status> statuses;
  std::vector<size_t> order;
};

// An open folder to list: the folder followed when `path` is a link, its
// descriptor and its entry stream.
struct OpenFolder {
  std::string folder;
  int fd = -1;  // owned by `dir`
  util::DirStream dir;
};

OpenFolder open_folder(const std::string& path) {
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) fail_path_status(path, errno);
  OpenFolder open;
  open.folder = S_ISLNK(own.st_mode) ? resolve_listed_link(path) : path;
  struct stat followed {};
  if (::stat(open.folder.c_str(), &followed) != 0 || !S_ISDIR(followed.st_mode)) {
    throw Error("Not a directory: " + utf8_lossy(path));
  }
  open.fd = ::open(open.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (open.fd < 0) fail_open(open.folder, errno);
  open.dir = util::dir_stream(util::UniqueFd(open.fd));
  if (!open.dir) fail_open(open.folder, errno);
  return open;
}

// Reads every name of the folder (and, when `types` is given, each entry's
// type as the folder gives it); answers the errno of a failed read, else 0.
int read_names(OpenFolder& open, Names& names, std::vector<unsigned char>* types) {
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(open.dir.get());
    if (!ent) return errno;
    std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    names.add(name);
    if (types) types->push_back(ent->d_type);
  }
}

// Reads the status of every name the listing holds and orders its rows.
// `read_error` is the errno of the folder's read, reported after the
// entries' own failures.
void finish_listing(const OpenFolder& open, Listing& listing, int read_error) {
  listing.statuses = read_statuses(open.fd, open.folder, listing.names);
  for (const Status& status : listing.statuses) {
    if (status.error == kBadName) throw Error("File name is not valid UTF-8");
    if (status.error != 0) throw Error(os_error_text(status.error));
  }
  if (read_error != 0) throw Error(os_error_text(read_error));
  listing.order = panel_order(listing.names, listing.statuses);
}

Listing read_listing(const std::string& path) {
  OpenFolder open = open_folder(path);

  // Every name first, then the status of each; a failure is reported as the
  // one-by-one walk would meet it: the first failing entry in the order the
  // folder yielded them, and a failed read of the folder after the entries
  // read before it.
  Listing listing;
  listing.parent_row = path != "/";
  int read_error = read_names(open, listing.names, nullptr);
  finish_listing(open, listing, read_error);
  return listing;
}

// Writes the listing's rows one at a time, each as JSON text appended to
// `out`, straight from the statuses with one reused row: the rows of a large
// folder are never all built. `each(out)` runs after every row.
template <typename AfterRow>
void write_rows(Listing& listing, std::string& out, AfterRow each) {
  FileItem row;
  if (listing.parent_row) {
    models::append_json(out, parent_row());
    each(out);
  }
  ModifiedText times;
  for (size_t i : listing.order) {
    fill_row(row, listing.names[i], listing.statuses[i], times);
    models::append_json(out, row);
    each(out);
  }
}

size_t row_text_estimate(const Listing& listing) { return listing.names.size() * 150 + listing.names.text_size(); }

// The listing's rows as JSON text. Room is left for the envelope the answer
// is sent in, so that it is added in place.
std::string listing_json(Listing& listing) {
  std::string out;
  out.reserve(row_text_estimate(listing) + 128);
  out.push_back('[');
  write_rows(listing, out, [](std::string& text) { text.push_back(','); });
  if (out.size() > 1) out.pop_back();
  out.push_back(']');
  return out;
}

// A listing read once and handed out in pages: its rows' JSON texts end to
// end, and where each begins.
struct KeptListing {
  std::string id;
  std::string path;
  std::string text;
  std::vector<size_t> starts;
  std::chrono::steady_clock::time_point used;

  size_t total() const { return starts.size(); }
  std::string_view rows(size_t begin, size_t end) const {
    if (begin >= end) return {};
    size_t to = end < starts.size() ? starts[end] : text.size();
    return std::string_view(text).substr(starts[begin], to - starts[begin]);
  }
};

// Kept listings are few and short-lived: one goes when its last page has
// been handed out, when it has not been asked for in a minute, or when more
// loads are running than two panels need (the oldest goes first).
constexpr size_t kMaxKeptListings = 4;
constexpr auto kKeptListingLife = std::chrono::seconds(60);

class KeptListings {
 public:
  std::shared_ptr<KeptListing> add(KeptListing listing) {
    auto kept = std::make_shared<KeptListing>(std::move(listing));
    std::lock_guard<std::mutex> lock(mutex_);
    drop_stale(kept->used);
    kept->id = std::to_string(++issued_);
    if (kept_.size() >= kMaxKeptListings) kept_.erase(kept_.begin());
    kept_.push_back(kept);
    return kept;
  }

  std::shared_ptr<KeptListing> find(const std::string& id, const std::string& path) {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    drop_stale(now);
    for (auto& kept : kept_) {
      if (kept->id != id || kept->path != path) continue;
      kept->used = now;
      return kept;
    }
    return nullptr;
  }

  void drop(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(kept_, [&](const auto& kept) { return kept->id == id; });
  }

 private:
  void drop_stale(std::chrono::steady_clock::time_point now) {
    std::erase_if(kept_, [&](const auto& kept) { return now - kept->used > kKeptListingLife; });
  }

  std::mutex mutex_;
  uint64_t issued_ = 0;
  std::vector<std::shared_ptr<KeptListing>> kept_;  // oldest first
};

KeptListings& kept_listings() {
  static KeptListings listings;
  return listings;
}

}  // namespace

std::string lower_full(std::string_view text) {
  std::string out;
  append_lower(text, out);
  return out;
}

bool compare_list_entries(const FileItem& a, const FileItem& b) {
  int ra = rank_of(a), rb = rank_of(b);
  if (ra != rb) return ra < rb;
  if (ra == 0) return false;
  return lower_full(a.name) < lower_full(b.name);
}

std::vector<FileItem> fs_list(const std::string& path) {
  Listing listing = read_listing(path);
  std::vector<FileItem> rows;
  rows.reserve(listing.order.size() + 1);
  if (listing.parent_row) rows.push_back(parent_row());
  ModifiedText times;
  for (size_t i : listing.order) {
    fill_row(rows.emplace_back(), listing.names[i], listing.statuses[i], times);
  }
  return rows;
}

std::string fs_list_head_json(const std::string& path, size_t count) {
  OpenFolder open = open_folder(path);
  Listing listing;
  listing.parent_row = path != "/";
  std::vector<unsigned char> types;
  int read_error = read_names(open, listing.names, &types);
  // A head that holds every row is the whole listing, failures included.
  if (listing.names.size() + (listing.parent_row ? 1 : 0) <= count) {
    finish_listing(open, listing, read_error);
    return listing_json(listing);
  }
  const Names& names = listing.names;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!is_valid_utf8(names[i])) throw Error("File name is not valid UTF-8");
  }
  if (read_error != 0) throw Error(os_error_text(read_error));

  // Only whether each entry is a folder decides where its row goes: the type
  // the folder gives answers that without a status call, except for links
  // (a link to a folder sorts as a folder) and file systems that give none.
  std::vector<Status> kinds(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    if (types[i] == DT_DIR) {
      kinds[i].mode = S_IFDIR;
    } else if (types[i] == DT_LNK || types[i] == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(open.fd, names.c_str(i), &st, 0) == 0 ||
          ::fstatat(open.fd, names.c_str(i), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        kinds[i].mode = st.st_mode;
      }
    }
  }
  bool parent = listing.parent_row;
  size_t entries = std::min(names.size(), count > 0 && parent ? count - 1 : count);
  std::vector<size_t> order = panel_order(names, kinds, entries);

  std::string out;
  out.reserve(entries * 150 + 128);
  out.push_back('[');
  FileItem row;
  if (parent && count > 0) models::append_json(out, parent_row());
  ModifiedText times;
  for (size_t k = 0; k < entries; ++k) {
    size_t i = order[k];
    Status status;
    read_status(open.fd, open.folder, names, i, status);
    if (status.error != 0) throw Error(os_error_text(status.error));
    fill_row(row, names[i], status, times);
    if (out.size() > 1) out.push_back(',');
    models::append_json(out, row);
  }
  out.push_back(']');
  return out;
}

std::string fs_list_json(const std::string& path) {
  Listing listing = read_listing(path);
  return listing_json(listing);
}

std::string fs_list_page_json(const std::string& path, const std::string& listing_id, size_t offset, size_t count) {
  std::shared_ptr<KeptListing> kept;
  if (listing_id.empty()) {
    Listing listing = read_listing(path);
    KeptListing fresh;
    fresh.path = path;
    fresh.text.reserve(row_text_estimate(listing));
    fresh.starts.reserve(listing.order.size() + 1);
    fresh.starts.push_back(0);
    write_rows(listing, fresh.text, [&](const std::string& text) { fresh.starts.push_back(text.size()); });
    fresh.starts.pop_back();  // each row's start, not the end of the last one
    fresh.used = std::chrono::steady_clock::now();
    kept = kept_listings().add(std::move(fresh));
  } else {
    kept = kept_listings().find(listing_id, path);
    if (!kept) throw Error("The listing of " + utf8_lossy(path) + " is no longer kept; list the folder again.");
  }
  size_t total = kept->total();
  size_t begin = std::min(offset, total);
  size_t end = begin + std::min(count, total - begin);
  if (end == total) kept_listings().drop(kept->id);

  std::string_view rows = kept->rows(begin, end);
  std::string out;
  out.reserve(rows.size() + (end - begin) + kept->id.size() + 64);
  out.append("{\"listing\":\"");
  out.append(kept->id);  // digits only
  out.append("\",\"total\":");
  out.append(std::to_string(total));
  out.append(",\"rows\":[");
  // The rows' texts lie end to end: a comma goes between each two.
  for (size_t i = begin; i < end; ++i) {
    if (i > begin) out.push_back(',');
    out.append(kept->rows(i, i + 1));
  }
  out.append("]}");
  return out;
}

}  // namespace quarn::commands::filesystem
