/*
 * Builds a new zip archive from sources that lie below a base folder. archive_create checks the
 * output name and the source list, resolves the output's folder and the base to canonical paths,
 * refuses an output that already exists, and opens a hidden temporary file in the output's folder.
 * A Packer then walks each source through open descriptors, adding each folder before its contents
 * and copying each regular file into the ZipWriter. The temporary file is renamed to the output,
 * without replacing anything, only after finish and fsync succeed; any failure closes and unlinks
 * it.
 */
#include "commands/archive/create.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>

#include "commands/archive/catalogue.h"
#include "platform/rename_noreplace.h"
#include "services/archive/zip_writer.h"
#include "util/error.h"
#include "util/random.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::commands::archive {

using services::archive::DosDateTime;
using util::UniqueFd;
using services::archive::ZipWriter;

namespace {

// A file whose size is at least this value is started with start_file's third argument set to
// true.
constexpr uint64_t kLargeFile = 0xFFFFFFFF;

// realpath resolves links, "." and ".."; its buffer is copied and then freed, and a failure throws
// the OS error text.
std::string canonical(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) throw Error(last_os_error_text());
  std::string out(r);
  free(r);
  return out;
}

// True when `inner` is `outer` or lies below it (absolute canonical paths).
bool at_or_below(const std::string& inner, const std::string& outer) {
  // Compares whole components, so "/a/b/c" is below "/a/b" but "/a/bc" is not.
  auto a = split_path(inner), b = split_path(outer);
  return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
}

