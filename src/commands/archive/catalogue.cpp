#include "commands/archive/catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "services/archive/codecs.h"
#include "services/archive/tar_reader.h"
#include "services/archive/zip_reader.h"
#include "util/error.h"
#include "util/json_text.h"
#include "util/poison.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::commands::archive {

using services::archive::ByteReader;
using services::archive::FileSource;
using services::archive::TarReader;
using util::UniqueFd;
using services::archive::ZipReader;
using services::archive::ZipRecord;

namespace {

enum class Format { Zip, Tar, TarGz };

Format choose_format(const std::string& path) {
  std::string lower = path;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto ends = [&](const char* suffix) {
    std::string_view s(suffix);
    return lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0;
  };
  if (lower.size() >= 4) {
    if (ends(".zip")) return Format::Zip;
    if (ends(".tar.gz") || ends(".tgz")) return Format::TarGz;
    if (ends(".tar")) return Format::Tar;
  }
  throw Error(format_text("Unsupported archive format: {}", {path}));
}

struct OpenArchive {
  UniqueFd fd;
  Format format;
};

// Only a regular file is opened, and without waiting: a FIFO or a device
// named like an archive would otherwise hold a worker for ever.
OpenArchive open_archive(const std::string& path) {
  auto refuse = [&](const std::string& why) { throw Error(format_text("Open archive {}: {}", {path, why})); };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) refuse(last_os_error_text());
  if (!S_ISREG(st.st_mode)) refuse("Not a regular file");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) refuse(last_os_error_text());
  OpenArchive a{UniqueFd(fd), Format::Zip};
  if (::fstat(fd, &st) != 0) refuse(last_os_error_text());
  if (!S_ISREG(st.st_mode)) refuse("Not a regular file");
  a.format = choose_format(path);
  return a;
}

std::shared_ptr<ZipReader> open_zip(int fd) {
  try {
    return std::make_shared<ZipReader>(fd);
  } catch (const Error& e) {
    throw Error(wrap_error("Read ZIP", e.text()));
  }
}

// Checks the local headers up to a member's, or all of them.
void check_zip_headers(ZipReader& zip, int fd, std::optional<size_t> through = std::nullopt) {
  try {
    zip.check_headers(fd, through);
  } catch (const Error& e) {
    throw Error(wrap_error("Read ZIP", e.text()));
  }
}

std::unique_ptr<ByteReader> open_zip_member(ZipReader& zip, int fd, size_t i) {
  try {
    return zip.open(fd, i);
  } catch (const Error& e) {
    throw Error(wrap_error("Read ZIP entry", e.text()));
  }
}

// "{year:04}-{month:02}-{day:02} {hour:02}:{minute:02}", written by hand:
// a listing formats one per member.
std::string zip_modified(const ZipRecord& r) {
  auto t = r.modified();
  if (!t) return "";
  char b[16];
  auto put2 = [](char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10 % 10);
    p[1] = static_cast<char>('0' + v % 10);
  };
  unsigned y = t->year;
  b[0] = static_cast<char>('0' + y / 1000 % 10);
  b[1] = static_cast<char>('0' + y / 100 % 10);
  put2(b + 2, y % 100);
  b[4] = '-';
  put2(b + 5, t->month);
  b[7] = '-';
  put2(b + 8, t->day);
  b[10] = ' ';
  put2(b + 11, t->hour);
  b[13] = ':';
  put2(b + 14, t->minute);
  return std::string(b, 16);
}

std::string tar_modified(const std::optional<int64_t>& mtime) {
  if (!mtime) return "";
  time_t t = static_cast<time_t>(*mtime);
  struct tm tm {};
  if (!gmtime_r(&t, &tm)) return "";
  char buf[64];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm) == 0) return "";
  return buf;
}

MemberKind zip_kind(const ZipRecord& r) {
  if (r.is_dir()) return MemberKind::Directory;
  if (r.is_symlink()) return MemberKind::Other;
  if (auto mode = r.unix_mode(); mode && (*mode & 0070000) != 0) return MemberKind::Other;
  return MemberKind::File;
}

MemberKind tar_kind(char type) {
  switch (type) {
    case '\0': case '0': case '7': case 'S': return MemberKind::File;
    case '5': return MemberKind::Directory;
    default: return MemberKind::Other;
  }
}

