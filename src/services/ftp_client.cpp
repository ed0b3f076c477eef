#include "services/ftp_client.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "models/transfer.h"
#include "services/transfer/names.h"
#include "services/transfer/remote_files.h"
#include "util/error.h"
#include "util/remote_limits.h"
#include "util/utf8.h"

namespace quarn::services {

using net::ftp::Client;
using net::ftp::EntryKind;
using net::ftp::ListEntry;

namespace {

constexpr const char* kReplacementChar = "\xEF\xBF\xBD";

// How long after its last reply a quiet control connection is used without a
// liveness check.
constexpr std::chrono::seconds kQuietConnection{5};

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

using net::ftp::Interrupted;

// Runs f and frames its failure as "{step}: {inner}"; an interrupted wait
// stays one, so that no fall-back above swallows it.
template <class F>
auto wrapped(std::string_view step, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const Interrupted& e) {
    throw Interrupted(wrap_error(step, e.text()));
  } catch (const Error& e) {
    throw Error(wrap_error(step, e.text()));
  }
}

// Runs f for a fall-back: its failure is answered as false, except an
// interrupted wait, which ends the operation.
template <class F>
bool attempt(F&& f) {
  try {
    f();
    return true;
  } catch (const Interrupted&) {
    throw;
  } catch (const Error&) {
    return false;
  }
}

// A reply that says the server does not know or implement the command.
bool unknown_command(const std::string& failure) {
  return failure.find("Invalid response: [500] ") != std::string::npos ||
         failure.find("Invalid response: [502] ") != std::string::npos;
}

std::string trim_ws(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

bool is_total_line(std::string_view line) {
  if (line.substr(0, 6) != "total ") return false;
  std::string rest = trim_ws(line.substr(6));
  std::string_view r = rest;
  if (!r.empty() && r.front() == '+') r.remove_prefix(1);
  if (r.empty()) return false;
  for (char c : r) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// MLSD refused as a command the server does not know.
bool mlsd_unknown(const std::string& error) {
  return error.rfind("Invalid response: [500]", 0) == 0 || error.rfind("Invalid response: [502]", 0) == 0;
}

bool acceptable_name(const std::string& name) {
  try {
    models::validate_remote_name(name);
    return true;
  } catch (const Error&) {
    return false;
  }
}

std::string child_of(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder == "/") return "/" + name;
  std::string f = folder;
  while (!f.empty() && f.back() == '/') f.pop_back();
  return f + "/" + name;
}

// A name that listings may leave out, as `ls` does without "-a".
bool hidden_name(const std::string& path) {
  const std::string name = basename(path);
  return !name.empty() && name.front() == '.' && name != "." && name != "..";
}

models::FileItem unknown_row(const std::string& name, bool is_dir) {
  models::FileItem it;
  it.name = name;
  it.size = 0;
  it.modified = models::kUnknownTime;
  it.is_directory = is_dir;
  it.permissions = is_dir ? "dir" : "unknown";
  return it;
}

}  // namespace

void check_path(std::string_view step, std::string_view path) {
  try {
    net::ftp::check_argument(path);
  } catch (const Error& e) {
    throw Error(wrap_error(step, e.text()));
  }
}

// --- Path helpers -------------------------------------------------------------

std::string parent_ftp_path(const std::string& raw) {
  std::string path = utf8_lossy(raw);
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  std::string parent;
  if (p.empty() || p == "/") return "/";
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) {
    parent = "";
  } else {
    std::string_view q = p.substr(0, slash);
    while (q.size() > 1 && q.back() == '/') q.remove_suffix(1);
    if (q.empty()) q = "/";
    parent = std::string(q);
  }
  for (char& c : parent) {
    if (c == '\\') c = '/';
  }
  if (parent.empty() || parent == ".") return "/";
  return parent;
}

std::string basename(const std::string& raw) {
  std::string path = utf8_lossy(raw);
  std::string_view p = path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (!last.empty() && last != ".." && last != ".") return std::string(last);
  std::string_view t = path;
  while (!t.empty() && t.front() == '/') t.remove_prefix(1);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return std::string(t);
}

models::FileItem file_item_from_entry(const ListEntry& e) {
  models::FileItem it;
  it.name = e.name;
  it.size = e.size;
  it.modified = e.time ? net::ftp::format_local_minutes(*e.time) : std::string(models::kUnknownTime);
  it.is_directory = e.kind == EntryKind::Directory;
  if (it.is_directory) it.permissions = "dir";
  it.is_symlink = e.kind == EntryKind::Symlink;
  if (e.kind == EntryKind::Symlink && !e.link_target.empty()) it.symlink_target = utf8_lossy(e.link_target);
  return it;
}

std::optional<models::FileItem> parse_ftp_entry(std::string_view line) {
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (auto e = net::ftp::parse_posix_line(line, now)) return file_item_from_entry(*e);
  if (auto e = net::ftp::parse_dos_line(line)) return file_item_from_entry(*e);
  return std::nullopt;
}

// --- Connection ---------------------------------------------------------------

