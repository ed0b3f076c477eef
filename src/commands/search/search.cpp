/*
 * Searches a local folder tree for entries whose names match the name patterns and, when a content
 * text is set, for regular files that hold it on one line. Walker goes depth-first with an
 * explicit stack of Frames and keeps at most kMaxOpenFolders folder handles open; past that it
 * reads the rest of the oldest folder into memory and closes its handle. An entry that cannot be
 * read raises skipped, and only the first error text is kept. Reaching the hit limit stops the
 * walk and sets limited.
 */
#include "commands/search/search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "commands/search/glob.h"
#include "services/local/fs_util.h"
#include "services/local/local_ops_util.h"
#include "services/local/text.h"
#include "util/error.h"
#include "util/json.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::commands::search {

namespace local = services::local;
using local::check_utf8;
using local::first_chars;
using local::TextFinder;
using local::to_lower;
using local::Utf8Check;

namespace {

// Parallel to kRequired: a field's index is its position in the array form and its case in
// assign_field.
constexpr const char* kFields[7] = {"namePattern", "contentPattern", "recursive", "caseSensitive",
                                    "showHidden",  "minSize",        "maxSize"};
constexpr bool kRequired[7] = {true, false, true, true, false, false, false};
constexpr size_t kMaxOpenFolders = 10;
// A reported match line is trimmed and cut to this many characters.
constexpr size_t kMaxMatchChars = 200;

void assign_field(SearchOptions& o, int index, const Json& v) {
  // Optional fields take null as "not given".
  if (!kRequired[index] && v.is_null()) return;
  switch (index) {
    case 0: o.name_pattern = read_string(v); break;
    case 1: o.content_pattern = read_string(v); break;
    case 2: o.recursive = read_bool(v); break;
    case 3: o.case_sensitive = read_bool(v); break;
    case 4: o.show_hidden = read_bool(v); break;
    case 5: o.min_size = read_u64(v); break;
    case 6: o.max_size = read_u64(v); break;
  }
}

// Local time as "YYYY-MM-DD HH:MM"; empty when localtime_r fails.
std::string modified_text(const struct stat& st) {
  struct tm tm {};
  const time_t t = st.st_mtim.tv_sec;
  if (!localtime_r(&t, &tm)) return "";
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return std::string(buf, n);
}

std::string io_error_text(const std::string& path, int err) {
  return "IO error for operation on " + utf8_lossy(path) + ": " + os_error_text(err);
}

// A folder being walked: its open handle, or the rest of its entries read
// ahead when the handle had to be closed to stay under the open limit.
struct Frame {
  // Once dir has been reset, entries come from rest starting at next instead of from readdir.
  std::string path;
  size_t depth = 0;
  util::DirStream dir;
  std::vector<std::pair<std::string, unsigned char>> rest;
  size_t next = 0;
};

class Walker {
 public:
  Walker(const SearchOptions& options, SearchResponse& out)
      : options_(options), out_(out), names_(options.name_pattern, options.case_sensitive) {
    // Content search is set up only for a non-empty text, lower-cased when case is ignored; the
    // read buffer of kMaxContentBytes + 1 bytes is allocated once for the whole walk.
    if (options.content_pattern && !options.content_pattern->empty()) {
      content_ = options.case_sensitive ? *options.content_pattern : to_lower(*options.content_pattern);
      content_ascii_ = check_utf8(content_.data(), content_.size()).ascii;
      exact_ = TextFinder(content_, false);
      folded_ = TextFinder(content_, true);
      // Marks needles that one of the two characters checked by has_special could match once
      // lower-cased.
      fold_meets_special_ = content_.find_first_of("ik") != std::string::npos;
      buffer_.reset(new char[kMaxContentBytes + 1]);
    }
  }
  void run(const std::string& root, util::DirStream root_dir) {
    // The root starts at depth 0 and counts as one open handle.
    stack_.push_back(Frame{root, 0, std::move(root_dir), {}, 0});
    ++open_;
    while (!stack_.empty() && !stopped_) {
      Frame& top = stack_.back();
      std::string name;
      unsigned char type = DT_UNKNOWN;
      if (!next_entry(top, name, type)) {
        // Only a frame that still holds its handle gives one back.
        if (top.dir) --open_;
        stack_.pop_back();
        continue;
      }
      // `top` is not used after visit, which may push a frame and move the stack's storage.
      visit(stack_.size() - 1, name, type);
    }
  }