// Which of the paths a later one repeats: a name stored twice stands for
// its last member, as an extraction leaves it.
std::vector<bool> repeated_later(size_t count, const std::function<std::string_view(size_t)>& path_of) {
  std::vector<bool> out;
  std::unordered_map<std::string_view, size_t> last;
  last.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    auto [it, fresh] = last.try_emplace(path_of(i), i);
    if (fresh) continue;
    if (out.empty()) out.assign(count, false);
    out[it->second] = true;
    it->second = i;
  }
  return out;  // empty when no name repeats
}

// Decodes what follows the end of the tar data (its padding records and the
// gzip trailers), so that each gzip member's CRC-32 and length are checked:
// a walk that reached the end has then read nothing damaged.
void check_to_the_end(ByteReader& stream) {
  std::vector<uint8_t> buf(64 * 1024);
  try {
    while (stream.read(buf.data(), buf.size()) > 0) {
    }
  } catch (const Error& e) {
    throw Error(wrap_error("Read TAR entry", e.text()));
  }
}

// Walks the tar members of an open archive; `each` gets the member, its
// normalised path and its data reader, and answers whether to go on.
template <class F>
void walk_tar(const OpenArchive& a, F&& each) {
  std::unique_ptr<ByteReader> stream = std::make_unique<FileSource>(a.fd.get(), 0, UINT64_MAX);
  std::optional<TarReader> tar;
  try {
    if (a.format == Format::TarGz) stream = services::archive::open_gzip_members(std::move(stream));
    tar.emplace(*stream);
  } catch (const Error& e) {
    throw Error(wrap_error("Read TAR", e.text()));
  }
  uint64_t index = 0;
  for (;;) {
    std::optional<services::archive::TarMember> m;
    try {
      m = tar->next();
    } catch (const Error& e) {
      throw Error(wrap_error("Read TAR entry", e.text()));
    }
    if (!m) {
      if (a.format == Format::TarGz) check_to_the_end(*stream);
      return;
    }
    if (m->type == 'g' || m->type == 'x') continue;
    if (!is_valid_utf8(m->path)) throw Error("Invalid TAR entry name encoding");
    std::string path = member_path(m->path);
    if (!each(*m, path, tar->data(), index++)) return;
  }
}

std::atomic<uint64_t> g_index_count{0};

// The version of the archive open as `fd`.
ArchiveVersion version_of(const std::string& path, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw Error(format_text("Inspect archive {}: {}", {path, last_os_error_text()}));
  return ArchiveVersion::from_stat(path, st);
}

// A folder member whose path is empty ("./") is the archive's top, which
// the listing is: it names no row.
bool is_top(const std::string& path, bool folder) { return folder && path.empty(); }

// A name stored more than once is listed once, as its last member.
void drop_repeated(std::vector<ArchiveEntry>& out) {
  const std::vector<bool> repeated =
      repeated_later(out.size(), [&](size_t i) { return std::string_view(out[i].name); });
  if (repeated.empty()) return;
  size_t kept = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (repeated[i]) continue;
    if (kept != i) out[kept] = std::move(out[i]);
    ++kept;
  }
  out.resize(kept);
}

std::vector<ArchiveEntry> tar_catalogue(const OpenArchive& a) {
  std::vector<ArchiveEntry> out;
  walk_tar(a, [&](const services::archive::TarMember& m, std::string& p, ByteReader&, uint64_t index) {
    if (!is_top(p, m.type == '5')) out.push_back(ArchiveEntry{std::move(p), m.size, m.type == '5', tar_modified(m.mtime), index});
    return true;
  });
  drop_repeated(out);
  return out;
}

std::vector<ArchiveEntry> zip_catalogue(const ZipReader& zip) {
  std::vector<ArchiveEntry> out;
  out.reserve(zip.size());
  for (size_t i = 0; i < zip.size(); ++i) {
    const ZipRecord& r = zip.record(i);
    std::string path = member_path(std::string(zip.name(i)));
    if (!is_top(path, r.is_dir())) out.push_back(ArchiveEntry{std::move(path), r.size, r.is_dir(), zip_modified(r), i});
  }
  drop_repeated(out);
  return out;
}