std::unique_ptr<Client> FtpSession::create_connection(const std::string& host, uint16_t port,
                                                      const std::string& user, const std::string& password,
                                                      bool secure, CancelFlagRef cancel) {
  ignore_sigpipe();
  net::ftp::SslCtxPtr ctx;
  if (secure) ctx = wrapped("TLS init failed", [] { return net::ftp::make_client_tls_context(); });
  std::unique_ptr<Client> c = wrapped("FTP connect failed", [&] { return Client::connect(host, port, cancel); });
  if (secure) wrapped("FTPS TLS upgrade failed", [&] { c->secure(std::move(ctx), host); });
  try {
    wrapped("FTP login failed", [&] { c->login(user, password); });
  } catch (const Interrupted&) {
    throw;
  } catch (const Error& e) {
    throw LoginFailed(e.text());
  }
  wrapped("Set binary mode failed", [&] { c->type_binary(); });
  return c;
}

std::unique_ptr<FtpSession> FtpSession::connect(const std::string& host, uint16_t port, const std::string& user,
                                                const std::string& password, bool secure,
                                                CancelFlagRef cancel) {
  auto inner = create_connection(host, port, user, password, secure, cancel);
  std::unique_ptr<FtpSession> s(new FtpSession());
  s->inner_ = std::move(inner);
  s->host_ = host;
  s->port_ = port;
  s->user_ = user;
  s->password_ = password;
  s->secure_ = secure;
  s->set_cancel(cancel);
  return s;
}

FtpSession::~FtpSession() { close(); }

void FtpSession::close() {
  if (inner_) inner_->close();
}

void FtpSession::ensure_connected() {
  // A connection that answered a moment ago and has nothing unread on it (a
  // server that closed it would have) is taken as alive: a folder transfer
  // then pays no extra round trip per file. A liveness check that the server
  // leaves unanswered fails the operation (and closes the connection) rather
  // than waiting again on a reconnect.
  const bool alive = !inner_->lost() && (inner_->quiet_since_reply(kQuietConnection) ||
                                          (!inner_->out_of_step() && attempt([&] { inner_->pwd(); })));
  if (!alive) reconnect();
  // Staging files that a failed upload could not remove at the time.
  for (const auto& path : std::exchange(stale_uploads_, {})) attempt([&] { inner_->dele(path); });
}

void FtpSession::reconnect() {
  auto fresh = create_connection(host_, port_, user_, password_, secure_, cancel_);
  inner_->close();
  inner_ = std::move(fresh);
  work_dir_.reset();
}

void FtpSession::adopt_stale_uploads(FtpSession& other) {
  for (auto& path : std::exchange(other.stale_uploads_, {})) stale_uploads_.push_back(std::move(path));
}

void FtpSession::set_cancel(CancelFlagRef cancel) {
  cancel_ = cancel;
  inner_->set_cancel(cancel);
}

void FtpSession::mkdir(const std::string& path) {
  check_path("FTP mkdir failed", path);
  once_more_checked(
      [&] {
        ensure_connected();
        wrapped("FTP mkdir failed", [&] { inner_->mkd(path); });
      },
      [&] { return exists(path); });
}

void FtpSession::delete_file(const std::string& path) {
  check_path("FTP delete failed", path);
  once_more_checked(
      [&] {
        ensure_connected();
        wrapped("FTP delete failed", [&] { inner_->dele(path); });
      },
      [&] { return !exists(path); });
}

void FtpSession::delete_dir(const std::string& path) {
  check_path("FTP rmdir failed", path);
  once_more_checked(
      [&] {
        ensure_connected();
        wrapped("FTP rmdir failed", [&] { inner_->rmd(path); });
      },
      [&] { return !exists(path); });
}

namespace {

// DELE commands sent together in one write.
constexpr size_t kDeleteRun = 32;

}  // namespace

void FtpSession::delete_tree(const std::string& path,
                             const std::function<void(const std::string&)>& about_to_delete) {
  check_path("FTP delete failed", path);
  once_more([&] {
    // The caller found `path` a folder in the strict listing of its parent.
    const std::string parent = parent_ftp_path(path);
    if (!links_among(parent, {basename(path)}).empty()) throw Error("Cannot safely verify directory type: " + path);
    delete_tree_once(path, 0, about_to_delete);
  });
}

std::set<std::string> FtpSession::links_among(const std::string& folder, const std::vector<std::string>& names) {
  std::set<std::string> links;
  if (mlsd_unknown_ || names.empty()) return links;
  const std::vector<models::FileItem> shown =
      list_dir_strict_by_list(folder, "Complete FTP directory listing unavailable for " + folder);
  for (const auto& name : names) {
    const auto row = std::find_if(shown.begin(), shown.end(), [&](const auto& r) { return r.name == name; });
    if (row != shown.end() && row->is_symlink == std::optional<bool>(true)) {
      links.insert(name);
    } else if (row == shown.end() || !row->is_directory) {
      throw Error("Cannot safely verify directory type: " + transfer::remote_child(folder, name));
    }
  }
  return links;
}

