#include "commands/archive/catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <string_view>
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

std::unique_ptr<ZipReader> open_zip(int fd) {
  try {
    return std::make_unique<ZipReader>(fd);
  } catch (const Error& e) {
    throw Error(wrap_error("Read ZIP", e.text()));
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

std::vector<ArchiveEntry> build_catalogue(const std::string& path) {
  g_index_count.fetch_add(1);
  OpenArchive a = open_archive(path);
  std::vector<ArchiveEntry> out;
  if (a.format == Format::Zip) {
    auto zip = open_zip(a.fd.get());
    out.reserve(zip->size());
    for (size_t i = 0; i < zip->size(); ++i) {
      const ZipRecord& r = zip->record(i);
      out.push_back(ArchiveEntry{member_path(r.name), r.size, r.is_dir(), zip_modified(r), i});
    }
  } else {
    walk_tar(a, [&](const services::archive::TarMember& m, std::string& p, ByteReader&, uint64_t index) {
      out.push_back(ArchiveEntry{std::move(p), m.size, m.type == '5', tar_modified(m.mtime), index});
      return true;
    });
  }
  const std::vector<bool> repeated =
      repeated_later(out.size(), [&](size_t i) { return std::string_view(out[i].name); });
  if (!repeated.empty()) {
    size_t kept = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      if (repeated[i]) continue;
      if (kept != i) out[kept] = std::move(out[i]);
      ++kept;
    }
    out.resize(kept);
  }
  return out;
}

struct CacheSlot {
  ArchiveVersion version;
  Catalogue catalogue;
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
bool already_normal(const std::string& name) {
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
  ArchiveVersion v;
  v.path = path;
  v.dev = st.st_dev;
  v.ino = st.st_ino;
  v.size = static_cast<uint64_t>(st.st_size);
  v.mtime = st.st_mtim.tv_sec;
  v.mtime_nsec = st.st_mtim.tv_nsec;
  v.ctime = st.st_ctim.tv_sec;
  v.ctime_nsec = st.st_ctim.tv_nsec;
  return v;
}

bool ArchiveVersion::operator==(const ArchiveVersion& o) const {
  return dev == o.dev && ino == o.ino && size == o.size && mtime == o.mtime && mtime_nsec == o.mtime_nsec &&
         ctime == o.ctime && ctime_nsec == o.ctime_nsec && same_path(path, o.path);
}

Catalogue cached_entries(const std::string& path) {
  ArchiveVersion first = ArchiveVersion::read(path);
  {
    auto guard = lock_cache();
    for (const CacheSlot& slot : *guard)
      if (slot.version == first) return slot.catalogue;
  }
  Catalogue built = std::make_shared<const std::vector<ArchiveEntry>>(build_catalogue(path));
  ArchiveVersion second = ArchiveVersion::read(path);
  if (!(second == first)) throw Error("Archive changed while it was being indexed");
  auto guard = lock_cache();
  auto& q = *guard;
  for (auto it = q.begin(); it != q.end();) {
    if (same_path(it->version.path, path)) it = q.erase(it);
    else ++it;
  }
  q.push_front(CacheSlot{first, built});
  while (q.size() > 2) q.pop_back();
  return built;
}

void clear_cache_for_test() { lock_cache()->clear(); }
uint64_t index_count_for_test() { return g_index_count.load(); }

void visit_archive(const std::string& path, const Visitor& visitor) {
  OpenArchive a = open_archive(path);
  if (a.format == Format::Zip) {
    auto zip = open_zip(a.fd.get());
    std::vector<std::string> paths(zip->size());
    for (size_t i = 0; i < zip->size(); ++i) paths[i] = member_path(zip->record(i).name);
    const std::vector<bool> repeated =
        repeated_later(paths.size(), [&](size_t i) { return std::string_view(paths[i]); });
    for (size_t i = 0; i < zip->size(); ++i) {
      if (!repeated.empty() && repeated[i]) continue;
      const ZipRecord& r = zip->record(i);
      std::unique_ptr<ByteReader> data;
      try {
        data = zip->open(i);
      } catch (const Error& e) {
        throw Error(wrap_error("Read ZIP entry", e.text()));
      }
      Member m{std::move(paths[i]), zip_modified(r), r.size, zip_kind(r), i};
      if (visitor(m, *data) == Visit::Stop) return;
    }
    return;
  }
  walk_tar(a, [&](const services::archive::TarMember& t, std::string& p, ByteReader& data, uint64_t index) {
    Member m{std::move(p), tar_modified(t.mtime), t.size, tar_kind(t.type), index};
    return visitor(m, data) == Visit::Continue;
  });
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