// A zip as the cache keeps it: the reader of its directory, which checks the
// local headers as commands reach them, and its catalogue once a listing or
// a walk needed it (a view finds its member in the directory itself).
class ZipState {
 public:
  explicit ZipState(std::shared_ptr<ZipReader> reader, Catalogue catalogue = nullptr)
      : reader(std::move(reader)), catalogue_(std::move(catalogue)) {}
  const std::shared_ptr<ZipReader> reader;

  // The same directory found again in a file whose members may have
  // changed: its catalogue kept, its local headers all to be checked again.
  std::shared_ptr<ZipState> recheck() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::make_shared<ZipState>(reader->with_headers_unchecked(), catalogue_);
  }

  Catalogue catalogue() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!catalogue_) catalogue_ = std::make_shared<const std::vector<ArchiveEntry>>(zip_catalogue(*reader));
    return catalogue_;
  }

 private:
  std::mutex mutex_;
  Catalogue catalogue_;
};

// One state of an archive: a tar's catalogue, or a zip's state, and when
// it was read (the file system's clock before its version was taken): last,
// and first for this version. Settled: found the same again once a change
// could no longer leave its version as it was.
struct CacheSlot {
  ArchiveVersion version;
  Catalogue catalogue;
  std::shared_ptr<ZipState> zip;
  int64_t read_at = 0;
  int64_t first_read_at = 0;
  bool settled = false;

  Catalogue entries() const { return zip ? zip->catalogue() : catalogue; }
};

Poisonable<std::deque<CacheSlot>>& cache() {
  static Poisonable<std::deque<CacheSlot>> c;
  return c;
}

auto lock_cache() {
  auto guard = cache().try_lock_clean();
  if (!guard) throw Error("Archive cache unavailable");
  return std::move(*guard);
}

std::vector<std::string> path_components(const std::string& p) {
  std::vector<std::string> parts;
  if (!p.empty() && p[0] == '/') parts.push_back("/");
  size_t pos = 0;
  while (pos <= p.size()) {
    size_t slash = p.find('/', pos);
    if (slash == std::string::npos) slash = p.size();
    std::string c = p.substr(pos, slash - pos);
    // "." only counts at the very start of a relative path.
    if (!c.empty() && !(c == "." && !parts.empty())) parts.push_back(std::move(c));
    pos = slash + 1;
  }
  return parts;
}

}  // namespace

namespace {

// True when the name is already normal: no '\\', no leading '/', no drive
// prefix, no empty (except a trailing one), "." or ".." component.
bool already_normal(std::string_view name) {
  if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] == '\\') return false;
    if (i == name.size() || name[i] == '/') {
      size_t len = i - start;
      if (len == 0 && i != name.size()) return false;
      if (len == 1 && name[start] == '.') return false;
      if (len == 2 && name[start] == '.' && name[start + 1] == '.') return false;
      start = i + 1;
    }
  }
  return true;
}

}  // namespace

std::string member_path(const std::string& name) {
  if (already_normal(name)) {
    if (name.back() == '/') return name.substr(0, name.size() - 1);
    return name;
  }
  // A NUL would cut the name short wherever the system reads it.
  if (name.find('\0') != std::string::npos) throw Error(format_text("Invalid archive entry path: {}", {name}));
  std::string s = name;
  for (char& c : s)
    if (c == '\\') c = '/';
  bool drive = s.size() >= 2 && s[1] == ':' && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
  if ((!s.empty() && s[0] == '/') || drive) throw Error(format_text("Absolute archive entry path: {}", {name}));
  std::string out;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t slash = s.find('/', pos);
    if (slash == std::string::npos) slash = s.size();
    std::string_view c(s.data() + pos, slash - pos);
    if (c == "..") throw Error(format_text("Invalid archive entry path: {}", {name}));
    if (!c.empty() && c != ".") {
      if (!out.empty()) out += '/';
      out += c;
    }
    pos = slash + 1;
  }
  return out;
}

std::string trim_slashes(const std::string& s) {
  size_t a = s.find_first_not_of('/');
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of('/');
  return s.substr(a, b - a + 1);
}