 private:
  // The next entry of a folder, "." and ".." left out; false at its end.
  bool next_entry(Frame& f, std::string& name, unsigned char& type) {
    if (!f.dir) {
      if (f.next >= f.rest.size()) return false;
      name = std::move(f.rest[f.next].first);
      type = f.rest[f.next].second;
      ++f.next;
      return true;
    }
    for (;;) {
      errno = 0;
      const dirent* de = ::readdir(f.dir.get());
      if (!de) {
        if (errno != 0) count_error(os_error_text(errno));
        return false;
      }
      // Skips "." and ".." by their bytes, before any copy of the name is made.
      if (de->d_name[0] == '.' && (de->d_name[1] == 0 || (de->d_name[1] == '.' && de->d_name[2] == 0))) continue;
      name = de->d_name;
      type = de->d_type;
      return true;
    }
  }

  void count_error(std::string text) {
    ++out_.skipped;
    if (!out_.first_error) out_.first_error = std::move(text);
  }

  // Uses fstatat on the parent's handle while it is open and lstat on the full path once it is
  // closed; links are never followed. Answers 0 or errno.
  int status_at(const Frame& parent, const std::string& full, const std::string& name, struct stat& st) {
    const int rc = parent.dir ? ::fstatat(::dirfd(parent.dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW)
                              : ::lstat(full.c_str(), &st);
    return rc == 0 ? 0 : errno;
  }

  bool size_excluded(uint64_t size) const {
    return (options_.min_size && size < *options_.min_size) || (options_.max_size && size > *options_.max_size);
  }

  void visit(size_t parent_index, const std::string& name, unsigned char type) {
    // Hidden entries are filtered before any system call is made for them.
    const size_t depth = stack_[parent_index].depth + 1;
    if (!keep_search_entry(depth, name, options_.show_hidden)) return;
    const std::string full = local::join_path(stack_[parent_index].path, name);
    const Frame& parent = stack_[parent_index];

    struct stat st {};
    bool have_status = false;
    // Some file systems leave d_type unknown; lstat then fills it in, and its status is reused
    // below.
    if (type == DT_UNKNOWN) {
      if (const int err = status_at(parent, full, name, st)) {
        count_error(io_error_text(full, err));
        return;
      }
      have_status = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }

    // A name that is not valid UTF-8 is matched in its lossy form, held in lossy_.
    if (names_.matches(is_valid_utf8(name) ? std::string_view(name) : std::string_view(lossy_ = utf8_lossy(name)))) {
      if (content_.empty()) {
        add_name_hit(parent, full, name, st, have_status);
      } else {
        add_content_hit(parent, full, name, type, st, have_status);
      }
      if (stopped_) return;
    }

    // Only a real folder is entered; a link to a folder has link type and is not followed.
    if (type == DT_DIR && options_.recursive) descend(full, depth);
  }

  void add_name_hit(const Frame& parent, const std::string& full, const std::string& name, struct stat& st,
                    bool have_status) {
    if (!have_status) {
      if (const int err = status_at(parent, full, name, st)) {
        count_error(io_error_text(full, err));
        return;
      }
    }
    // Folders count as size 0, so any minSize above 0 excludes every folder.
    const uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    if (size_excluded(size)) return;
    add_hit(full, name, st, size, std::nullopt);
  }

  void add_content_hit(const Frame& parent, const std::string& full, const std::string& name, unsigned char type,
                       struct stat& st, bool have_status) {
    if (type != DT_REG) {
      // Folders, links and special files are never content hits; their
      // status is still read so that a vanished entry is counted.
      if (!have_status) {
        if (const int err = status_at(parent, full, name, st)) count_error(io_error_text(full, err));
      }
      return;
    }
    // O_NOFOLLOW fails on a link put in place after the listing; O_NONBLOCK keeps a FIFO from
    // blocking.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    util::UniqueFd file(parent.dir ? ::openat(::dirfd(parent.dir.get()), name.c_str(), flags)
                                   : ::open(full.c_str(), flags));
    const int fd = file.get();
    if (fd < 0) {
      const int open_err = errno;
      // Tell an entry that cannot be examined from one that is not examined.
      if (!have_status) {
        if (const int err = status_at(parent, full, name, st)) {
          count_error(io_error_text(full, err));
          return;
        }
      }
      // A failed open is counted only for a file that would otherwise have been read: regular,
      // inside the size range and within kMaxContentBytes.
      if (!S_ISREG(st.st_mode) || size_excluded(static_cast<uint64_t>(st.st_size)) ||
          static_cast<uint64_t>(st.st_size) > kMaxContentBytes) {
        return;
      }
      count_error(utf8_lossy(full) + ": " + os_error_text(open_err));
      return;
    }
    // Status is taken again from the open descriptor, so the checks apply to what was actually
    // opened.
    if (::fstat(fd, &st) != 0) {
      count_error(io_error_text(full, errno));
      return;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (!S_ISREG(st.st_mode) || size_excluded(size) || size > kMaxContentBytes) return;

    // One byte more than the limit is asked for, so a file that grew past the limit after the
    // fstat shows got above it and is skipped.
    const ssize_t n = util::read_all(fd, buffer_.get(), kMaxContentBytes + 1);
    if (n < 0) {
      count_error(utf8_lossy(full) + ": " + os_error_text(errno));
      return;
    }
    const size_t got = static_cast<size_t>(n);
    if (got > kMaxContentBytes) return;
    auto line = first_matching_line(buffer_.get(), got);
    if (!line) return;
    add_hit(full, name, st, size, std::string(first_chars(local::trim_unicode_space(*line), kMaxMatchChars)));
  }

  void add_hit(const std::string& full, const std::string& name, const struct stat& st, uint64_t size,
               std::optional<std::string> match_line) {
    // The hit that would go past kMaxHits is dropped and stops the walk, so `limited` means at
    // least one more hit existed.
    if (out_.results.size() >= kMaxHits) {
      out_.limited = true;
      stopped_ = true;
      return;
    }
    SearchResult r;
    r.path = utf8_lossy(full);
    r.name = utf8_lossy(name);
    r.size = size;
    r.modified = modified_text(st);
    r.is_directory = S_ISDIR(st.st_mode);
    r.is_symlink = S_ISLNK(st.st_mode);
    r.match_line = std::move(match_line);
    out_.results.push_back(std::move(r));
  }

  // The first line holding the content text, or nothing: also for content
  // with a NUL byte or that is not UTF-8. Where lower-casing keeps offsets
  // the text is sought first and the content checked only when it is found,
  // so that most files are scanned once.
  std::optional<std::string_view> first_matching_line(const char* data, size_t len) {
    const std::string_view text(data, len);
    // Direct search needs case sensitivity, or an ASCII needle that cannot meet a special
    // character in the text. Otherwise the whole text is lower-cased first and searched with
    // exact_, with offsets kept only when the text is ASCII.
    const bool direct = options_.case_sensitive || (content_ascii_ && !(fold_meets_special_ && has_special(text)));
    if (direct) {
      const auto line = find_line(options_.case_sensitive ? exact_ : folded_, text, text, true);
      // The NUL and UTF-8 checks run only after a hit, so a file without the text is scanned just
      // once.
      if (!line || std::memchr(data, 0, len) || !check_utf8(data, len).valid) return std::nullopt;
      return line;
    }
    if (std::memchr(data, 0, len)) return std::nullopt;
    const Utf8Check check = check_utf8(data, len);
    if (!check.valid) return std::nullopt;
    to_lower(text, lowered_);
    return find_line(exact_, lowered_, text, check.ascii);
  }

  // KELVIN SIGN and CAPITAL I WITH DOT ABOVE: the only characters whose
  // lower case holds an ASCII letter ("k"; "i" and a combining dot).
  static bool has_special(std::string_view text) {
    static const TextFinder kelvin("\xE2\x84\xAA", false), dotted_i("\xC4\xB0", false);
    return kelvin.find(text) != std::string_view::npos || dotted_i.find(text) != std::string_view::npos;
  }

  // The first line of `hay` (the text, or its lower case) holding the
  // finder's needle, as the same line of the original text; `same_offsets`
  // when every character of `hay` sits where it does in the original.
  static std::optional<std::string_view> find_line(const TextFinder& finder, std::string_view hay,
                                                   std::string_view original, bool same_offsets) {
    const size_t need = finder.needle().size();
    size_t from = 0;
    for (;;) {
      const size_t pos = finder.find(hay, from);
      if (pos == std::string_view::npos) return std::nullopt;
      const size_t start = line_start(hay, pos);
      const size_t end = line_content_end(hay, pos);
      // A hit that runs past its line's end crosses a line feed or a trailing carriage return; the
      // search goes on one byte later.
      if (pos + need <= end) {
        if (same_offsets) return original.substr(start, end - start);
        // Lower-casing changed lengths but kept the line feeds: take the line
        // with the same number in the original text.
        return nth_line(original, count_line_feeds(hay.data(), start));
      }
      from = pos + 1;
    }
  }

  static size_t line_start(std::string_view s, size_t pos) {
    // Looks through the first pos bytes only; 0 when the hit is on the first line.
    const void* lf = ::memrchr(s.data(), '\n', pos);
    return lf ? static_cast<size_t>(static_cast<const char*>(lf) - s.data()) + 1 : 0;
  }

  // End of the line's text: before its line feed and a carriage return just
  // before that.
  static size_t line_content_end(std::string_view s, size_t pos) {
    const void* lf = std::memchr(s.data() + pos, '\n', s.size() - pos);
    if (!lf) return s.size();
    size_t end = static_cast<size_t>(static_cast<const char*>(lf) - s.data());
    // Strips the carriage return of a CRLF ending.
    if (end > 0 && s[end - 1] == '\r') --end;
    return end;
  }

  static size_t count_line_feeds(const char* p, size_t n) {
    size_t count = 0;
    const char* end = p + n;
    while (p < end) {
      const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
      if (!lf) break;
      ++count;
      p = static_cast<const char*>(lf) + 1;
    }
    return count;
  }

  // `number` counts the line feeds before the line; an empty view comes back when the text has
  // fewer lines.
  static std::string_view nth_line(std::string_view s, size_t number) {
    size_t start = 0;
    for (size_t i = 0; i < number; ++i) {
      const size_t lf = s.find('\n', start);
      if (lf == std::string_view::npos) return {};
      start = lf + 1;
    }
    const size_t end = line_content_end(s, start);
    return s.substr(start, end - start);
  }

  void descend(const std::string& full, size_t depth) {
    // The open handle limit is enforced before the new folder is opened.
    if (open_ >= kMaxOpenFolders) read_ahead_oldest();
    util::DirStream dir(::opendir(full.c_str()));
    if (!dir) {
      count_error(io_error_text(full, errno));
      return;
    }
    ++open_;
    stack_.push_back(Frame{full, depth, std::move(dir), {}, 0});
  }

  // Closes the oldest open folder handle after reading the rest of its entries.
  void read_ahead_oldest() {
    // The first frame with a handle is the one nearest the root, which will be resumed last. Its
    // remaining entries and types are read into rest, and its later entries are then examined by
    // full path.
    for (auto& f : stack_) {
      if (!f.dir) continue;
      std::string name;
      unsigned char type;
      std::vector<std::pair<std::string, unsigned char>> rest;
      while (next_entry(f, name, type)) rest.emplace_back(std::move(name), type);
      f.dir.reset();
      f.rest = std::move(rest);
      f.next = 0;
      --open_;
      return;
    }
  }

  const SearchOptions& options_;
  SearchResponse& out_;
  NamePatterns names_;
  std::string content_;
  std::unique_ptr<char[]> buffer_;
  bool content_ascii_ = false;
  bool fold_meets_special_ = false;  // the text holds an "i" or a "k"
  TextFinder exact_{"", false};
  TextFinder folded_{"", true};
  std::string lowered_;
  std::string lossy_;
  std::vector<Frame> stack_;
  size_t open_ = 0;
  bool stopped_ = false;
};

}  // namespace

// In the object form, unknown keys are ignored, a duplicated key throws and a missing required
// field throws. The array form needs exactly seven values in kFields order.
SearchOptions read_search_options(const Json& value) {
  SearchOptions o;
  if (value.is_object()) {
    bool seen[7] = {};
    for (auto it = value.begin(); it != value.end(); ++it) {
      int index = -1;
      for (int i = 0; i < 7; ++i) {
        if (it.key() == kFields[i]) index = i;
      }
      // Unknown keys are skipped without error.
      if (index < 0) continue;
      if (seen[index]) throw Error(std::string("duplicate field `") + kFields[index] + "`");
      seen[index] = true;
      assign_field(o, index, it.value());
    }
    for (int i = 0; i < 7; ++i) {
      if (kRequired[i] && !seen[i]) throw Error(std::string("missing field `") + kFields[i] + "`");
    }
    return o;
  }
  if (value.is_array()) {
    if (value.size() < 7) {
      throw Error("invalid length " + std::to_string(value.size()) +
                  ", expected struct SearchOptions with 7 elements");
    }
    if (value.size() > 7) {
      throw Error("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    }
    for (int i = 0; i < 7; ++i) assign_field(o, i, value[static_cast<size_t>(i)]);
    return o;
  }
  throw Error(invalid_type_text(value, "struct SearchOptions"));
}

Json to_json(const SearchResponse& r) {
  Json results = Json::array();
  for (const auto& hit : r.results) {
    Json j = Json::object();
    j["path"] = hit.path;
    j["name"] = hit.name;
    j["size"] = hit.size;
    j["modified"] = hit.modified;
    j["isDirectory"] = hit.is_directory;
    j["isSymlink"] = hit.is_symlink;
    j["matchLine"] = json_or_null(hit.match_line);
    results.push_back(std::move(j));
  }
  Json out = Json::object();
  out["results"] = std::move(results);
  out["limited"] = r.limited;
  out["skipped"] = r.skipped;
  out["firstError"] = json_or_null(r.first_error);
  return out;
}

// The root is always kept; hidden names are dropped only when showHidden is given and false.
bool keep_search_entry(size_t depth, std::string_view name, std::optional<bool> show_hidden) {
  if (depth == 0) return true;
  if (!show_hidden.has_value() || *show_hidden) return true;
  // A name's first byte is "." exactly when its lossy text begins with ".".
  return name.empty() || name[0] != '.';
}

SearchResponse fs_search(const std::string& path, const SearchOptions& options) {
  struct stat st {};
  // The root must be an absolute path to a folder; stat follows links, so a link to a folder is
  // accepted as the root.
  if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw Error("Local directory not found: " + path);
  }
  util::DirStream root(::opendir(path.c_str()));
  if (!root) throw Error(last_os_error_text());
  SearchResponse response;
  Walker walker(options, response);
  walker.run(path, std::move(root));
  return response;
}

}  // namespace quarn::commands::search
