/*
 * Keeps the hosting profiles in a JSON file in the application data folder and keeps each change
 * in step with the keyring. Writers take lock_profiles, then load_profiles, which imports the
 * former folder's file when the current one is missing, then write_profiles, which renames a
 * synced temporary file over the profiles file. load_hostings reads without the lock unless the
 * file is missing. save_hosting and delete_hosting write the file before calling the keyring and
 * write the previous list back when that call throws.
 */
#include "services/config_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"
#include "services/credential_store.h"
#include "util/error.h"
#include "util/random.h"
#include "util/unique_fd.h"

namespace quarn::services::config_store {

namespace fs = std::filesystem;
using models::HostingConfig;

namespace {

constexpr const char* kProfilesFile = "hostings.json";

// A path as error texts show it: in double quotes, with `"` and `\` escaped.
std::string quoted(const fs::path& p) {
  // Example: the path a"b\c becomes "a\"b\\c", so a quote inside the path cannot end the quoted
  // text early.
  std::string out = "\"";
  for (char c : p.string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

fs::path legacy_profiles_path() { return legacy_app_data_dir() / kProfilesFile; }

// The previous list goes back into the file after the keyring failed with `failure`.
[[noreturn]] void restore_after(const fs::path& path, const std::vector<HostingConfig>& previous,
                                const std::string& failure) {
  // Both ways end in a throw. A failed restore adds its own reason to the keyring failure, so the
  // caller learns the file and the keyring now disagree.
  try {
    write_profiles(path, previous);
  } catch (const Error& r) {
    throw Error(failure + ". Could not restore the previous profiles: " + r.text());
  }
  throw Error(failure);
}

}  // namespace

fs::path hostings_path() {
  auto dir = platform::app_data_dir();
  if (!dir) throw Error("Hosting configuration directory unavailable");
  std::error_code ec;
  // The error_code overload turns a failure into an Error with the OS text. A folder that already
  // exists is not an error.
  fs::create_directories(*dir, ec);
  if (ec) throw Error(wrap_error("Open hosting configuration directory", os_error_text(ec.value())));
  return *dir / kProfilesFile;
}

ProfileLock lock_profiles(const fs::path& profiles_path) {
  fs::path lock_path = profiles_path;
  lock_path.replace_extension("lock");
  // The lock file is never written or removed; only the flock on it matters. The lock is released
  // when the ProfileLock is destroyed and its descriptor closes.
  util::UniqueFd fd(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) throw Error(wrap_error("Open profile lock", last_os_error_text()));
  // A signal that interrupts the wait gives EINTR, and the wait is retried instead of failing the
  // change.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw Error(wrap_error("Lock hosting profiles", last_os_error_text()));
  }
  return ProfileLock(std::move(fd));
}

std::optional<std::vector<HostingConfig>> read_profiles(const fs::path& path) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // A missing file is not an error. Callers treat none as the cue to import the legacy list or
    // to return an empty one.
    if (errno == ENOENT) return std::nullopt;
    throw Error(wrap_error("Read " + path.string(), last_os_error_text()));
  }
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = util::read_all(fd.get(), buf, sizeof buf);
    if (n < 0) throw Error(wrap_error("Read " + path.string(), last_os_error_text()));
    text.append(buf, static_cast<size_t>(n));
    // A read shorter than the buffer ends the loop. Reads of 16384, 16384 and 7232 bytes give a
    // 40000-byte text, and a file of exactly 32768 bytes needs one more read that returns 0.
    if (static_cast<size_t>(n) < sizeof buf) break;
  }
  fd.reset();
  std::vector<models::StoredHostingConfig> stored;
  try {
    stored = models::parse_stored_hostings(text);
  } catch (const Error& e) {
    throw Error(wrap_error("Invalid hosting configuration " + path.string(), e.text()));
  }
  std::vector<HostingConfig> out;
  out.reserve(stored.size());
  for (const auto& s : stored) out.push_back(models::from_stored(s));
  return out;
}