void FtpSession::delete_tree_once(const std::string& path, size_t depth,
                                  const std::function<void(const std::string&)>& about_to_delete) {
  if (depth > util::kMaxFolderDepth) throw Error(util::folder_depth_text(path));
  about_to_delete(path);
  std::vector<models::FileItem> folders, others;
  for (auto& item : list_dir_strict_once(path)) {
    (item.is_directory && item.is_symlink == std::optional<bool>(false) ? folders : others).push_back(std::move(item));
  }
  std::vector<std::string> names;
  for (const auto& folder : folders) names.push_back(folder.name);
  const std::set<std::string> links = links_among(path, names);
  for (auto it = folders.begin(); it != folders.end();) {
    if (links.count(it->name)) {
      others.push_back(std::move(*it));
      it = folders.erase(it);
    } else {
      ++it;
    }
  }
  for (size_t start = 0; start < others.size(); start += kDeleteRun) {
    const size_t end = std::min(others.size(), start + kDeleteRun);
    std::vector<std::string> children, lines;
    for (size_t i = start; i < end; ++i) {
      children.push_back(transfer::remote_child(path, others[i].name));
      check_path("FTP delete failed", children.back());
      lines.push_back("DELE " + children.back());
    }
    ensure_connected();
    for (const auto& child : children) about_to_delete(child);
    const std::vector<net::ftp::Reply> replies =
        wrapped("FTP delete failed", [&] { return inner_->commands(lines); });
    for (size_t i = 0; i < replies.size(); ++i) {
      if (replies[i].code != 250) {
        throw Error("FTP delete failed: " + children[i] + ": " + net::ftp::ReplyError(replies[i]).text());
      }
    }
  }
  for (const auto& folder : folders) {
    delete_tree_once(transfer::remote_child(path, folder.name), depth + 1, about_to_delete);
  }
  about_to_delete(path);
  ensure_connected();
  const net::ftp::Reply removed = wrapped("FTP rmdir failed", [&] { return inner_->command("RMD " + path); });
  if (removed.code != 250) throw Error("FTP rmdir failed: " + path + ": " + net::ftp::ReplyError(removed).text());
}

void FtpSession::rename(const std::string& from, const std::string& to) {
  check_path("FTP rename failed", from);
  check_path("FTP rename failed", to);
  once_more_checked(
      [&] {
        ensure_connected();
        wrapped("FTP rename failed", [&] { inner_->rename(from, to); });
      },
      [&] {
        // Both names taken (another client wrote `from` anew, or the rename
        // never happened onto a `to` that was there) or neither: renaming
        // again could replace what is not ours.
        const bool source = exists(from);
        const bool target = exists(to);
        if (source != target) return target;
        throw Error("FTP rename failed: the server's answer to renaming " + from + " to " + to +
                    " was lost and both " + (source ? "exist" : "are missing") +
                    " now; what the rename did is unknown, nothing more was changed");
      });
}

std::optional<int64_t> FtpSession::file_mtime(const std::string& path) {
  return once_more([&] { return file_mtime_once(path); });
}

std::optional<int64_t> FtpSession::file_mtime_once(const std::string& path) {
  std::optional<int64_t> t;
  if (attempt([&] {
        net::ftp::check_argument(path);
        // Replies of an abandoned transfer would be read as the answers here.
        if (inner_->out_of_step() || inner_->lost()) ensure_connected();
        t = inner_->mdtm(path);
      })) {
    return t;
  }
  attempt([&] {
    auto e = net::ftp::parse_mlsx_line(inner_->mlst(path));
    if (e && e->time) t = e->time;
  });
  // A time unknown because the connection went is no answer.
  if (inner_->lost()) throw Error("Connection error: connection closed by the server");
  return t;
}

std::optional<std::string> FtpSession::time_stamp(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm utc {};
  char stamp[32];
  if (seconds < 0 || !::gmtime_r(&t, &utc) || std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &utc) != 14) {
    return std::nullopt;
  }
  return std::string(stamp);
}

std::optional<std::string> FtpSession::time_line(const std::string& stamp, const std::string& path) const {
  switch (time_command_) {
    case TimeCommand::Unknown:
    case TimeCommand::Mfmt:
      return "MFMT " + stamp + " " + path;
    case TimeCommand::TryMdtm:
    case TimeCommand::Mdtm:
      return "MDTM " + stamp + " " + path;
    case TimeCommand::None:
      break;
  }
  return std::nullopt;
}

std::optional<bool> FtpSession::time_taken(const net::ftp::Reply& r) {
  const bool ok = r.code / 100 == 2;
  switch (time_command_) {
    case TimeCommand::Unknown:
      // A reply saying the server does not know or implement MFMT: MDTM
      // with a time is tried next. Any other answer means it knows MFMT.
      if (!ok && (r.code == 500 || r.code == 502 || r.code == 504)) {
        time_command_ = TimeCommand::TryMdtm;
        return std::nullopt;
      }
      time_command_ = TimeCommand::Mfmt;
      return ok;
    case TimeCommand::TryMdtm:
      // Only an answer that the command is unknown (or not in this form)
      // says that the server cannot set times: a refusal (550) may be for
      // this file alone (one the login may write but does not own), and the
      // next file is tried.
      if (ok) {
        time_command_ = TimeCommand::Mdtm;
      } else if (r.code == 500 || r.code == 501 || r.code == 502 || r.code == 504) {
        time_command_ = TimeCommand::None;
      }
      return ok;
    case TimeCommand::Mfmt:
    case TimeCommand::Mdtm:
      return ok;
    case TimeCommand::None:
      break;
  }
  return false;
}

bool FtpSession::set_mtime(const std::string& path, int64_t seconds) {
  check_path("FTP time change failed", path);
  const auto stamp = time_stamp(seconds);
  if (!stamp) return false;
  while (const auto line = time_line(*stamp, path)) {
    if (const auto kept = time_taken(inner_->command(*line))) return *kept;
  }
  return false;
}

void FtpSession::disconnect() {
  wrapped("FTP disconnect failed", [&] { inner_->quit(); });
}

// --- Listing ------------------------------------------------------------------

