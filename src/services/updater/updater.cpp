#include "services/updater/updater.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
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

constexpr uint64_t kMaxFeedBytes = 1 << 20;
constexpr uint64_t kMaxPackageBytes = 1ull << 30;

// GET url (following up to five redirects, https only); answers the body.
// Throws Error with the reason.
std::string http_get(const std::string& url, const char* accept, uint64_t limit,
                     const std::function<void(uint64_t, std::optional<uint64_t>)>* on_chunk,
                     const std::string& user_agent) {
  net::http::Request request;
  request.url = url;
  request.headers = {{"Accept", accept}, {"User-Agent", user_agent}};
  request.max_redirects = 5;
  std::optional<uint64_t> content_length;
  request.on_head = [&](const net::http::Head& head) { content_length = head.content_length; };
  std::string body;
  // The body of a refusal (an error page) is not the package: it is not read,
  // and the status fails the request afterwards.
  request.on_body = [&](std::string_view piece) {
    if (body.size() + piece.size() > limit) {
      throw Error("the response is larger than " + std::to_string(limit) + " bytes");
    }
    body.append(piece);
    if (on_chunk && !piece.empty()) (*on_chunk)(piece.size(), content_length);
  };
  const net::http::Result result = net::http::Client::create()->send(request);
  if (result.failure) throw Error(*result.failure);
  const long status = result.head.status;
  if (status < 200 || status > 299) throw Error("the server answered with status " + std::to_string(status));
  return body;
}

std::string user_agent(const UpdaterConfig& c) { return "quarn-updater/" + c.current_version; }

int two(const std::string& s, size_t at) {
  if (at + 2 > s.size() || !isdigit(s[at]) || !isdigit(s[at + 1])) return -1;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

}  // namespace

std::string current_target() {
  utsname u{};
  if (uname(&u) != 0) return "linux-unknown";
  return std::string("linux-") + u.machine;
}

std::optional<std::string> display_offset_date_time(const std::string& s) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' ||
      s[16] != ':') {
    return std::nullopt;
  }
  for (size_t i : {0u, 1u, 2u, 3u}) {
    if (!isdigit(s[i])) return std::nullopt;
  }
  int month = two(s, 5), day = two(s, 8), hour = two(s, 11), minute = two(s, 14), second = two(s, 17);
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
  std::snprintf(buf, sizeof buf, "%s %d:%02d:%02d.%s %s", s.substr(0, 10).c_str(), hour, minute, second,
                fraction.c_str(), offset.c_str());
  return std::string(buf);
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {
  const std::string& url = config_.endpoint;
  if (url.rfind("https://", 0) != 0) throw EndpointError("the update feed must be an https URL: " + url);
  if (config_.public_key.empty()) throw BuildError("no update signing key is configured in this build");
  try {
    check_public_key(config_.public_key);
  } catch (const Error&) {
    throw BuildError("the update signing key is not a minisign public key");
  }
  if (!parse_semver(config_.current_version)) {
    throw BuildError("the running version is not a semantic version: " + config_.current_version);
  }
}

std::optional<Update> Updater::check() const {
  std::string text = http_get(config_.endpoint, "application/json", kMaxFeedBytes, nullptr, user_agent(config_));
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
  if (sig.find("untrusted comment:") == std::string::npos) {
    try {
      sig = base64_decode(sig);
    } catch (const Error&) {
      throw Error("the update feed's signature is neither minisign text nor base64");
    }
  }
  u.signature = sig;
  if (auto n = feed.find("notes"); n != feed.end() && n->is_string()) u.body = n->get<std::string>();
  if (auto d = feed.find("pub_date"); d != feed.end() && d->is_string()) {
    u.date = display_offset_date_time(d->get<std::string>());
    if (!u.date) throw Error("the update feed's pub_date is not an RFC 3339 time");
  }
  return u;
}

std::string Updater::download(const Update& update,
                              const std::function<void(uint64_t, std::optional<uint64_t>)>& on_chunk,
                              const std::function<void()>& on_finish) const {
  std::string body = http_get(update.url, "application/octet-stream", kMaxPackageBytes, &on_chunk, user_agent(config_));
  on_finish();
  return body;
}

void Updater::verify(const Update& update, const std::string& package) const {
  verify_minisign(config_.public_key, update.signature, package);
}

void Updater::install(const Update& update, const std::string& package) const {
  auto offered = parse_semver(update.version);
  auto running = parse_semver(config_.current_version);
  if (!offered || compare_semver(*offered, *running) <= 0) {
    throw Error("refusing to install " + update.version + " over " + config_.current_version);
  }
  const fs::path target = config_.install_path;
  const fs::path dir = target.parent_path();
  struct stat st{};
  mode_t mode = 0755;
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  const fs::path temp = dir / (".quarn-update-" + random_alnum(6));
  util::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) throw Error("cannot write " + temp.string() + ": " + last_os_error_text());
  auto fail = [&](const std::string& what) {
    int err = errno;
    fd.reset();
    ::unlink(temp.c_str());
    throw Error(what + ": " + os_error_text(err));
  };
  if (!util::write_all(fd.get(), package.data(), package.size())) fail("cannot write " + temp.string());
  if (::fchmod(fd.get(), mode) != 0) fail("cannot set permissions of " + temp.string());
  if (::fsync(fd.get()) != 0) fail("cannot flush " + temp.string());
  if (fd.close() != 0) fail("cannot write " + temp.string());
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    throw Error("cannot replace " + target.string() + ": " + os_error_text(err));
  }
}

std::string restart_process(const fs::path& executable) {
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
      int fd = std::atoi(e->d_name);
      if (fd > 2 && fd != self_fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(executable.c_str(), argv.data());
  return "cannot start " + executable.string() + ": " + last_os_error_text();
}

}  // namespace quarn::services::updater