void write_profiles(const fs::path& path, const std::vector<HostingConfig>& list) {
  std::vector<models::StoredHostingConfig> stored;
  stored.reserve(list.size());
  for (const auto& c : list) stored.push_back(models::to_stored(c));
  std::string text = models::write_stored_hostings(stored);

  fs::path dir = path.parent_path();
  // The temporary file must sit in the same directory as the profiles file so that the rename
  // replaces it in one step. A bare file name has no parent directory.
  if (dir.empty()) throw Error("Invalid profile path");

  fs::path tmp;
  util::UniqueFd fd;
  // O_EXCL refuses a name that already exists. Only EEXIST leads to a new random name, up to 1000
  // tries, and any other open error stops at once.
  for (int attempt = 0; attempt < 1000 && !fd; ++attempt) {
    tmp = dir / (".tmp" + random_alnum(6));
    fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) {
    throw Error(wrap_error("Create temporary profiles", last_os_error_text() + " at path " + quoted(tmp)));
  }
  // fsync comes before the rename so that a crash cannot publish a file whose contents are not yet
  // on disk. Any failure removes the temporary file.
  if (!util::write_all(fd.get(), text) || ::fsync(fd.get()) != 0 || fd.close() != 0) {
    // errno is saved first because closing and unlinking may overwrite it.
    int err = errno;
    fd.reset();
    ::unlink(tmp.c_str());
    throw Error(wrap_error("Write hosting profiles", os_error_text(err) + " at path " + quoted(tmp)));
  }
  // Renaming over the old file replaces it whole, so readers that take no lock see either the old
  // list or the new one.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw Error(wrap_error("Publish hosting profiles", os_error_text(err)));
  }
}

fs::path legacy_app_data_dir() {
  // When the platform gives no folder, the bare identifier is used, which is a path relative to
  // the working directory.
  return platform::legacy_app_data_dir().value_or(fs::path(platform::kLegacyAppIdentifier));
}

std::vector<HostingConfig> load_profiles(const fs::path& path, const fs::path& legacy_path) {
  if (auto list = read_profiles(path)) return std::move(*list);
  auto legacy = read_profiles(legacy_path);
  // With neither file present, the list is empty and nothing is written.
  if (!legacy) return {};
  // The legacy list is copied to the current path, so later loads find it there and no longer read
  // the former folder.
  write_profiles(path, *legacy);
  return std::move(*legacy);
}

std::vector<HostingConfig> load_hostings() {
  fs::path path = hostings_path();
  // This fast path takes no lock. Only a missing file takes the lock, and load_profiles reads
  // again under it because another process may have created the file meanwhile.
  if (auto list = read_profiles(path)) return std::move(*list);
  ProfileLock lock = lock_profiles(path);
  return load_profiles(path, legacy_profiles_path());
}

void save_hosting(const HostingConfig& config) { save_hosting(config, credential_store::store_hosting_password); }

void save_hosting(const HostingConfig& config, const StorePassword& store_password) {
  fs::path path = hostings_path();
  ProfileLock lock = lock_profiles(path);
  const std::vector<HostingConfig> previous = load_profiles(path, legacy_profiles_path());
  std::vector<HostingConfig> list = previous;
  // Only the first profile with the id is replaced; any later duplicates stay.
  bool replaced = false;
  for (auto& c : list) {
    if (c.id == config.id) {
      c = config;
      replaced = true;
      break;
    }
  }
  if (!replaced) list.push_back(config);
  // The file is written before the keyring, so a keyring failure can be undone by writing previous
  // back while the lock is still held.
  write_profiles(path, list);
  // An empty password means "unchanged": the interface sends one when the
  // user edits a profile without typing a new password.
  if (config.password.empty()) return;
  try {
    store_password(config.id, config.password);
  } catch (const Error& e) {
    restore_after(path, previous, e.text());
  }
}

void delete_hosting(const std::string& id) { delete_hosting(id, credential_store::delete_hosting_password); }

void delete_hosting(const std::string& id, const DeletePassword& delete_password) {
  fs::path path = hostings_path();
  ProfileLock lock = lock_profiles(path);
  const std::vector<HostingConfig> previous = load_profiles(path, legacy_profiles_path());
  std::vector<HostingConfig> list;
  list.reserve(previous.size());
  for (const auto& c : previous) {
    if (c.id != id) list.push_back(c);
  }
  // The keyring delete runs even when no profile had the id.
  write_profiles(path, list);
  try {
    delete_password(id);
  } catch (const Error& e) {
    restore_after(path, previous, e.text());
  }
}

std::optional<std::string> load_hosting_password_if(const std::string& hosting_id,
                                                    const std::function<bool(const HostingConfig&)>& matches) {
  std::vector<HostingConfig> profiles;
  try {
    profiles = load_hostings();
  } catch (const Error&) {
    return std::nullopt;
  }
  for (const auto& p : profiles) {
    if (p.id != hosting_id) continue;
    // The first profile with the id decides. A mismatch answers none without reading the keyring.
    if (!matches(p)) return std::nullopt;
    return credential_store::load_hosting_password(hosting_id);
  }
  return std::nullopt;
}

std::optional<std::string> load_matching_hosting_password(const std::string& hosting_id, const std::string& host,
                                                          uint16_t port, const std::string& username) {
  return load_hosting_password_if(hosting_id, [&](const HostingConfig& p) {
    // All three must equal the saved profile, so the same host with another port or user gets no
    // password.
    return p.host == host && p.port == port && p.username == username;
  });
}

}  // namespace quarn::services::config_store