std::vector<models::FileItem> FtpSession::list_dir_strict(const std::string& path) {
  return once_more([&] { return list_dir_strict_once(path); });
}

std::vector<models::FileItem> FtpSession::list_dir_strict_once(const std::string& path) {
  const std::string step = "Complete FTP directory listing unavailable for " + path;
  check_path(step, path);
  ensure_connected();
  listing_complete_ = false;
  parsed_names_.reset();
  std::vector<models::FileItem> rows;
  std::unordered_set<std::string> seen;
  std::optional<std::string> refused;
  auto sink = [&](std::string_view raw) {
    if (refused) return;
    try {
      std::string line = utf8_lossy(raw);
      net::ftp::StrictFacts f = net::ftp::parse_mlsd_strict(line);
      if (f.kind == net::ftp::StrictFacts::Kind::Skip) return;
      std::string name(f.name);
      models::validate_remote_name(name);
      if (name.find(kReplacementChar) != std::string::npos) {
        throw Error("FTP entry name cannot be represented losslessly");
      }
      if (!seen.insert(name).second) throw Error("Duplicate entry in FTP directory " + path + ": " + name);
      models::FileItem it;
      it.name = std::move(name);
      it.size = f.size;
      it.modified = f.modified ? *f.modified : std::string(models::kUnknownTime);
      it.is_directory = f.kind == net::ftp::StrictFacts::Kind::Directory;
      it.is_symlink = f.kind == net::ftp::StrictFacts::Kind::Symlink;
      if (f.modified) it.revision = f.unique + ":" + f.modify_token;
      it.exact_mtime = f.modify_seconds;
      rows.push_back(std::move(it));
    } catch (const Error& e) {
      refused = e.text();
    }
  };
  // A server without MLSD (vsftpd) answers with a LIST whose every line has
  // a definite type; once it said so, MLSD is not asked again.
  if (mlsd_unknown_) return list_dir_strict_by_list(path, step);
  try {
    inner_->read_lines("MLSD " + path, sink);
  } catch (const Interrupted& e) {
    throw Interrupted(wrap_error(step, e.text()));
  } catch (const Error& e) {
    if (!mlsd_unknown(e.text())) throw Error(wrap_error(step, e.text()));
    mlsd_unknown_ = true;
    return list_dir_strict_by_list(path, step);
  }
  mlsd_works_ = true;
  note_listing(path, true);
  if (refused) throw Error(*refused);
  return rows;
}

std::vector<models::FileItem> FtpSession::list_dir_strict_by_list(const std::string& path, const std::string& step) {
  std::vector<models::FileItem> rows;
  std::unordered_set<std::string> seen;
  std::optional<std::string> refused;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  auto sink = [&](std::string_view raw) {
    if (refused || raw.empty() || is_total_line(raw)) return;
    try {
      std::optional<ListEntry> e = net::ftp::parse_posix_line(raw, now);
      // Devices, FIFOs and sockets read as files there: not a definite type.
      if (e && !(raw.front() == '-' || raw.front() == 'd' || raw.front() == 'l')) e.reset();
      if (!e) e = net::ftp::parse_dos_line(raw);
      if (!e) throw Error("Unrecognised FTP directory entry: " + utf8_lossy(raw));
      if (e->name == "." || e->name == "..") return;
      if (!is_valid_utf8(e->name)) throw Error("FTP entry name cannot be represented losslessly");
      models::validate_remote_name(e->name);
      if (!seen.insert(e->name).second) throw Error("Duplicate entry in FTP directory " + path + ": " + e->name);
      rows.push_back(file_item_from_entry(*e));
    } catch (const Error& e) {
      refused = e.text();
    }
  };
  wrapped(step, [&] { read_listing(path, sink); });
  if (refused) throw Error(wrap_error(step, *refused));
  parsed_names_.emplace();
  for (const auto& row : rows) parsed_names_->push_back(row.name);
  return rows;
}

namespace {

// The names of a LIST answer's entries (POSIX, then DOS lines); a line that
// is neither an entry nor a total (a heading such as "/site:") counts by its
// text, so that it is never taken for part of the folder.
std::vector<std::string> entry_names(const std::vector<std::string>& lines) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::vector<std::string> names;
  for (const auto& line : lines) {
    if (trim_ws(line).empty() || is_total_line(line)) continue;
    std::optional<ListEntry> e = net::ftp::parse_posix_line(line, now);
    if (!e) e = net::ftp::parse_dos_line(line);
    names.push_back(e ? e->name : line);
  }
  return names;
}

// Whether a "LIST -a" answer shows the hidden names beside the plain LIST of
// the same folder: it holds every name of the plain listing and adds at
// least one, each beginning with a dot (as `ls -a` adds "." and ".." and the
// hidden names). A server that ignores the option adds nothing; one that
// reads it as a path adds that path's entry or content.
bool adds_only_hidden_names(const std::vector<std::string>& with_option, const std::vector<std::string>& plain) {
  std::unordered_set<std::string> shown(with_option.begin(), with_option.end());
  for (const auto& name : plain) {
    if (!shown.count(name)) return false;
  }
  std::unordered_set<std::string> before(plain.begin(), plain.end());
  bool added = false;
  for (const auto& name : with_option) {
    if (before.count(name)) continue;
    if (name.empty() || name.front() != '.') return false;
    added = true;
  }
  return added;
}

}  // namespace