Json to_json(const ArchiveEntry& e) {
  // Appended in key order without the per-key lookups of operator[]: a
  // listing writes one object per member.
  Json j(Json::value_t::object);
  auto& obj = *j.get_ptr<Json::object_t*>();
  obj.reserve(4);
  obj.emplace_back("name", e.name);
  obj.emplace_back("size", e.size);
  obj.emplace_back("isDirectory", e.is_directory);
  obj.emplace_back("modified", e.modified);
  return j;
}

std::vector<std::string> split_path(const std::string& p) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= p.size()) {
    size_t slash = p.find('/', pos);
    if (slash == std::string::npos) slash = p.size();
    if (slash > pos) parts.push_back(p.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return parts;
}

bool same_path(const std::string& a, const std::string& b) { return path_components(a) == path_components(b); }

ArchiveVersion ArchiveVersion::read(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw Error(format_text("Inspect archive {}: {}", {path, last_os_error_text()}));
  return from_stat(path, st);
}

namespace {
std::atomic<bool> g_whole_second_times{false};
}  // namespace

ArchiveVersion ArchiveVersion::from_stat(const std::string& path, const struct stat& st) {
  ArchiveVersion v;
  v.path = path;
  v.dev = st.st_dev;
  v.ino = st.st_ino;
  v.size = static_cast<uint64_t>(st.st_size);
  v.mtime = st.st_mtim.tv_sec;
  v.mtime_nsec = st.st_mtim.tv_nsec;
  v.ctime = st.st_ctim.tv_sec;
  v.ctime_nsec = st.st_ctim.tv_nsec;
  if (g_whole_second_times.load()) v.mtime_nsec = v.ctime_nsec = 0;
  return v;
}

bool ArchiveVersion::operator==(const ArchiveVersion& o) const {
  return dev == o.dev && ino == o.ino && size == o.size && mtime == o.mtime && mtime_nsec == o.mtime_nsec &&
         ctime == o.ctime && ctime_nsec == o.ctime_nsec && same_path(path, o.path);
}

namespace {

std::optional<CacheSlot> cache_lookup(const ArchiveVersion& version) {
  auto guard = lock_cache();
  for (const CacheSlot& slot : *guard)
    if (slot.version == version) return slot;
  return std::nullopt;
}

constexpr int64_t kSecond = 1'000'000'000;

// Nanoseconds since 1970, held within what 64 bits count (some 292 years
// either way; a time beyond that is taken as that far).
int64_t nanoseconds(int64_t sec, int64_t nsec) {
  constexpr int64_t kMostSeconds = INT64_MAX / kSecond - 1;
  return std::clamp<int64_t>(sec, -kMostSeconds, kMostSeconds) * kSecond + nsec;
}

// The clock that file systems stamp changes with.
int64_t change_clock() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return nanoseconds(ts.tv_sec, ts.tv_nsec);
}

// The step of a file's times, as their digits show it: the largest power of
// ten that divides both fractions of a second; where neither has one, the
// file system keeps whole seconds (ext3, ext4 with small inodes), or two
// (FAT), and two are taken.
int64_t time_step(const ArchiveVersion& v) {
  if (v.mtime_nsec == 0 && v.ctime_nsec == 0) return 2 * kSecond;
  int64_t step = 1;
  while (step < kSecond / 10 && v.mtime_nsec % (step * 10) == 0 && v.ctime_nsec % (step * 10) == 0) step *= 10;
  return step;
}

// The moment from which a change of the file would show in its times: its
// last change (the later of its modification and status-change times) and
// one step more. A change before that may leave them as they were, and the
// file's size, device and inode (a file written anew in place, or removed and
// written again, the freed inode handed to the new file) may all be the same.
int64_t settled_at(const ArchiveVersion& v) {
  const int64_t last = std::max(nanoseconds(v.mtime, v.mtime_nsec), nanoseconds(v.ctime, v.ctime_nsec));
  return last > INT64_MAX - time_step(v) ? INT64_MAX : last + time_step(v);
}

// Whether a state read at `read_at` (by change_clock, before its version was
// taken) may be another file's with the same version: as version control
// indexes treat their "racy" entries, it is used only once its bytes are
// found the same again.
bool racy(const CacheSlot& slot) { return !slot.settled && slot.read_at < settled_at(slot.version); }

// A file changed a moment ago where times are fine-grained: the clock passes
// the change's step within a tick or so, and waiting for it costs less than
// finding the bytes the same at every later use.
constexpr int64_t kLongestWait = 50'000'000;

// Indexes the archive open as `a`, whose version was read as `first` after
// the clock read `read_at`, and keeps it in the cache (unless `keep` is false).
CacheSlot index_archive(const std::string& path, const OpenArchive& a, const ArchiveVersion& first, int64_t read_at,
                        bool keep = true) {
  g_index_count.fetch_add(1);
  CacheSlot slot{first, nullptr, nullptr, read_at, read_at};
  if (a.format == Format::Zip) {
    slot.zip = std::make_shared<ZipState>(open_zip(a.fd.get()));
  } else {
    slot.catalogue = std::make_shared<const std::vector<ArchiveEntry>>(tar_catalogue(a));
  }
  ArchiveVersion second = ArchiveVersion::read(path);
  if (!(second == first)) throw Error("Archive changed while it was being indexed");
  if (!keep) return slot;
  auto guard = lock_cache();
  auto& q = *guard;
  for (auto it = q.begin(); it != q.end();) {
    if (same_path(it->version.path, path)) it = q.erase(it);
    else ++it;
  }
  q.push_front(slot);
  while (q.size() > 2) q.pop_back();
  return slot;
}

// A zip's cached state read again where its version's times cannot tell it
// from another file's: the end record and the directory's bytes are compared
// with the file open as `fd`. The same: the directory is kept with its local
// headers to be checked again, now as read at `read_at` (in the cache, where
// the slot still is, unless `keep` is false). Otherwise nothing.
std::optional<CacheSlot> read_again(const std::string& path, int fd, const CacheSlot& slot, int64_t read_at, bool keep) {
  if (!slot.zip) return std::nullopt;  // a tar has no directory: it is read anew
  try {
    if (!slot.zip->reader->holds_this_directory(fd)) return std::nullopt;
  } catch (const Error& e) {
    throw Error(wrap_error("Read ZIP", e.text()));
  }
  if (!(version_of(path, fd) == slot.version)) throw Error("Archive changed while it was being indexed");
  CacheSlot again{slot.version, nullptr, slot.zip->recheck(), read_at, slot.first_read_at};
  // Times that lie ahead of the clock (set so, or stamped by a clock that
  // runs ahead) never settle by this clock. The file's own clock had reached
  // them when they were first read; once it has also passed their step (or a
  // tick of the clock, whichever is longer) and the bytes are still the
  // same, a later change shows in the times, and the state serves as any
  // settled one.
  again.settled = read_at - slot.first_read_at >= std::max(time_step(slot.version), kLongestWait);
  if (keep) {
    auto guard = lock_cache();
    for (CacheSlot& s : *guard)
      if (s.version == slot.version && s.zip == slot.zip) s = again;
  }
  return again;
}

// An archive open for one command, and its state at the version opened.
struct Opened {
  OpenArchive archive;
  CacheSlot slot;
};

// An archive open for one command, from the cache when it holds the version
// opened (and, where the version's times cannot tell, the same bytes);
// indexed and kept there otherwise (unless `keep` is false).
Opened open_indexed(const std::string& path, OpenArchive a, bool keep = true) {
  const int fd = a.fd.get();
  int64_t read_at = change_clock();
  ArchiveVersion version = version_of(path, fd);
  if (const int64_t settled = settled_at(version); read_at < settled && settled - read_at <= kLongestWait) {
    while ((read_at = change_clock()) < settled) {
      std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<int64_t>(settled - read_at, 1'000'000)));
    }
    version = version_of(path, fd);
  }
  if (std::optional<CacheSlot> slot = cache_lookup(version)) {
    if (!racy(*slot)) return {std::move(a), std::move(*slot)};
    if (std::optional<CacheSlot> again = read_again(path, fd, *slot, read_at, keep)) return {std::move(a), std::move(*again)};
  }
  CacheSlot slot = index_archive(path, a, version, read_at, keep);
  return {std::move(a), std::move(slot)};
}