// The source relative to the base folder: plain names only.
std::optional<std::string> relative_source(const std::string& source, const std::string& base) {
  std::string rest = source;
  auto sc = split_path(source), bc = split_path(base);
  bool absolute = !source.empty() && source[0] == '/';
  if (absolute && sc.size() >= bc.size() && std::equal(bc.begin(), bc.end(), sc.begin())) {
    rest.clear();
    for (size_t i = bc.size(); i < sc.size(); ++i) rest += (rest.empty() ? "" : "/") + sc[i];
    // (a "." or ".." below the base stays and is refused below)
  } else if (absolute) {
    return std::nullopt;
  }
  std::string out;
  bool first = true;
  size_t pos = 0;
  // The "<=" also reads the last component after the final slash; empty components are skipped.
  while (pos <= rest.size()) {
    size_t slash = rest.find('/', pos);
    if (slash == std::string::npos) slash = rest.size();
    std::string c = rest.substr(pos, slash - pos);
    pos = slash + 1;
    if (c.empty()) continue;
    if (c == "..") return std::nullopt;
    if (c == ".") {
      if (first) return std::nullopt;
      continue;
    }
    first = false;
    out += (out.empty() ? "" : "/") + c;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The current time as UTC calendar fields for the ZipWriter; gmtime_r fills a local struct.
DosDateTime now_utc() {
  time_t t = ::time(nullptr);
  struct tm tm {};
  gmtime_r(&t, &tm);
  DosDateTime d;
  d.year = static_cast<uint16_t>(tm.tm_year + 1900);
  d.month = static_cast<uint8_t>(tm.tm_mon + 1);
  d.day = static_cast<uint8_t>(tm.tm_mday);
  d.hour = static_cast<uint8_t>(tm.tm_hour);
  d.minute = static_cast<uint8_t>(tm.tm_min);
  d.second = static_cast<uint8_t>(tm.tm_sec);
  return d;
}

class Packer {
 public:
  Packer(ZipWriter& zip, std::string base) : zip_(zip), base_(std::move(base)) {}

  // Walks one source, the folder itself before its contents, entries in the
  // order the file system lists them, never following a link.
  void walk(int parent, const std::string& name_in_parent, const std::string& full, const std::string& rel) {
    // A link is inspected as itself, so it ends as an unsupported type rather than being followed.
    struct stat st {};
    if (::fstatat(parent, name_in_parent.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      throw walk_error(full, last_os_error_text());
    // The name is checked before the type, so folders and files must both have representable
    // names.
    std::string name = entry_name(rel);
    if (S_ISDIR(st.st_mode)) {
      try {
        // The trailing "/" makes this a folder entry, written before any of its children.
        zip_.add_directory(name + "/", 040755);
      } catch (const Error& e) {
        throw Error(format_text("Archive directory {}: {}", {name, e.text()}));
      }
      // O_NOFOLLOW makes the open fail if a link has replaced the folder since fstatat.
      int fd = ::openat(parent, name_in_parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) throw walk_error(full, last_os_error_text());
      util::DirStream dir = util::dir_stream(UniqueFd(fd));
      if (!dir) throw walk_error(full, last_os_error_text());
      for (;;) {
        // errno is cleared so that a null from readdir can be told apart: the end of the folder or
        // a read error.
        errno = 0;
        struct dirent* d = ::readdir(dir.get());
        if (!d) {
          if (errno != 0) throw walk_error(full, last_os_error_text());
          break;
        }
        std::string child = d->d_name;
        if (child == "." || child == "..") continue;
        // Children are opened relative to this stream's descriptor, not by path, and both the
        // display path and the member name grow by the child.
        walk(::dirfd(dir.get()), child, full + "/" + child, rel + "/" + child);
      }
      return;
    }
    if (S_ISREG(st.st_mode)) {
      add_file(parent, name_in_parent, name);
      return;
    }
    throw Error(format_text("Unsupported ZIP source type: {}", {name}));
  }

 private:
  static Error walk_error(const std::string& path, const std::string& os) {
    return Error(wrap_error("Read archive source", format_text("IO error for operation on {}: {}", {path, os})));
  }

  // Refuses names that are not valid UTF-8 and any name member_path would change or reject, such
  // as "a\b", "a//b", "./a" or one holding "..", so the stored name reads back unchanged.
  static std::string entry_name(const std::string& rel) {
    if (!is_valid_utf8(rel)) throw Error("Invalid ZIP source name encoding");
    std::string normal = member_path(rel);
    if (normal != rel) throw Error(format_text("Cannot represent source name in ZIP: {}", {rel}));
    return rel;
  }

  void add_file(int parent, const std::string& name_in_parent, const std::string& name) {
    // No-follow and non-blocking: a link or a pipe put in the file's place
    // since the walk is refused rather than read.
    int fd = ::openat(parent, name_in_parent.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw Error(format_text("Open {}: {}", {name, last_os_error_text()}));
    UniqueFd file(fd);
    struct stat st {};
    // The type is checked on the descriptor actually opened, not on the earlier fstatat result.
    if (::fstat(fd, &st) != 0) throw Error(format_text("Inspect {}: {}", {name, last_os_error_text()}));
    if (!S_ISREG(st.st_mode)) throw Error(format_text("Unsupported ZIP source type: {}", {name}));
    uint64_t size = static_cast<uint64_t>(st.st_size);
    try {
      zip_.start_file(name, 0100644, size >= kLargeFile, 6);
    } catch (const Error& e) {
      throw Error(format_text("Archive file {}: {}", {name, e.text()}));
    }
    uint64_t copied = 0;
    for (;;) {
      ssize_t r = util::read_all(fd, buf_.data(), buf_.size());
      if (r < 0) throw Error(format_text("Archive file {}: {}", {name, last_os_error_text()}));
      if (r == 0) break;
      try {
        zip_.write(buf_.data(), static_cast<size_t>(r));
      } catch (const Error& e) {
        throw Error(format_text("Archive file {}: {}", {name, e.text()}));
      }
      copied += static_cast<uint64_t>(r);
    }
    // A file that grew or shrank between fstat and the end of the copy is refused.
    if (copied != size) throw Error(format_text("File changed during archiving: {}", {name}));
  }

  ZipWriter& zip_;
  std::string base_;
  // One 256 KiB buffer is reused for every file of the run.
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(256 * 1024);
};

}  // namespace

void archive_create(const std::string& output_path, const std::vector<std::string>& source_paths,
                    const std::string& base_dir) {
  // Lower-cases ASCII letters only, so "A.ZIP" passes the suffix check.
  std::string lower = output_path;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".zip") != 0) throw Error("Only ZIP creation is supported");
  if (source_paths.empty()) throw Error("Select files to archive");

  std::string out_parent;
  {
    // Trailing slashes are dropped before the split: "/x.zip" gives "/", "d/x.zip" gives "d" and
    // "x.zip" gives ".".
    std::string trimmed = output_path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    out_parent = slash == std::string::npos ? "" : trimmed.substr(0, slash == 0 ? 1 : slash);
    if (out_parent.empty()) out_parent = ".";
  }
  std::string out_dir, base;
  try {
    out_dir = canonical(out_parent);
  } catch (const Error& e) {
    throw Error(wrap_error("Open output directory", e.text()));
  }
  try {
    base = canonical(base_dir);
  } catch (const Error& e) {
    throw Error(wrap_error("Open source directory", e.text()));
  }
  struct stat st {};
  // lstat refuses anything already at the path, a dangling link included.
  if (::lstat(output_path.c_str(), &st) == 0) throw Error(format_text("Archive already exists: {}", {output_path}));

  // The temporary name sits in the canonical output folder, so the final rename stays within one
  // folder; the root case avoids a doubled slash. O_EXCL refuses a name that is already taken.
  std::string tmp = (out_dir == "/" ? std::string() : out_dir) + "/.tmp" + random_alnum(6);
  int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Failures to write the archive (a full disk above all) name it, never the
  // temporary file it is written as first.
  const std::string at_output = " at path \"" + utf8_lossy(output_path) + "\"";
  if (fd < 0) throw Error(wrap_error("Create ZIP", last_os_error_text() + at_output));
  UniqueFd out(fd);
  try {
    ZipWriter zip(out.get(), now_utc(), output_path);
    Packer packer(zip, base);
    // The base is opened once, and every source's parent is opened relative to this handle.
    int base_fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base_fd < 0) throw Error(wrap_error("Open source directory", last_os_error_text()));
    UniqueFd base_handle(base_fd);
    for (const std::string& source : source_paths) {
      auto rel = relative_source(source, base);
      if (!rel) throw Error(format_text("Invalid archive source: {}", {source}));
      std::string full = (base == "/" ? std::string() : base) + "/" + *rel;
      // Refuses when the output's folder is the source or lies below it: with base /h, source "d"
      // and output /h/d/o.zip, /h/d is at /h/d.
      if (at_or_below(out_dir, full)) throw Error("Output archive would be inside its source directory");
      // The source's own parent, opened below the base without following links.
      size_t slash = rel->rfind('/');
      UniqueFd parent;
      if (slash == std::string::npos) {
        parent = UniqueFd(::fcntl(base_handle.get(), F_DUPFD_CLOEXEC, 0));
      } else {
        int pfd = ::openat(base_handle.get(), rel->substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (pfd < 0)
          throw Error(wrap_error("Read archive source", format_text("IO error for operation on {}: {}", {full, last_os_error_text()})));
        parent = UniqueFd(pfd);
      }
      // Catches a failed descriptor duplication for a top-level source.
      if (!parent) throw Error(last_os_error_text());
      packer.walk(parent.get(), slash == std::string::npos ? *rel : rel->substr(slash + 1), full, *rel);
    }
    try {
      zip.finish();
    } catch (const Error& e) {
      throw Error(wrap_error("Finish ZIP", e.text()));
    }
    // The data reach the disk before the file gets its public name.
    if (::fsync(out.get()) != 0) throw Error(wrap_error("Flush ZIP", last_os_error_text() + at_output));
    out.reset();
    if (int err = platform::rename_noreplace(tmp, output_path); err != 0)
      throw Error(format_text("Publish ZIP {}: {}", {output_path, platform::rename_noreplace_error_text(err)}));
  } catch (...) {
    out.reset();
    ::unlink(tmp.c_str());
    throw;
  }
}

}  // namespace quarn::commands::archive