bool FtpSession::read_listing(const std::string& path, const std::function<void(std::string_view)>& sink) {
  note_listing(path, false);
  if (list_all_ == ListAll::Refused) {
    inner_->read_lines("LIST " + path, sink);
    return false;
  }
  std::vector<std::string> lines;
  bool own_entry = false;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  try {
    inner_->read_lines("LIST -a " + path, [&](std::string_view line) {
      const auto e = net::ftp::parse_posix_line(line, now);
      if (e && e->name == ".") own_entry = true;
      lines.emplace_back(line);
    });
  } catch (const net::ftp::ReplyError& e) {
    // Refused, or taken for part of a name that is not there: a plain LIST
    // that works says so for the session (a passing refusal says nothing).
    inner_->read_lines("LIST " + path, sink);
    if (e.permanent() || e.code() == 450) list_all_ = ListAll::Refused;
    return false;
  }
  // Once the option was seen honoured, a listing with the folder's own "."
  // entry (as `ls -a` always shows it) is taken as it is. Any other answer
  // is held against the plain listing of the folder, and only one that adds
  // nothing but hidden names is used: the option is honoured for the session
  // then, and refused for it otherwise. So a server that ignores the option,
  // honours it in some folders only, or reads it as a name (and lists
  // whatever that name holds) never puts a name into a folder that is not
  // in it, nor makes a listing that lacks hidden names pass for a whole one.
  if (list_all_ == ListAll::Honoured && own_entry) {
    for (const auto& line : lines) sink(line);
    note_listing(path, true);
    return true;
  }
  std::vector<std::string> plain;
  inner_->read_lines("LIST " + path, [&](std::string_view line) { plain.emplace_back(line); });
  const bool whole = adds_only_hidden_names(entry_names(lines), entry_names(plain));
  list_all_ = whole ? ListAll::Honoured : ListAll::Refused;
  for (const auto& line : whole ? lines : plain) sink(line);
  note_listing(path, whole);
  return whole;
}

void FtpSession::note_listing(const std::string& folder, bool whole) {
  listing_complete_ = whole;
  std::string key = folder;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  // A bound on what a long session keeps; a folder forgotten is asked about
  // again, never taken as whole.
  if (folders_listed_.size() >= 4096) folders_listed_.clear();
  folders_listed_[key] = whole;
}

bool FtpSession::listed_hidden_names(const std::string& folder) const {
  std::string key = folder;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  const auto found = folders_listed_.find(key);
  return found != folders_listed_.end() && found->second;
}

std::vector<models::FileItem> FtpSession::list_dir(const std::string& path) {
  check_path("FTP list failed", path);
  return once_more([&] { return list_dir_once(path); });
}

std::vector<models::FileItem> FtpSession::list_dir_once(const std::string& path) {
  listing_complete_ = false;
  parsed_names_.reset();
  // A server that does not know MLSD is not asked again.
  if (!mlsd_unknown_) {
    try {
      return list_dir_strict(path);
    } catch (const Interrupted&) {
      throw;
    } catch (const Error& e) {
      mlsd_unknown_ = unknown_command(e.text());
    }
  }
  // An abandoned listing leaves replies unread, and a connection the server
  // closed while idle answers nothing: start the fall-backs afresh.
  try {
    ensure_connected();
  } catch (const Interrupted&) {
    throw;
  } catch (const Error&) {
  }
  try {
    std::vector<models::FileItem> rows;
    std::vector<std::string> names;
    bool unrecognised = false;
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    read_listing(path, [&](std::string_view line) {
      if (unrecognised || is_total_line(line)) return;
      std::optional<ListEntry> e = net::ftp::parse_posix_line(line, now);
      if (!e) e = net::ftp::parse_dos_line(line);
      if (!e) {
        unrecognised = true;
        return;
      }
      e->name = utf8_lossy(e->name);
      names.push_back(e->name);
      // Names that could climb out of the folder or carry control
      // characters are left out of the browsing listing.
      if (!acceptable_name(e->name)) return;
      rows.push_back(file_item_from_entry(*e));
    });
    if (!unrecognised) {
      parsed_names_ = std::move(names);
      return rows;
    }
  } catch (const Interrupted&) {
    throw;
  } catch (const Error&) {
  }
  listing_complete_ = false;
  parsed_names_.reset();
  std::optional<std::string> start;
  try {
    start = inner_->pwd();
  } catch (const Interrupted&) {
    throw;
  } catch (const Error&) {
  }
  std::vector<std::string> names;
  wrapped("FTP list failed", [&] {
    inner_->read_lines("NLST " + path, [&](std::string_view line) { names.push_back(utf8_lossy(line)); });
  });
  std::vector<models::FileItem> rows;
  for (const auto& line : names) {
    if (auto row = probe_name(path, line)) rows.push_back(std::move(*row));
  }
  if (start) {
    try {
      inner_->cwd(*start);
    } catch (const Interrupted&) {
      throw;
    } catch (const Error&) {
    }
  }
  return rows;
}