// Fails unless the archive open as `fd` still is the version that was read.
void check_unchanged(const Opened& o, const char* what) {
  if (!(version_of(o.slot.version.path, o.archive.fd.get()) == o.slot.version)) throw Error(what);
}

}  // namespace

Catalogue cached_entries(const std::string& path) {
  ArchiveVersion first = ArchiveVersion::read(path);
  std::optional<CacheSlot> slot = cache_lookup(first);
  // A zip is listed once every local header agrees with its record; those
  // that the viewer checked already are not read again.
  if (slot && !racy(*slot) && (!slot->zip || slot->zip->reader->all_headers_checked())) return slot->entries();
  const Opened o = open_indexed(path, open_archive(path));
  Catalogue c = o.slot.entries();
  if (o.slot.zip) {
    check_zip_headers(*o.slot.zip->reader, o.archive.fd.get());
    check_unchanged(o, "Archive changed while it was being indexed");
  }
  return c;
}

void clear_cache_for_test() { lock_cache()->clear(); }
uint64_t index_count_for_test() { return g_index_count.load(); }
void whole_second_times_for_test(bool on) { g_whole_second_times.store(on); }

void visit_archive(const std::string& path, const Visitor& visitor) {
  OpenArchive a = open_archive(path);
  if (a.format == Format::Zip) {
    // What a listing or a view read of this version serves; a walk of an
    // archive not listed leaves the cache as it was.
    const Opened o = open_indexed(path, std::move(a), false);
    const int fd = o.archive.fd.get();
    ZipReader& zip = *o.slot.zip->reader;
    const Catalogue c = o.slot.entries();
    // Damage anywhere refuses the walk before any member is handed on.
    check_zip_headers(zip, fd);
    for (const ArchiveEntry& e : *c) {
      const ZipRecord& r = zip.record(e.index);
      std::unique_ptr<ByteReader> data = open_zip_member(zip, fd, e.index);
      Member m{e.name, e.modified, r.size, zip_kind(r), e.index};
      if (visitor(m, *data) == Visit::Stop) return;
    }
    return;
  }
  // A tar is walked as it comes: its damage is met at the member it hits.
  walk_tar(a, [&](const services::archive::TarMember& t, std::string& p, ByteReader& data, uint64_t index) {
    Member m{std::move(p), tar_modified(t.mtime), t.size, tar_kind(t.type), index};
    return visitor(m, data) == Visit::Continue;
  });
}

