/*
 * Installs, repairs and inspects the Codex connector. It has three parts: a plug-in folder under
 * the home folder, an entry in a marketplace JSON file, and a connector config naming the local
 * bridge's URL and token. Install finds node and the bundled source, checks that the marketplace
 * parses before changing anything, and swaps the plug-in in through a staging folder and a backup.
 * It then rewrites the marketplace through a temporary file and a rename, starts the bridge or
 * reuses a running one, and writes its port and token. connector_status gathers file, JSON, node,
 * bridge-challenge and optional smoke-test facts, and decide_status turns them into one status
 * word and message in a fixed order of precedence.
 */
#include "commands/codex/connector.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "commands/codex/server.h"
#include "commands/codex/settings.h"
#include "commands/codex/state.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "util/error.h"
#include "util/constant_time.h"
#include "util/json.h"
#include "util/random.h"
#include "util/sha256.h"
#include "util/tcp.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::commands::codex {

namespace fs = std::filesystem;

namespace {

// These paths are relative to a plug-in folder. A regular manifest marks a folder as a usable
// connector source and is reported in the status.
constexpr const char* kManifest = ".codex-plugin/plugin.json";
constexpr const char* kServerScript = "scripts/quarn-mcp-server.mjs";
constexpr const char* kMcpConfig = ".mcp.json";
constexpr const char* kUnexpectedPath =
    "Codex marketplace entry points to an unexpected plugin path. Run Install / repair connector.";
constexpr const char* kOutdatedScript =
    "The installed MCP server script is not the one this version of Quarn ships. Run Install / repair connector.";
// A server script larger than this is not read to be compared.
constexpr off_t kLargestScript = 4 << 20;

// Paths are made valid UTF-8 for messages and JSON, with bad bytes replaced.
std::string path_text(const fs::path& p) { return utf8_lossy(p.string()); }

// Follows links, so a link to a regular file counts; any stat failure answers false.
bool is_regular(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Something is there (a link counts, even a dangling one).
bool entry_exists(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// Something is there, links followed.
bool path_exists(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// Nanoseconds since 1970 (0 before it), for unique temporary names.
std::string time_stamp() {
  // Uses the wall clock, so two calls within the same nanosecond, or a clock set back, can repeat
  // a value; the pid is added to names for that reason.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::to_string(ns.count() > 0 ? ns.count() : 0);
}

std::string pid_text() { return std::to_string(::getpid()); }

// The whole file; throws the system's text.
std::string read_file(const fs::path& p) {
  // The descriptor is closed by UniqueFd on every path, including throws.
  util::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw Error(last_os_error_text());
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // An interrupted read is retried instead of failing the whole read.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(last_os_error_text());
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// Writes the text in place (created 0666 before the file-creation mask);
// throws the system's text.
void write_file(const fs::path& p, const std::string& text) {
  // O_TRUNC rewrites the file in place. Callers that must not leave a half-written file write to a
  // temporary name and rename it, as register_in_marketplace does.
  util::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd || !util::write_all(fd.get(), text)) throw Error(last_os_error_text());
}

void create_folders(const fs::path& p) {
  std::error_code ec;
  // Folders that already exist are not an error.
  fs::create_directories(p, ec);
  if (ec) throw Error(os_error_text(ec.value()));
}

void remove_tree(const fs::path& p) {
  std::error_code ec;
  // A missing path is not an error; remove_all simply removes nothing.
  fs::remove_all(p, ec);
  if (ec) throw Error(os_error_text(ec.value()));
}

void remove_tree_quietly(const fs::path& p) {
  std::error_code ec;
  // Errors are ignored. It is used on cleanup paths, where the error already being thrown is the
  // one reported.
  fs::remove_all(p, ec);
}

void rename_path(const fs::path& from, const fs::path& to) {
  // POSIX rename replaces an existing file or an empty folder at `to` but fails on a non-empty
  // folder, so the installer moves the destination aside first.
  if (::rename(from.c_str(), to.c_str()) != 0) throw Error(last_os_error_text());
}

// A repeated key keeps its last value (in the place of its first).
Json last_value_wins(const Json& value) {
  // Rebuilds arrays and objects recursively. operator[] writes a repeated key over the slot its
  // first occurrence made, so {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(last_value_wins(element));
    return out;
  }
  if (!value.is_object()) return value;
  Json out = Json::object();
  for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = last_value_wins(it.value());
  return out;
}

// Every JSON file read here goes through this, so strict-parse failures surface as Error and
// duplicates collapse the same way.
Json parse_json(const std::string& text) { return last_value_wins(parse_json_strict(text)); }

// Returns null for non-objects as well as missing keys, so lookups can be chained on untrusted
// shapes without type checks.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A name looked up as a command: a path (with a '/') when it names a regular
// file, else the first regular file of that name in the absolute folders of
// PATH.
std::optional<std::string> resolve_command(const std::string& command) {
  // An empty command never resolves.
  if (command.empty()) return std::nullopt;
  // A name with a '/' is checked as given, relative to the current folder if not absolute, and
  // PATH is not searched.
  if (command.find('/') != std::string::npos) {
    return is_regular(command) ? std::optional<std::string>(command) : std::nullopt;
  }
  const char* path_env = std::getenv("PATH");
  if (!path_env) return std::nullopt;
  std::string_view rest = path_env;
  for (;;) {
    size_t colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    // Empty and relative PATH entries are skipped. With PATH "bin::/usr/bin", only /usr/bin is
    // searched.
    if (!folder.empty() && folder.front() == '/') {
      fs::path candidate = fs::path(std::string(folder)) / command;
      if (is_regular(candidate)) return candidate.string();
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// The marketplace entry points at "./plugins/<name>"; read_marketplace_connector_state requires
// exactly this text.
std::string marketplace_entry_path() { return std::string("./plugins/") + kConnectorName; }

// The entry's shape is: name, a local source with that path, an install policy, and a category.
Json marketplace_entry() {
  Json source = Json::object();
  source["source"] = "local";
  source["path"] = marketplace_entry_path();
  Json policy = Json::object();
  policy["installation"] = "AVAILABLE";
  policy["authentication"] = "ON_INSTALL";
  Json entry = Json::object();
  entry["name"] = kConnectorName;
  entry["source"] = std::move(source);
  entry["policy"] = std::move(policy);
  entry["category"] = "Developer Tools";
  return entry;
}

// The marketplace file as an object whose "plugins" (when present) is an
// array; an unusable file is backed up and reported. Throws Error.
Json load_marketplace_for_update(const fs::path& marketplace) {
  std::string text;
  // A file that cannot be read is reported without a backup, since nothing of it was seen.
  try {
    text = read_file(marketplace);
  } catch (const Error& e) {
    throw Error(wrap_error("Read Codex marketplace failed", e.text()));
  }
  Json value;
  try {
    value = parse_json(text);
  } catch (const Error& e) {
    // A backup copy is made only for content problems; the original file is left as it was.
    fs::path backup = backup_invalid_marketplace(marketplace);
    throw Error("Codex marketplace is not valid JSON: " + e.text() + ". Existing file was left unchanged and backed up at " +
                path_text(backup) + ".");
  }
  if (!value.is_object()) {
    fs::path backup = backup_invalid_marketplace(marketplace);
    throw Error("Codex marketplace must be a JSON object. Existing file was left unchanged and backed up at " +
                path_text(backup) + ".");
  }
  // A missing plugins member is accepted here because register_in_marketplace adds one. Only a
  // non-array value is refused.
  const Json* plugins = member(value, "plugins");
  if (plugins && !plugins->is_array()) {
    fs::path backup = backup_invalid_marketplace(marketplace);
    throw Error("Codex marketplace plugins field must be an array. Existing file was left unchanged and backed up at " +
                path_text(backup) + ".");
  }
  return value;
}

// Reads what the peer sends until it closes, `limit` bytes arrived or the
// deadline passed.
std::string read_answer(int fd, size_t limit, std::chrono::steady_clock::time_point deadline) {
  std::string out;
  char buf[4096];
  // The limit is checked before each receive, so the result can run up to one 4096-byte buffer
  // past it.
  while (out.size() < limit) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // The time left is recomputed on each pass; an expired deadline, a poll timeout or a poll
    // error ends reading quietly.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A peer close (0) or a receive error ends reading with what arrived.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// The value of a header of an HTTP answer's head (name in any case), trimmed.
std::optional<std::string> header_value(std::string_view answer, std::string_view name) {
  // Only the head before the blank line is searched. The search starts after the first CRLF, so
  // the status line is never taken for a header.
  std::string_view head = answer.substr(0, answer.find("\r\n\r\n"));
  size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos) {
    size_t start = pos + 2;
    size_t end = head.find("\r\n", start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t colon = line.find(':');
    // The found name is lowercased and trimmed, but `name` is compared as given, so it matches
    // only when the caller writes it in lowercase.
    if (colon != std::string_view::npos && ascii_lower(trim_unicode_space(line.substr(0, colon))) == name) {
      return std::string(trim_unicode_space(line.substr(colon + 1)));
    }
    // When the last header line has no CRLF after it, `end` is npos and the loop ends after that
    // line.
    pos = end;
  }
  return std::nullopt;
}

// Whole seconds print without decimals and anything else with one decimal. For example, 20000 ms
// gives "20", 1500 gives "1.5" and 1234 gives "1.2".
std::string seconds_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(limit.count()) / 1000.0);
  return buf;
}

// Whether the file is the server script this build ships (by its SHA-256).
bool is_shipped_server_script(const fs::path& script) {
  // O_NONBLOCK keeps the open from hanging on a FIFO placed at the path; the regular-file check
  // follows through fstat on the same descriptor.
  util::UniqueFd fd(::open(script.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st{};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestScript) return false;
  // The buffer has one byte more than the file's size, so a file that grew after fstat reads
  // longer and its hash no longer matches.
  std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
  ssize_t n = util::read_all(fd.get(), text.data(), text.size());
  if (n < 0) return false;
  text.resize(static_cast<size_t>(n));
  return util::sha256_hex(text) == shipped_server_script_sha256();
}

// The status word and message for the collected facts.
void decide_status(CodexConnectorStatus& s, const McpConfigState& mcp, const MarketplaceConnectorState& market,
                   bool running) {
  // Complete means the manifest, a valid MCP config, the server script and a valid marketplace
  // entry are all present.
  const bool complete = s.plugin_manifest_exists && mcp.config_exists && mcp.config_valid && market.valid &&
                        s.mcp_server_exists && market.entry_exists;
  // Nothing of the connector anywhere: it was never installed (or was
  // removed whole), which is not a broken installation.
  const bool absent = !s.plugin_manifest_exists && !mcp.config_exists && !s.mcp_server_exists && market.valid &&
                      !market.entry_exists;
  // The branches are checked in order and the first one that holds sets the status.
  if (absent) {
    s.status = "notInstalled";
    s.message = "Connector is not installed. Run Install / repair connector.";
  } else if (!complete) {
    s.status = "needsRepair";
    // Inside needsRepair, the marketplace problem is reported first, then a wrong entry path, then
    // a broken MCP config, and otherwise a generic missing-parts message.
    if (!market.valid) {
      s.message = market.problem.value_or("");
    } else if (market.entry_exists && !market.source_valid) {
      s.message = kUnexpectedPath;
    } else if (mcp.config_exists && !mcp.config_valid) {
      s.message = mcp.config_error.value_or("");
    } else {
      s.message = "Connector files or Codex marketplace entry are missing. Run Install / repair connector.";
    }
  } else if (!market.source_valid) {
    s.status = "needsRepair";
    s.message = kUnexpectedPath;
  } else if (!s.mcp_server_current) {
    s.status = "needsRepair";
    s.message = kOutdatedScript;
  } else if (!s.connector_config_valid) {
    s.status = "needsConfig";
    s.message = "Connector config is missing or incomplete. Run Install / repair connector.";
  } else if (!s.node_available) {
    s.status = "missingNode";
    s.message = "Node.js runtime was not found. Install Node.js or make it available in PATH.";
  } else if (!(s.bridge_reachable && running)) {
    s.status = "needsBridge";
    s.message = !running && s.bridge_error
                    ? "Quarn Codex bridge could not start: " + *s.bridge_error
                    : "Quarn Codex bridge is not reachable. Enable the bridge or reinstall the connector.";
  } else if (!s.mcp_smoke_message) {
    s.status = "ready";
    s.message = "Connector is installed, configured, and reachable.";
  } else if (s.mcp_smoke_ok) {
    s.status = "ready";
    s.message = "Connector is installed, configured, reachable, and MCP smoke test passed.";
  } else {
    s.status = "mcpFailed";
    s.message = *s.mcp_smoke_message;
  }
  // installed is true for every status except needsRepair and notInstalled, so a missing node or
  // bridge still counts as installed.
  s.installed = s.status != "needsRepair" && s.status != "notInstalled";
}

}  // namespace

bool bridge_answers_challenge(uint16_t port, const std::string& token) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  // Numeric host and service flags keep the lookup from touching DNS or service databases.
  if (::getaddrinfo("127.0.0.1", std::to_string(port).c_str(), &hints, &list) != 0) return false;
  int last_errno = 0;
  util::UniqueFd fd(connect_first_address(list, std::chrono::milliseconds(250), last_errno));
  ::freeaddrinfo(list);
  if (!fd) return false;
  const std::string challenge = random_hex(24);
  const std::string request = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                              kChallengeHeader + ": " + challenge + "\r\nContent-Length: 0\r\n\r\n";
  // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE, and a short send
  // counts as failure.
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return false;
  }
  const std::string answer = read_answer(fd.get(), 65536, std::chrono::steady_clock::now() + std::chrono::seconds(1));
  const std::optional<std::string> proof = header_value(answer, kProofHeader);
  return proof && util::constant_time_equal(*proof, bridge_proof(token, port, challenge));
}

ConnectorPaths connector_paths() {
  // Without a home folder, the paths fall back to the relative folder ".".
  fs::path home = platform::home_dir().value_or(fs::path("."));
  ConnectorPaths out;
  out.plugin_dir = home / "plugins" / kConnectorName;
  out.marketplace_file = home / ".agents" / "plugins" / "marketplace.json";
  // The connector config lives in the application's data folder, not in the home-based plug-in
  // tree.
  out.config_file = app_data_dir() / "codex_connector.json";
  return out;
}

// Absolute PATH folders are searched first, in order, for a regular file named "node", and then
// the fixed candidates. PATH is taken as a parameter rather than read here. With PATH "/a:/b", the
// candidates are /a/node, then /b/node, then the fixed list.
std::optional<std::string> find_node_command_in(const char* path_env, const std::vector<std::string>& fixed) {
  if (path_env) {
    std::string_view rest = path_env;
    for (;;) {
      size_t colon = rest.find(':');
      std::string_view folder = rest.substr(0, colon);
      // A relative entry would make the answer depend on the current folder.
      if (!folder.empty() && folder.front() == '/') {
        fs::path candidate = fs::path(std::string(folder)) / "node";
        if (is_regular(candidate)) return candidate.string();
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const auto& candidate : fixed) {
    if (is_regular(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> find_node_command() {
  // Common install locations are tried only when PATH has no node.
  static const std::vector<std::string> fixed = {"/opt/homebrew/bin/node", "/usr/local/bin/node", "/usr/bin/node"};
  return find_node_command_in(std::getenv("PATH"), fixed);
}

// Candidates are tried in order: three under the resource folder, then two under the current
// folder. The first whose manifest is a regular file wins.
std::optional<fs::path> find_connector_source() {
  std::vector<fs::path> candidates;
  if (auto resources = platform::resource_dir()) {
    candidates.push_back(*resources / "codex-plugin" / kConnectorName);
    candidates.push_back(*resources / kConnectorName);
    candidates.push_back(*resources / "_up_" / "codex-plugin" / kConnectorName);
  }
  std::error_code ec;
  fs::path current = fs::current_path(ec);
  if (!ec) {
    candidates.push_back(current / "codex-plugin" / kConnectorName);
    candidates.push_back(current / ".." / "codex-plugin" / kConnectorName);
  }
  for (const auto& candidate : candidates) {
    if (is_regular(candidate / kManifest)) return candidate;
  }
  return std::nullopt;
}

// Copies recursively. lstat keeps links from being followed and O_NOFOLLOW refuses a file swapped
// for a link after the check. Only folders and regular files are copied.
void copy_dir_all(const fs::path& source, const fs::path& target) {
  create_folders(target);
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) throw Error(os_error_text(ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path from = it->path();
    const fs::path to = target / from.filename();
    struct stat st{};
    if (::lstat(from.c_str(), &st) != 0) throw Error(last_os_error_text());
    if (S_ISDIR(st.st_mode)) {
      copy_dir_all(from, to);
    } else if (S_ISREG(st.st_mode)) {
      util::UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!in) throw Error(last_os_error_text());
      // The permission bits are masked to 07777. fchmod below sets them again because creation
      // applies the umask and an existing target keeps its old mode.
      util::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777));
      if (!out) throw Error(last_os_error_text());
      char buf[65536];
      for (;;) {
        ssize_t n = util::read_all(in.get(), buf, sizeof buf);
        if (n < 0) throw Error(last_os_error_text());
        if (n > 0 && !util::write_all(out.get(), std::string_view(buf, static_cast<size_t>(n)))) {
          throw Error(last_os_error_text());
        }
        // A read shorter than the buffer is taken as end of file, so the loop stops after the
        // final partial block.
        if (static_cast<size_t>(n) < sizeof buf) break;
      }
      if (::fchmod(out.get(), st.st_mode & 07777) != 0) throw Error(last_os_error_text());
    }
    // Links and special files are not part of a plug-in.
  }
  // An error from advancing the iterator is only noticed here, after the loop ends.
  if (ec) throw Error(os_error_text(ec.value()));
}

// Writes {"mcpServers":{"quarn":{"command":node,"args":[script]}}}, where the script path is
// absolute under plugin_dir.
void write_installed_mcp_config(const fs::path& plugin_dir, const std::string& node) {
  Json args = Json::array();
  args.push_back(path_text(plugin_dir / kServerScript));
  Json quarn = Json::object();
  quarn["command"] = utf8_lossy(node);
  quarn["args"] = std::move(args);
  Json servers = Json::object();
  servers["quarn"] = std::move(quarn);
  Json config = Json::object();
  config["mcpServers"] = std::move(servers);
  write_file(plugin_dir / kMcpConfig, bridge_json_text(config));
}

// Reuses read_mcp_config_state so install enforces the same checks as status. config_valid implies
// a first argument, so server_script_path is set below.
void validate_installed_mcp_config(const fs::path& plugin_dir) {
  McpConfigState state = read_mcp_config_state(plugin_dir);
  if (!state.config_valid) throw Error(state.config_error.value_or("MCP config is not valid."));
  // The script must be the installed copy, not one elsewhere.
  const fs::path inside = state.server_script_path->lexically_normal().lexically_relative(plugin_dir.lexically_normal());
  // The script path is taken relative to the plug-in folder: "<dir>/scripts/x.mjs" gives
  // "scripts/x.mjs", while "/tmp/x.mjs" starts with "..". An empty result, when no relative path
  // exists, is refused too.
  if (inside.empty() || *inside.begin() == "..") {
    throw Error("MCP server script path is outside the installed connector.");
  }
}

fs::path backup_invalid_marketplace(const fs::path& marketplace) {
  // The backup sits beside the marketplace with a timestamped name, overwriting any file of the
  // same name.
  fs::path backup = marketplace.parent_path() / ("marketplace.json.bak-" + time_stamp());
  std::error_code ec;
  fs::copy_file(marketplace, backup, fs::copy_options::overwrite_existing, ec);
  if (ec) throw Error(wrap_error("Backup Codex marketplace failed", os_error_text(ec.value())));
  return backup;
}

// Copies into a hidden staging folder and moves any current plug-in to a hidden backup. It then
// renames staging into place and writes and checks the MCP config. The backup is restored on
// failure and removed on success. The names carry the pid and timestamp so concurrent runs do not
// share them.
void install_connector_plugin_atomically(const fs::path& source, const fs::path& destination, const std::string& node) {
  const fs::path plugins = destination.parent_path();
  create_folders(plugins);
  const std::string stamp = time_stamp();
  const std::string name = destination.filename().string();
  const fs::path staging = plugins / ("." + name + ".tmp-" + pid_text() + "-" + stamp);
  const fs::path backup = plugins / ("." + name + ".backup-" + pid_text() + "-" + stamp);

  // Leftovers from an earlier run with the same name are cleared first.
  if (entry_exists(staging)) {
    try {
      remove_tree(staging);
    } catch (const Error& e) {
      throw Error(wrap_error("Remove old temporary Codex connector failed", e.text()));
    }
  }
  copy_dir_all(source, staging);

  // The current plug-in is moved aside so the rename below lands on an empty name.
  if (entry_exists(destination)) {
    if (entry_exists(backup)) {
      try {
        remove_tree(backup);
      } catch (const Error& e) {
        throw Error(wrap_error("Remove old Codex connector backup failed", e.text()));
      }
    }
    try {
      rename_path(destination, backup);
    } catch (const Error& e) {
      throw Error(wrap_error("Backup old Codex connector failed", e.text()));
    }
  }
  // Restores the old plug-in if it was moved aside; errors are ignored since another error is
  // already being reported.
  const auto put_back = [&] {
    if (entry_exists(backup)) ::rename(backup.c_str(), destination.c_str());
  };

  try {
    rename_path(staging, destination);
  } catch (const Error& e) {
    put_back();
    remove_tree_quietly(staging);
    throw Error(wrap_error("Install Codex connector failed", e.text()));
  }

  // The config is written after the move, so its script path names the final folder rather than
  // staging.
  try {
    write_installed_mcp_config(destination, node);
    validate_installed_mcp_config(destination);
  } catch (const Error&) {
    // On a config failure, the new copy is removed before the old one is put back, because rename
    // cannot land on a non-empty folder.
    remove_tree_quietly(destination);
    put_back();
    throw;
  }
  // The backup is removed only once the new plug-in has passed validation.
  remove_tree_quietly(backup);
}

// Read-modify-write of the marketplace. Missing name, interface and plugins get defaults. Every
// entry named after the connector, duplicates included, is dropped and one fresh entry is appended
// at the end. Other entries keep their order.
void register_in_marketplace(const fs::path& marketplace) {
  create_folders(marketplace.parent_path());
  // An unusable existing file throws here, after a backup copy, and is not replaced.
  Json root = path_exists(marketplace) ? load_marketplace_for_update(marketplace) : Json::object();
  if (!root.contains("name")) root["name"] = "personal";
  if (!root.contains("interface")) root["interface"] = Json{{"displayName", "Personal"}};
  if (!root.contains("plugins")) root["plugins"] = Json::array();

  Json kept = Json::array();
  // Elements are moved out of root["plugins"], which is an array at this point, and the array is
  // replaced below.
  for (auto& element : root["plugins"]) {
    const Json* name = member(element, "name");
    // Entries that are not objects, or that have no string name, are kept unchanged.
    if (name && name->is_string() && name->get_ref<const std::string&>() == kConnectorName) continue;
    kept.push_back(std::move(element));
  }
  kept.push_back(marketplace_entry());
  root["plugins"] = std::move(kept);

  // The temporary file is in the same folder, so the rename below stays within one file system and
  // replaces the file in one step.
  const fs::path temporary =
      marketplace.parent_path() / (marketplace.filename().string() + ".tmp-" + pid_text() + "-" + time_stamp());
  try {
    write_file(temporary, bridge_json_text(root));
  } catch (const Error& e) {
    // Nothing half-written is left beside the file.
    ::unlink(temporary.c_str());
    throw Error(wrap_error("Write temporary file failed", e.text()));
  }
  if (::rename(temporary.c_str(), marketplace.c_str()) != 0) {
    std::string text = last_os_error_text();
    ::unlink(temporary.c_str());
    throw Error(wrap_error("Replace file failed", text));
  }
}

// Reads the plug-in's MCP config. A missing, unreadable or unparsable file returns early with only
// the error set. Otherwise the quarn server's command and string arguments are collected. The
// config is valid when the command resolves to a regular file and the first argument names a
// regular file.
McpConfigState read_mcp_config_state(const fs::path& plugin_dir) {
  McpConfigState state;
  const fs::path file = plugin_dir / kMcpConfig;
  if (!is_regular(file)) {
    state.config_error = "Installed MCP config is missing.";
    return state;
  }
  state.config_exists = true;
  std::string text;
  try {
    text = read_file(file);
  } catch (const Error& e) {
    state.config_error = wrap_error("Read MCP config failed", e.text());
    return state;
  }
  Json config;
  try {
    config = parse_json(text);
  } catch (const Error& e) {
    state.config_error = wrap_error("MCP config is not valid JSON", e.text());
    return state;
  }
  const Json* servers = member(config, "mcpServers");
  const Json* quarn = servers ? member(*servers, "quarn") : nullptr;
  // A missing server or wrong-typed fields leave the values unset rather than failing, and the
  // error text below then names what is missing.
  if (quarn) {
    if (const Json* command = member(*quarn, "command"); command && command->is_string()) {
      state.mcp_command = command->get<std::string>();
    }
    if (const Json* args = member(*quarn, "args"); args && args->is_array()) {
      for (const auto& arg : *args) {
        // Non-string arguments are skipped, so the script is the first string argument.
        if (arg.is_string()) state.mcp_args.push_back(arg.get<std::string>());
      }
    }
  }
  if (!state.mcp_args.empty()) {
    fs::path script(state.mcp_args.front());
    // A relative script path is resolved against the plug-in folder, not the current folder.
    state.server_script_path = script.is_absolute() ? script : plugin_dir / script;
  }
  const bool command_available = state.mcp_command && resolve_command(*state.mcp_command).has_value();
  const bool script_exists = state.server_script_path && is_regular(*state.server_script_path);
  state.config_valid = command_available && script_exists;
  // The error is picked in order: no command, no script argument, command not found, script
  // missing. When all checks pass, no error is set.
  if (!state.mcp_command) {
    state.config_error = "MCP config is missing command.";
  } else if (state.mcp_args.empty()) {
    state.config_error = "MCP config is missing server script argument.";
  } else if (!command_available) {
    state.config_error = "MCP command is not available on this computer.";
  } else if (!script_exists) {
    state.config_error = "MCP server script path does not exist.";
  }
  return state;
}

// A missing marketplace returns the default state before valid is cleared. A present file stays
// invalid until it parses as an object with a plugins array, and then its first entry named after
// the connector decides entry_exists and source_valid.
MarketplaceConnectorState read_marketplace_connector_state(const fs::path& marketplace) {
  MarketplaceConnectorState state;
  struct stat st{};
  if (::stat(marketplace.c_str(), &st) != 0) return state;
  state.valid = false;
  std::string text;
  try {
    text = read_file(marketplace);
  } catch (const Error& e) {
    state.problem = wrap_error("Read Codex marketplace file failed", e.text());
    return state;
  }
  Json root;
  try {
    root = parse_json(text);
  } catch (const Error& e) {
    state.problem = wrap_error("Codex marketplace file is not valid JSON", e.text());
    return state;
  }
  if (!root.is_object()) {
    state.problem = "Codex marketplace file must contain a JSON object.";
    return state;
  }
  const Json* plugins = member(root, "plugins");
  if (!plugins || !plugins->is_array()) {
    state.problem = "Codex marketplace file is missing a plugins array.";
    return state;
  }
  state.valid = true;
  for (const auto& element : *plugins) {
    const Json* name = member(element, "name");
    if (!name || !name->is_string() || name->get_ref<const std::string&>() != kConnectorName) continue;
    state.entry_exists = true;
    const Json* source = member(element, "source");
    const Json* path = source ? member(*source, "path") : nullptr;
    // The source path must equal "./plugins/<name>" exactly; a differently spelled equivalent path
    // is not accepted.
    state.source_valid = path && path->is_string() && path->get_ref<const std::string&>() == marketplace_entry_path();
    break;
  }
  return state;
}

// Any failure, such as a missing file, bad JSON or a wrong type, answers false. Both bridgeUrl and
// token must be strings that are not blank after trimming.
bool connector_config_valid(const fs::path& config_file) {
  try {
    Json config = parse_json(read_file(config_file));
    const Json* url = member(config, "bridgeUrl");
    const Json* token = member(config, "token");
    return url && url->is_string() && !trim_unicode_space(url->get_ref<const std::string&>()).empty() && token &&
           token->is_string() && !trim_unicode_space(token->get_ref<const std::string&>()).empty();
  } catch (...) {
    return false;
  }
}

std::chrono::milliseconds smoke_test_time_limit() {
  // The variable must be a whole positive decimal number. A value like "250ms" or "0" is ignored
  // and the limit stays 20 seconds.
  if (const char* v = std::getenv("QUARN_CONNECTOR_SMOKE_TIMEOUT_MS"); v && *v) {
    char* end = nullptr;
    long long ms = std::strtoll(v, &end, 10);
    if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
  return std::chrono::seconds(20);
}

SmokeResult run_smoke_test(const std::string& command, const std::vector<std::string>& args,
                           std::chrono::milliseconds limit) {
  // The smoke-test flag is appended after the configured arguments.
  std::vector<std::string> argv = args;
  argv.push_back("--quarn-smoke-test");
  platform::CapturedRun run;
  try {
    std::optional<std::string> program = resolve_command(command);
    // A command that does not resolve is reported with the system's "no such file" text, like a
    // failed start.
    if (!program) throw Error(os_error_text(ENOENT));
    // Runs with empty input and captures up to 64 KiB of each output.
    run = platform::run_captured(*program, argv, "", 65536, limit);
  } catch (const Error& e) {
    return {false, wrap_error("MCP smoke test could not start", e.text())};
  }
  if (run.timed_out) {
    return {false, "MCP smoke test did not finish within " + seconds_text(limit) + " seconds."};
  }
  const std::string out(trim_unicode_space(utf8_lossy(run.out.head)));
  const std::string err(trim_unicode_space(utf8_lossy(run.err.head)));
  // On a non-zero exit, stderr is reported, or stdout when stderr is empty.
  if (!platform::exited_successfully(run.wait_status)) {
    return {false, wrap_error("MCP smoke test failed", err.empty() ? out : err)};
  }
  try {
    Json summary = parse_json(out);
    const Json* count = member(summary, "toolCount");
    const Json* bridge_ok = member(summary, "bridgeOk");
    // The detailed message needs a non-negative integer toolCount and a boolean bridgeOk. Any
    // other output after a clean exit still passes with the short message.
    if (count && count->is_number_integer() && (count->is_number_unsigned() || count->get<int64_t>() >= 0) &&
        bridge_ok && bridge_ok->is_boolean()) {
      return {true, "MCP smoke test passed: " + std::to_string(count->get<uint64_t>()) +
                        " tools, bridge ok: " + (bridge_ok->get<bool>() ? "true" : "false") + "."};
    }
  } catch (const Error&) {
  }
  return {true, "MCP smoke test passed."};
}

// Keys are camelCase, and unset optionals become JSON null.
Json to_json(const CodexConnectorStatus& s) {
  Json out = Json::object();
  out["installed"] = s.installed;
  out["configured"] = s.configured;
  out["bridgeRunning"] = s.bridge_running;
  out["bridgeReachable"] = s.bridge_reachable;
  out["bridgeUrl"] = s.bridge_url;
  out["pluginPath"] = s.plugin_path;
  out["marketplacePath"] = s.marketplace_path;
  out["configPath"] = s.config_path;
  out["status"] = s.status;
  out["message"] = s.message;
  out["pluginManifestExists"] = s.plugin_manifest_exists;
  out["mcpConfigExists"] = s.mcp_config_exists;
  out["mcpServerExists"] = s.mcp_server_exists;
  out["marketplaceValid"] = s.marketplace_valid;
  out["marketplaceEntryExists"] = s.marketplace_entry_exists;
  out["marketplaceSourceValid"] = s.marketplace_source_valid;
  out["mcpConfigValid"] = s.mcp_config_valid;
  out["mcpCommand"] = json_or_null(s.mcp_command);
  out["mcpServerScriptPath"] = json_or_null(s.mcp_server_script_path);
  out["mcpSmokeOk"] = s.mcp_smoke_ok;
  out["mcpSmokeMessage"] = json_or_null(s.mcp_smoke_message);
  out["connectorConfigValid"] = s.connector_config_valid;
  out["nodeAvailable"] = s.node_available;
  out["nodeCommand"] = json_or_null(s.node_command);
  out["bridgeError"] = json_or_null(s.bridge_error);
  out["mcpServerCurrent"] = s.mcp_server_current;
  return out;
}

// The URL uses the view's port even when the bridge is not running, which is then the saved or
// default port. bridge_error is copied only in that case. The smoke test runs only when `smoke` is
// set and every prerequisite holds, including a script from this build.
CodexConnectorStatus connector_status(const BridgeView& bridge, bool smoke) {
  const bool running = bridge.running;
  const uint16_t port = bridge.port;
  const ConnectorPaths paths = connector_paths();
  CodexConnectorStatus s;
  s.bridge_running = running;
  if (!running) s.bridge_error = bridge.start_failure;
  s.bridge_url = "http://127.0.0.1:" + std::to_string(port);
  s.plugin_path = path_text(paths.plugin_dir);
  s.marketplace_path = path_text(paths.marketplace_file);
  s.config_path = path_text(paths.config_file);

  s.plugin_manifest_exists = is_regular(paths.plugin_dir / kManifest);
  const McpConfigState mcp = read_mcp_config_state(paths.plugin_dir);
  s.mcp_config_exists = mcp.config_exists;
  s.mcp_config_valid = mcp.config_valid;
  s.mcp_command = mcp.mcp_command;
  if (mcp.server_script_path) s.mcp_server_script_path = path_text(*mcp.server_script_path);
  s.mcp_server_exists = mcp.server_script_path && is_regular(*mcp.server_script_path);
  // A script from another build may not prove the bridge it talks to: it is
  // not run, and the connector needs repair.
  s.mcp_server_current = s.mcp_server_exists && is_shipped_server_script(*mcp.server_script_path);

  const MarketplaceConnectorState market = read_marketplace_connector_state(paths.marketplace_file);
  s.marketplace_valid = market.valid;
  s.marketplace_entry_exists = market.entry_exists;
  s.marketplace_source_valid = market.source_valid;
  s.connector_config_valid = connector_config_valid(paths.config_file);
  s.configured = s.connector_config_valid;
  s.node_command = find_node_command();
  s.node_available = s.node_command.has_value();

  // Reachability needs a running bridge, a known token and a correct challenge answer.
  s.bridge_reachable = running && bridge.token && bridge_answers_challenge(port, *bridge.token);

  if (smoke && s.plugin_manifest_exists && running && s.connector_config_valid && s.bridge_reachable &&
      mcp.config_valid && mcp.mcp_command && s.mcp_server_current) {
    SmokeResult result = run_smoke_test(*mcp.mcp_command, mcp.mcp_args, smoke_test_time_limit());
    s.mcp_smoke_ok = result.passed;
    s.mcp_smoke_message = std::move(result.message);
  }
  decide_status(s, mcp, market, running);
  return s;
}

// A running bridge with a port is reported as it is. Otherwise the saved port (or the default for
// 0) is used, with no token and any recorded start failure.
BridgeView connector_bridge_view(CodexBridgeState& state) {
  BridgeSnapshot snapshot = state.snapshot();
  if (snapshot.running && snapshot.port) return {true, *snapshot.port, snapshot.token, std::nullopt};
  uint16_t saved = load_bridge_settings().port;
  return {false, saved == 0 ? kDefaultBridgePort : saved, std::nullopt, state.start_failure()};
}

// Checks node, the bundled source, the home folder and the marketplace before touching anything.
// It then installs the plug-in and registers it, in that order. A running bridge's port and token
// are reused; otherwise one is started on the saved or default port and the settings are saved
// with it enabled. The connector config is written last, and the status that follows includes a
// smoke test.
CodexConnectorStatus codex_install_connector(App& app, CodexBridgeState& state) {
  std::optional<std::string> node = find_node_command();
  if (!node) {
    throw Error(
        "Node.js runtime was not found. Install Node.js or make it available in PATH before installing the Codex "
        "connector.");
  }
  std::optional<fs::path> source = find_connector_source();
  if (!source) throw Error("Bundled Quarn Codex connector was not found in application resources.");
  std::optional<fs::path> home = platform::home_dir();
  if (!home) throw Error("Home directory not found");
  const ConnectorPaths paths = connector_paths();

  // An unusable marketplace stops everything before the home changes.
  if (path_exists(paths.marketplace_file)) (void)load_marketplace_for_update(paths.marketplace_file);

  install_connector_plugin_atomically(*source, paths.plugin_dir, *node);
  register_in_marketplace(paths.marketplace_file);

  BridgeSnapshot snapshot = state.snapshot();
  uint16_t port = 0;
  std::string token;
  // Reused only when the snapshot has all three of running, port and token.
  if (snapshot.running && snapshot.port && snapshot.token) {
    port = *snapshot.port;
    token = *snapshot.token;
  } else {
    CodexBridgeSettings saved = load_bridge_settings();
    port = saved.port == 0 ? kDefaultBridgePort : saved.port;
    token = state.start(app, port);
    write_bridge_settings(CodexBridgeSettings{true, port, false, std::nullopt});
  }
  write_connector_config(port, token);
  // The status is built as if running on the port and token just written, so the smoke test can
  // run right away.
  return connector_status(BridgeView{true, port, token, std::nullopt}, true);
}

}  // namespace quarn::commands::codex