std::optional<models::FileItem> FtpSession::probe_name(const std::string& folder, std::string_view line) {
  // The line is the name (its line end removed): blanks at either end are
  // part of it.
  std::string name = basename(std::string(line));
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (!acceptable_name(name)) return std::nullopt;
  std::string full = child_of(folder, name);
  try {
    if (auto e = net::ftp::parse_mlsx_line(inner_->mlst(full))) {
      models::FileItem it = file_item_from_entry(*e);
      it.name = basename(full);
      return it;
    }
  } catch (const Interrupted&) {
    throw;
  } catch (const Error&) {
  }
  std::string here;
  try {
    here = inner_->pwd();
  } catch (const Interrupted&) {
    throw;
  } catch (const Error&) {
    auto row = unknown_row(name, false);
    return row;
  }
  bool is_dir = false;
  try {
    inner_->cwd(full);
    is_dir = true;
  } catch (const Interrupted&) {
    throw;
  } catch (const Error&) {
  }
  try {
    inner_->cwd(here);
  } catch (const Interrupted&) {
    throw;
  } catch (const Error&) {
  }
  return unknown_row(basename(full), is_dir);
}

void FtpSession::mkdir_p(const std::string& path, transfer::ListedFolders* known) {
  check_path("FTP mkdir failed", path);
  once_more([&] { mkdir_p_once(path, known); });
}

void FtpSession::mkdir_p_once(const std::string& path, transfer::ListedFolders* known) {
  bool connected = false;
  std::string current;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    std::string piece = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    pos = slash == std::string::npos ? path.size() + 1 : slash + 1;
    if (piece.empty()) continue;
    current += "/" + piece;
    if (known && known->known_folder(current)) continue;
    if (!std::exchange(connected, true)) ensure_connected();
    try {
      inner_->mkd(current);
      if (known) known->made_folder(current);
      continue;
    } catch (const Interrupted&) {
      throw;
    } catch (const Error& mkd_error) {
      std::string mkd_text = mkd_error.text();
      bool found = false;
      bool listed = false;
      if (known && transfer::ListedFolders::answerable(current)) {
        auto entry = known->find(current);
        listed = entry.has_value();
        found = entry && entry->is_directory;
      } else {
        auto rows = list_dir(parent_ftp_path(current));
        std::string name = basename(current);
        for (const auto& r : rows) {
          if (r.name != name) continue;
          listed = true;
          found = r.is_directory && r.is_symlink == std::optional<bool>(false);
          break;
        }
      }
      // A folder whose name the listing lacked (it may leave hidden names
      // out, or misread a line) is asked for itself: only a folder is gone
      // into, a link there is refused as a listed one is. Where only answers that follow links
      // show a folder (a server whose STAT lists a link's target), a link
      // cannot be told from one: it is not gone into where the folder it is
      // in (or one above it) shows that other accounts may write it (and put
      // a link there), or shows no entry of its own.
      if (!listed) {
        const PathAnswer a = ask_path(current);
        found = a.kind == PathKind::Folder;
        if (found && a.followed) {
          const FolderLook look = look_at_folder(parent_ftp_path(current), current, Destination{});
          if ((look.others_write || look.unseen) && !listing_lines_show_folder(current)) {
            throw Error("Create remote directory " + current + ": " +
                        (look.others_write ? "other accounts may write " + look.where + ", and the server does not show"
                                           : "the server shows neither who may write " + look.where + " nor") +
                        " whether " + current + " is a folder or a link to one");
          }
        }
      }
      if (!found) throw Error("Create remote directory " + current + ": " + mkd_text);
      if (known) known->found_folder(current);
    }
  }
}

transfer::FolderListing FtpSession::list_for_checks(const std::string& path) {
  check_path("FTP list failed", path);
  return once_more([&] { return list_for_checks_once(path); });
}

transfer::FolderListing FtpSession::list_for_checks_once(const std::string& path) {
  ensure_connected();
  listing_complete_ = false;
  parsed_names_.reset();
  transfer::FolderListing out;
  if (!mlsd_unknown_) {
    try {
      inner_->read_lines("MLSD " + path, [&](std::string_view line) {
        auto e = net::ftp::parse_mlsx_line(line);
        if (!e || e->name == "." || e->name == ".." || e->name.find('/') != std::string::npos) return;
        const bool link = e->kind == EntryKind::Symlink;
        out.insert_or_assign(std::move(e->name), transfer::ListedEntry{e->kind == EntryKind::Directory,
                                                                        link ? std::nullopt : e->time});
      });
      mlsd_works_ = true;
      note_listing(path, true);
      return out;
    } catch (const Interrupted&) {
      throw;
    } catch (const Error& e) {
      mlsd_unknown_ = unknown_command(e.text());
    }
  }
  out.clear();
  for (auto& row : list_dir(path)) {
    out.insert_or_assign(std::move(row.name), transfer::ListedEntry{row.is_directory, std::nullopt});
  }
  return out;
}

std::optional<models::FileItem> FtpSession::entry(const std::string& path, bool unlisted) {
  check_path("FTP list failed", path);
  return once_more([&] { return entry_once(path, unlisted); });
}