namespace {

// Whether a stored name is the member path `wanted` once normalised; a name
// that cannot be normalised fails as it does in a listing.
bool names_member(std::string_view name, std::string_view wanted) {
  if (already_normal(name)) {
    if (name.back() == '/') name.remove_suffix(1);
    return name == wanted;
  }
  return member_path(std::string(name)) == wanted;
}

}  // namespace

void visit_member(const std::string& path, const std::string& wanted, const MemberUse& use) {
  ArchiveVersion::read(path);  // a missing archive is told as such first
  Opened o = open_indexed(path, open_archive(path));
  const int fd = o.archive.fd.get();
  if (!o.slot.zip) {
    // A tar is walked to its member: the catalogue says which one holds the
    // name (the last, when it is stored more than once).
    const std::vector<ArchiveEntry>& entries = *o.slot.catalogue;
    const auto entry =
        std::find_if(entries.begin(), entries.end(), [&](const ArchiveEntry& e) { return e.name == wanted; });
    if (entry == entries.end()) throw Error(format_text("Archive entry not found: {}", {wanted}));
    bool found = false;
    walk_tar(o.archive, [&](const services::archive::TarMember& t, std::string& p, ByteReader& data, uint64_t index) {
      if (index < entry->index) return true;
      if (index > entry->index || p != wanted) throw Error("Archive changed while it was being read");
      Member m{std::move(p), tar_modified(t.mtime), t.size, tar_kind(t.type), index};
      use(m, data);
      found = true;
      return false;
    });
    if (!found) throw Error(format_text("Archive entry not found: {}", {wanted}));
    return;
  }
  // A zip's member is the last record of that name in its directory (every
  // name is checked on the way, as a listing checks them). The walk to it
  // reads the local headers up to its own (none that an earlier command
  // checked), and no member it passes may be one that cannot be opened (an
  // encrypted one); a name no member has is told once the walk has been
  // through them all.
  ZipReader& zip = *o.slot.zip->reader;
  std::optional<size_t> found, first_locked;
  for (size_t i = 0; i < zip.size(); ++i) {
    if (names_member(zip.name(i), wanted)) found = i;
    if (!first_locked && zip.encrypted(i)) first_locked = i;
  }
  check_zip_headers(zip, fd, found);
  if (first_locked && *first_locked < (found ? *found : zip.size())) {
    // The walk passes over the members whose name a later one has.
    for (const ArchiveEntry& e : *o.slot.entries()) {
      if (found && e.index == *found) break;
      if (zip.encrypted(e.index)) (void)open_zip_member(zip, fd, e.index);
    }
  }
  if (!found) throw Error(format_text("Archive entry not found: {}", {wanted}));
  const ZipRecord& r = zip.record(*found);
  std::unique_ptr<ByteReader> data = open_zip_member(zip, fd, *found);
  use(Member{wanted, zip_modified(r), r.size, zip_kind(r), *found}, *data);
  check_unchanged(o, "Archive changed while it was being read");
}

