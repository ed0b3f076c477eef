/*
 * Checks an https JSON feed for a newer release for the configured target, downloads its package
 * into a temporary file beside the installed executable, verifies its minisign signature and
 * trusted comment, and moves it over the executable by rename. It can also re-execute the process.
 * download and verify take the Update that check answered, and install takes the PackageFile that
 * download returned. A PackageFile dropped before install renames it unlinks its temporary file.
 * restart_process is separate and replaces the running process.
 */
#include "services/updater/updater.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "net/http/client.h"
#include "services/updater/minisign.h"
#include "services/updater/semver.h"
#include "util/error.h"
#include "util/json.h"
#include "util/random.h"
#include "util/unique_fd.h"

namespace quarn::services::updater {

namespace fs = std::filesystem;

namespace {

// The feed is refused beyond 1 MiB.
constexpr uint64_t kMaxFeedBytes = 1 << 20;
// A package is read back for its signature in pieces of this size.
constexpr size_t kVerifyChunk = 256 * 1024;

// GET url (following up to five redirects, https only); hands every piece
// of a successful answer's body to `on_piece`, after `on_head` has seen its
// head. Throws Error with the reason.
void http_get(const std::string& url, const char* accept, const std::string& user_agent,
              const std::function<void(const net::http::Head&)>& on_head,
              const std::function<void(std::string_view)>& on_piece) {
  net::http::Request request;
  request.url = url;
  request.headers = {{"Accept", accept}, {"User-Agent", user_agent}};
  request.max_redirects = 5;
  request.on_head = on_head;
  // The body of a refusal (an error page) is not read: the status fails the
  // request afterwards.
  request.on_body = on_piece;
  // A new client is created for each request.
  const net::http::Result result = net::http::Client::create()->send(request);
  if (result.failure) throw Error(*result.failure);
  const long status = result.head.status;
  // Redirects are followed first, so only the final status is checked; anything outside 2xx
  // throws.
  if (status < 200 || status > 299) throw Error("the server answered with status " + std::to_string(status));
}

std::string too_large(uint64_t limit) { return "the response is larger than " + std::to_string(limit) + " bytes"; }

std::string user_agent(const UpdaterConfig& c) { return "quarn-updater/" + c.current_version; }

// Reads two ASCII digits at `at` as 0 to 99; answers -1 when they run past the end or are not
// digits, which every caller treats as invalid.
int two(const std::string& s, size_t at) {
  if (at + 2 > s.size() || !isdigit(s[at]) || !isdigit(s[at + 1])) return -1;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

}  // namespace

// For example "linux-x86_64"; answers "linux-unknown" when uname fails.
std::string current_target() {
  utsname u{};
  if (uname(&u) != 0) return "linux-unknown";
  return std::string("linux-") + u.machine;
}

// Reformats an RFC 3339 time as the date, a space, the hour without padding, minutes, seconds, the
// fraction and a ±HH:MM:SS offset. For example, a time part "09:05:07.250+02:00" becomes
// "9:05:07.25 +02:00:00", and a missing fraction shows as ".0".
std::optional<std::string> display_offset_date_time(const std::string& s) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' ||
      s[16] != ':') {
    // 20 characters is the shortest valid form, "YYYY-MM-DDTHH:MM:SSZ".
    return std::nullopt;
  }
  for (size_t i : {0u, 1u, 2u, 3u}) {
    if (!isdigit(s[i])) return std::nullopt;
  }
  int month = two(s, 5), day = two(s, 8), hour = two(s, 11), minute = two(s, 14), second = two(s, 17);
  // Second 60 is allowed for leap seconds; the day is not checked against the month.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60) {
    return std::nullopt;
  }
  size_t i = 19;
  std::string fraction;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isdigit(s[i])) fraction += s[i++];
    if (fraction.empty() || fraction.size() > 9) return std::nullopt;
  }
  std::string offset;
  // 'Z' must be the last character.
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) {
    offset = "+00:00:00";
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
    int oh = two(s, i + 1), om = two(s, i + 4);
    if (oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
    offset = s.substr(i, 3) + ":" + s.substr(i + 4, 2) + ":00";
  } else {
    return std::nullopt;
  }
  // The subsecond is shown with its significant digits, at least one.
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";
  char buf[64];
  // The longest output is 39 characters, well within the 64-byte buffer.
  std::snprintf(buf, sizeof buf, "%s %d:%02d:%02d.%s %s", s.substr(0, 10).c_str(), hour, minute, second,
                fraction.c_str(), offset.c_str());
  return std::string(buf);
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {
  const std::string& url = config_.endpoint;
  // The prefix check is case-sensitive.
  if (url.rfind("https://", 0) != 0) throw EndpointError("the update feed must be an https URL: " + url);
  if (config_.public_key.empty()) throw BuildError("no update signing key is configured in this build");
  try {
    check_public_key(config_.public_key);
  } catch (const Error&) {
    throw BuildError("the update signing key is not a minisign public key");
  }
  // The running version is proven parseable here, so check and install dereference it without
  // testing again.
  if (!parse_semver(config_.current_version)) {
    throw BuildError("the running version is not a semantic version: " + config_.current_version);
  }
}

std::optional<Update> Updater::check() const {
  std::string text;
  http_get(config_.endpoint, "application/json", user_agent(config_), nullptr, [&](std::string_view piece) {
    // The text grows piece by piece and is refused once it would pass kMaxFeedBytes.
    if (text.size() + piece.size() > kMaxFeedBytes) throw Error(too_large(kMaxFeedBytes));
    text.append(piece);
  });
  Json feed;
  try {
    feed = parse_json_strict(text);
  } catch (const Error& e) {
    throw Error("the update feed is not valid JSON: " + e.text());
  }
  if (!feed.is_object() || !feed.contains("version") || !feed["version"].is_string()) {
    throw Error("the update feed has no version");
  }
  std::string version = feed["version"].get<std::string>();
  auto offered = parse_semver(version);
  if (!offered) throw Error("the update feed's version is not a semantic version: " + version);
  auto running = parse_semver(config_.current_version);
  // Only a newer release is ever offered: no downgrade, no reinstall.
  if (compare_semver(*offered, *running) <= 0) return std::nullopt;

  auto platforms = feed.find("platforms");
  // The feed must list this build's target, or the check fails rather than answering no update.
  if (platforms == feed.end() || !platforms->is_object() || !platforms->contains(config_.target)) {
    throw Error("the update feed has no entry for " + config_.target);
  }
  const Json& entry = (*platforms)[config_.target];
  if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") ||
      !entry["signature"].is_string()) {
    throw Error("the update feed's entry for " + config_.target + " needs a url and a signature");
  }
  Update u;
  u.version = version;
  u.url = entry["url"].get<std::string>();
  std::string sig = entry["signature"].get<std::string>();
  // The signature may be minisign text, detected by "untrusted comment:" anywhere in it, or that
  // text in base64.
  if (sig.find("untrusted comment:") == std::string::npos) {
    try {
      sig = base64_decode(sig);
    } catch (const Error&) {
      throw Error("the update feed's signature is neither minisign text nor base64");
    }
  }
  u.signature = sig;
  // notes is optional and ignored unless it is a string; pub_date is optional, but a present
  // string must parse.
  if (auto n = feed.find("notes"); n != feed.end() && n->is_string()) u.body = n->get<std::string>();
  if (auto d = feed.find("pub_date"); d != feed.end() && d->is_string()) {
    u.date = display_offset_date_time(d->get<std::string>());
    if (!u.date) throw Error("the update feed's pub_date is not an RFC 3339 time");
  }
  return u;
}