std::optional<models::FileItem> FtpSession::entry_once(const std::string& path, bool unlisted) {
  ensure_connected();
  if (!mlsd_unknown_) {
    try {
      const std::string line = inner_->mlst(path);
      const net::ftp::StrictFacts f = net::ftp::parse_mlsd_strict(line);
      models::FileItem it;
      it.name = basename(path);
      it.size = f.size;
      it.modified = f.modified ? *f.modified : std::string(models::kUnknownTime);
      it.is_directory = f.kind == net::ftp::StrictFacts::Kind::Directory;
      it.is_symlink = f.kind == net::ftp::StrictFacts::Kind::Symlink;
      if (f.modified) it.revision = f.unique + ":" + f.modify_token;
      return it;
    } catch (const Interrupted&) {
      throw;
    } catch (const net::ftp::ReplyError& e) {
      if (!unknown_command(e.text())) return std::nullopt;
    }
  }
  // A server that lists with LIST shows the entry the same way in STAT.
  bool answered = false;
  const std::optional<ListEntry> e = stat_entry(path, answered);
  if (!e && hidden_name(path) && (unlisted || !lists_hidden_names())) {
    // STAT lists like LIST and may leave a hidden name out: the path itself
    // is asked what it is.
    const PathAnswer a = ask_path(path);
    if (a.kind == PathKind::Absent) return std::nullopt;
    if (a.kind == PathKind::Unknown) throw transfer::ExistenceUnknown(path);
    if (a.listed) {
      models::FileItem it = file_item_from_entry(*a.listed);
      it.name = basename(path);
      return it;
    }
    models::FileItem it = unknown_row(basename(path), a.kind == PathKind::Folder);
    it.permissions.reset();
    it.is_symlink = a.kind == PathKind::Link;
    if (a.size) it.size = *a.size;
    std::optional<int64_t> mtime = a.mtime;
    if (!mtime && a.kind == PathKind::File) attempt([&] { mtime = inner_->mdtm(path); });
    if (mtime) it.modified = net::ftp::format_local_minutes(*mtime);
    return it;
  }
  if (!e || e->name == ".") return std::nullopt;
  models::FileItem it = file_item_from_entry(*e);
  it.name = basename(path);
  return it;
}

std::optional<ListEntry> FtpSession::stat_entry(const std::string& path, bool& answered) {
  return stat_entry_in(inner_->command("STAT " + path), path, answered);
}

std::optional<ListEntry> FtpSession::stat_entry_in(const net::ftp::Reply& r, const std::string& path,
                                                   bool& answered) {
  answered = r.code / 100 == 2;
  if (!answered) return std::nullopt;
  const std::string name = basename(path);
  std::optional<ListEntry> found;
  net::ftp::each_stat_entry(r.text, static_cast<int64_t>(std::time(nullptr)), [&](ListEntry& e) {
    // A folder lists its content (or itself as ".").
    if (e.name == ".") e.kind = EntryKind::Directory;
    if (e.name == "." || e.name == name || e.name == path) found = std::move(e);
    return found.has_value();
  });
  if (found) return found;
  // STAT lists as LIST does: where that may leave out names beginning with
  // a dot, such a name's absence from it is no answer.
  if (hidden_name(path) && !lists_hidden_names()) answered = false;
  return std::nullopt;
}

bool FtpSession::exists(const std::string& path) {
  check_path("FTP list failed", path);
  return once_more([&] { return exists_once(path); });
}

bool FtpSession::exists_once(const std::string& path, bool confirm) {
  ensure_connected();
  if (!mlst_unknown_) {
    try {
      inner_->mlst(path);
      return true;
    } catch (const Interrupted&) {
      throw;
    } catch (const Error& e) {
      mlst_unknown_ = unknown_command(e.text());
    }
  }
  std::string name = basename(path);
  if (name.empty()) return false;
  const std::string parent = parent_ftp_path(path);
  std::vector<models::FileItem> rows;
  try {
    rows = list_dir(parent);
  } catch (const Interrupted&) {
    throw;
  } catch (const Error&) {
    // A folder that cannot be listed because it is not there holds nothing;
    // any other listing failure is reported.
    if (parent != "/" && parent != path && !exists(parent)) return false;
    throw;
  }
  for (const auto& r : rows) {
    if (r.name == name) return true;
  }
  // A listing that leaves out names beginning with a dot does not tell
  // them absent: the path itself is asked.
  if (hidden_name(path) && !lists_hidden_names()) return probe_path_once(path);
  // A name read out of a LIST line may be a misread one: the folder's name
  // list tells, or where it disagrees with the listing, the path itself.
  if (!confirm || !parsed_names_) return false;
  const std::vector<std::string> listed = *parsed_names_;
  if (const auto said = name_list_says(name, listed, name_list_once(parent))) return *said;
  return probe_path_once(path);
}

std::optional<std::set<std::string>> FtpSession::name_list(const std::string& folder) {
  check_path("FTP list failed", folder);
  return once_more([&] {
    ensure_connected();
    return name_list_once(folder);
  });
}

std::optional<std::set<std::string>> FtpSession::name_list_once(const std::string& folder) {
  std::set<std::string> names;
  try {
    inner_->read_lines("NLST " + folder, [&](std::string_view line) {
      if (line.empty()) return;
      std::string name(line);
      if (name.find('/') != std::string::npos) names.insert(basename(name));
      names.insert(std::move(name));
    });
  } catch (const net::ftp::ReplyError&) {
    return std::nullopt;
  }
  return names;
}

std::optional<bool> name_list_says(const std::string& name, const std::vector<std::string>& listed,
                                   const std::optional<std::set<std::string>>& names) {
  // Names beginning with a dot are left out of the comparison, "." and ".."
  // with them.
  const auto shown = [](const std::string& n) { return n.empty() || n.front() != '.'; };
  if (!names) {
    if (std::any_of(listed.begin(), listed.end(), shown)) return std::nullopt;
    return false;
  }
  if (names->count(name)) return true;
  for (const auto& n : listed) {
    if (shown(n) && !names->count(n)) return std::nullopt;
  }
  return false;
}