Json archive_list(const std::string& path) {
  Catalogue c = cached_entries(path);
  Json arr(Json::value_t::array);
  auto& items = *arr.get_ptr<Json::array_t*>();
  items.reserve(c->size());
  for (const ArchiveEntry& e : *c) items.push_back(to_json(e));
  return arr;
}

std::string archive_list_text(const std::string& path) {
  Catalogue c = cached_entries(path);
  size_t guess = 2;
  for (const ArchiveEntry& e : *c) guess += 60 + e.name.size() + e.modified.size();
  return render_json_array(*c, guess, [](std::string& out, const ArchiveEntry& e) {
    out += "{\"name\":";
    append_json_string(out, e.name);
    out += ",\"size\":";
    append_json_uint(out, e.size);
    out += ",\"isDirectory\":";
    append_json_bool(out, e.is_directory);
    out += ",\"modified\":";
    append_json_string(out, e.modified);
    out.push_back('}');
  });
}

std::vector<models::FileItem> archive_list_dir_items(const std::string& path,
                                                     const std::optional<std::string>& inner_path) {
  std::string inner = member_path(trim_slashes(inner_path.value_or("")));
  Catalogue c = cached_entries(path);
  std::map<std::string, models::FileItem> rows;
  std::string prefix;
  if (!inner.empty()) {
    size_t slash = inner.rfind('/');
    models::FileItem up;
    up.name = "..";
    up.is_directory = true;
    up.entry_path = slash == std::string::npos ? "" : trim_slashes(inner.substr(0, slash));
    rows.emplace("..", std::move(up));
    prefix = inner + "/";
  }
  for (const ArchiveEntry& e : *c) {
    if (e.name.empty()) continue;
    std::string_view rest(e.name);
    if (!prefix.empty()) {
      if (e.name.size() <= prefix.size() || e.name.compare(0, prefix.size(), prefix) != 0) continue;
      rest.remove_prefix(prefix.size());
    }
    size_t slash = rest.find('/');
    std::string child(rest.substr(0, slash));
    if (child.empty()) continue;
    bool direct = slash == std::string_view::npos;
    bool folder = direct ? e.is_directory : true;
    auto it = rows.find(child);
    if (it == rows.end()) {
      models::FileItem item;
      item.name = child;
      item.size = (direct && !folder) ? e.size : 0;
      item.modified = direct ? e.modified : "";
      item.is_directory = folder;
      item.entry_path = inner.empty() ? child : inner + "/" + child;
      rows.emplace(std::move(child), std::move(item));
      continue;
    }
    models::FileItem& row = it->second;
    if (folder) row.is_directory = true;
    if (row.modified.empty() && direct) row.modified = e.modified;
    if (row.size == 0 && direct && !folder) row.size = e.size;
  }
  std::vector<models::FileItem> items;
  items.reserve(rows.size());
  for (auto& [name, item] : rows) items.push_back(std::move(item));
  return items;
}

Json archive_list_dir(const std::string& path, const std::optional<std::string>& inner_path) {
  return models::to_json(archive_list_dir_items(path, inner_path));
}

}  // namespace quarn::commands::archive