// The moved-from file gets an empty name, so its destructor unlinks nothing.
PackageFile::PackageFile(PackageFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      fd_(std::move(other.fd_)),
      dir_path_(std::move(other.dir_path_)),
      name_(std::exchange(other.name_, std::string())),
      size_(other.size_) {}

// Unlinks the temporary file by name relative to the folder handle while the name is set; install
// clears the name after renaming, and unlink errors are ignored.
PackageFile::~PackageFile() {
  if (!name_.empty() && dir_) ::unlinkat(dir_.get(), name_.c_str(), 0);
}

PackageFile Updater::download(const Update& update,
                              const std::function<void(uint64_t, std::optional<uint64_t>)>& on_chunk,
                              const std::function<void()>& on_finish) const {
  const uint64_t limit = config_.max_package_bytes;
  PackageFile package;
  // The package goes beside the executable it replaces, so that installing
  // it is a rename within one folder.
  package.dir_path_ = config_.install_path.parent_path();
  // An install path without a folder puts the package in the current directory.
  if (package.dir_path_.empty()) package.dir_path_ = ".";
  const std::string where = "cannot write a package file in " + package.dir_path_.string();
  package.dir_.reset(::open(package.dir_path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!package.dir_) throw Error(where + ": " + last_os_error_text());
  // At most 17 names are tried, attempts 0 to 16, and only name collisions retry. O_EXCL and
  // O_NOFOLLOW refuse an existing file or link, and mode 0600 lasts until install sets the real
  // mode.
  for (int attempt = 0; !package.fd_; ++attempt) {
    const std::string name = ".quarn-update-" + random_alnum(12);
    package.fd_.reset(
        ::openat(package.dir_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (package.fd_) {
      package.name_ = name;
    } else if (errno != EEXIST || attempt >= 16) {
      throw Error(where + ": " + last_os_error_text());
    }
  }

  std::optional<uint64_t> declared;
  uint64_t received = 0;
  http_get(
      update.url, "application/octet-stream", user_agent(config_),
      [&](const net::http::Head& head) {
        // Heads that are not successful, such as redirects or errors, are skipped, so the length
        // check applies only to the final answer.
        if (!head.success()) return;
        declared = head.content_length;
        // Refused on its head: not a byte of such a body is read.
        if (declared && *declared > limit) {
          throw Error("the package's declared length of " + std::to_string(*declared) + " bytes is larger than " +
                      std::to_string(limit) + " bytes");
        }
      },
      [&](std::string_view piece) {
        // A body longer than declared throws; a shorter one is not detected here.
        if (declared && received + piece.size() > *declared) {
          throw Error("the server sent more than the " + std::to_string(*declared) + " bytes it declared");
        }
        if (received + piece.size() > limit) throw Error(too_large(limit));
        if (!util::write_all(package.fd_.get(), piece)) throw Error(where + ": " + last_os_error_text());
        received += piece.size();
        // on_chunk hears each non-empty piece's size and the declared total, which may be empty.
        if (!piece.empty()) on_chunk(piece.size(), declared);
      });
  package.size_ = received;
  // on_finish runs only after the whole body is written.
  on_finish();
  return package;
}

void Updater::verify(const Update& update, const PackageFile& package) const {
  MinisignVerifier verifier(config_.public_key, update.signature);
  std::string buffer(kVerifyChunk, '\0');
  // pread reads by offset from 0 to size_, so the descriptor's write position does not matter.
  for (uint64_t at = 0; at < package.size_;) {
    const ssize_t n = util::pread_all(package.fd_.get(), buffer.data(),
                                      static_cast<size_t>(std::min<uint64_t>(buffer.size(), package.size_ - at)),
                                      static_cast<off_t>(at));
    // A zero read before size_ means the file is shorter than what was written.
    if (n <= 0) throw Error("cannot read the downloaded package: " + (n < 0 ? last_os_error_text() : "it is shorter"));
    verifier.update(std::string_view(buffer.data(), static_cast<size_t>(n)));
    at += static_cast<uint64_t>(n);
  }
  const std::string trusted = verifier.finish();
  // The signed comment names the release: a package signed for another
  // version (an older release offered under a newer number) or for none is
  // not what the feed offers.
  const std::string expected = "quarn " + update.version;
  // The trusted comment must equal "quarn " followed by the offered version, exactly.
  if (trusted == expected) return;
  if (trusted.rfind("quarn ", 0) == 0) {
    throw Error("the package is signed as \"" + trusted + "\", not as the offered \"" + expected + "\"");
  }
  throw Error("the package's signature names no version: its trusted comment is \"" + trusted +
              "\", not \"" + expected + "\"");
}

void Updater::install(const Update& update, PackageFile& package) const {
  auto offered = parse_semver(update.version);
  auto running = parse_semver(config_.current_version);
  // The newer-version rule is checked again here, so an Update that did not come from check still
  // cannot downgrade.
  if (!offered || compare_semver(*offered, *running) <= 0) {
    throw Error("refusing to install " + update.version + " over " + config_.current_version);
  }
  const fs::path target = config_.install_path;
  const std::string temp = (package.dir_path_ / package.name_).string();
  struct stat st{};
  mode_t mode = 0755;
  // The new file keeps the target's permission bits, or gets 0755 when the target cannot be
  // stat'ed.
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (::fchmod(package.fd_.get(), mode) != 0) {
    throw Error("cannot set permissions of " + temp + ": " + last_os_error_text());
  }
  // The data is flushed before the rename, so the target name never points at unwritten contents.
  if (::fsync(package.fd_.get()) != 0) throw Error("cannot flush " + temp + ": " + last_os_error_text());
  // close can report a deferred write error, so its result is checked.
  if (package.fd_.close() != 0) throw Error("cannot write " + temp + ": " + last_os_error_text());
  // The source and target are in the same folder, so rename replaces the target in one step.
  if (::renameat(package.dir_.get(), package.name_.c_str(), AT_FDCWD, target.c_str()) != 0) {
    throw Error("cannot replace " + target.string() + ": " + last_os_error_text());
  }
  package.name_.clear();
}

std::string restart_process(const fs::path& executable) {
  // /proc/self/cmdline holds the arguments separated by NUL bytes; an empty or unreadable file
  // falls back to the executable path as the only argument.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < cmdline.size()) {
    size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    args.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  if (args.empty()) args.push_back(executable.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Nothing open in this process may leak into the new one.
  if (util::DirStream d{::opendir("/proc/self/fd")}) {
    int self_fd = ::dirfd(d.get());
    while (dirent* e = ::readdir(d.get())) {
      // atoi gives 0 for "." and "..", which the fd > 2 test skips; the directory stream's own
      // descriptor is left alone while it is read.
      int fd = std::atoi(e->d_name);
      if (fd > 2 && fd != self_fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  // Buffered output would be lost when execv replaces the process, so it is flushed first.
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(executable.c_str(), argv.data());
  // Reached only when execv failed; on success it never returns.
  return "cannot start " + executable.string() + ": " + last_os_error_text();
}

}  // namespace quarn::services::updater