bool FtpSession::probe_path(const std::string& path) {
  check_path("FTP list failed", path);
  return once_more([&] {
    ensure_connected();
    return probe_path_once(path);
  });
}

bool FtpSession::probe_path_once(const std::string& path) {
  const PathKind kind = ask_path(path).kind;
  if (kind == PathKind::Unknown) throw transfer::ExistenceUnknown(path);
  return kind != PathKind::Absent;
}

namespace {

// A refusal whose text says that nothing is at the path (the system's own
// words for ENOENT, or a server's), or that something other than a folder
// is (ENOTDIR).
bool says_missing(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* words : {"no such file", "not found", "does not exist", "doesn't exist", "cannot find"}) {
    if (text.find(words) != std::string::npos) return true;
  }
  return false;
}

bool says_not_a_folder(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find("not a directory") != std::string::npos;
}

}  // namespace

FtpSession::PathAnswer FtpSession::ask_path(const std::string& path) {
  PathAnswer a;
  auto kind_of = [](EntryKind k) {
    return k == EntryKind::Directory ? PathKind::Folder : k == EntryKind::Symlink ? PathKind::Link : PathKind::File;
  };
  if (!mlst_unknown_) {
    const net::ftp::Reply r = inner_->command("MLST " + path);
    if (r.code / 100 == 2) {
      a.kind = PathKind::File;
      // The fact line is the reply line that begins with one blank.
      for (size_t start = 0; start < r.text.size();) {
        size_t nl = r.text.find('\n', start);
        if (nl == std::string::npos) nl = r.text.size();
        const std::string_view line(r.text.data() + start, nl - start);
        start = nl + 1;
        if (line.empty() || line.front() != ' ') continue;
        if (const auto e = net::ftp::parse_mlsx_line(trim_ws(line))) a.kind = kind_of(e->kind);
        break;
      }
      a.followed = a.kind == PathKind::Folder;
      return a;
    }
    mlst_unknown_ = r.code == 500 || r.code == 502;
    // MLST answers for every kind of entry: its refusal says none is there.
    if (!mlst_unknown_) return a;
  }
  // A refusal of SIZE or MDTM also means "not a plain file" or "not
  // allowed": only a size or a time is an answer.
  if (!size_unknown_) {
    const net::ftp::Reply r = inner_->command("SIZE " + path);
    if (r.code == 213) {
      a.kind = PathKind::File;
      a.size = std::strtoull(r.text.c_str(), nullptr, 10);
      return a;
    }
    size_unknown_ = r.code == 500 || r.code == 502;
  }
  if (!mdtm_unknown_) {
    const net::ftp::Reply r = inner_->command("MDTM " + path);
    if (r.code == 213) {
      a.kind = PathKind::File;
      for (size_t i = 0; i + 14 <= r.text.size() && !a.mtime; ++i) a.mtime = net::ftp::parse_mlsx_time(r.text.substr(i, 14));
      return a;
    }
    mdtm_unknown_ = r.code == 500 || r.code == 502;
  }
  const net::ftp::Reply cwd = enter(path);
  // STAT of the path: a server that lists a named entry as `ls -l NAME`
  // does shows a link as a link, and an entry that the other questions
  // missed.
  std::optional<ListEntry> listed;
  const net::ftp::Reply stat = inner_->command("STAT " + path);
  if (stat.code / 100 == 2) {
    const std::string name = basename(path);
    net::ftp::each_stat_entry(stat.text, static_cast<int64_t>(std::time(nullptr)), [&](ListEntry& e) {
      if (e.name == name || e.name == path) listed = std::move(e);
      return listed.has_value();
    });
  }
  if (listed) {
    a.kind = kind_of(listed->kind);
    a.listed = std::move(listed);
    return a;
  }
  if (cwd.code / 100 == 2) {
    a.kind = PathKind::Folder;
    a.followed = true;
    return a;
  }
  // Only words that say so tell a refusal from "not allowed": a file that
  // is not a folder, or nothing there (where STAT, which does not follow a
  // link, did not list the path either: a link to nowhere answers CWD so).
  if (says_not_a_folder(cwd.text)) {
    a.kind = PathKind::File;
  } else if (stat.code / 100 == 2 || !(says_missing(stat.text) || says_missing(cwd.text))) {
    a.kind = PathKind::Unknown;
  }
  return a;
}

bool FtpSession::listing_lines_show_folder(const std::string& path) {
  const std::string name = basename(path);
  bool folder = false;
  bool link = false;
  read_listing(parent_ftp_path(path), [&](std::string_view line) {
    const std::optional<EntryKind> kind = net::ftp::posix_kind_if_named(line, name);
    folder = folder || kind == EntryKind::Directory;
    link = link || kind == EntryKind::Symlink;
  });
  return folder && !link;
}

bool FtpSession::change_into(const std::string& path) { return enter(path).code / 100 == 2; }

net::ftp::Reply FtpSession::enter(const std::string& path) {
  // Only a folder one could change into answers CWD; the working folder is
  // set back at once (where that fails, the connection goes, and the next
  // operation logs in afresh where it started).
  if (!work_dir_) work_dir_ = inner_->pwd();
  net::ftp::Reply r = inner_->command("CWD " + path);
  if (r.code / 100 == 2 && inner_->command("CWD " + *work_dir_).code / 100 != 2) drop_connection();
  return r;
}

}  // namespace quarn::services
