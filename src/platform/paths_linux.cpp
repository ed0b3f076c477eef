/*
 * Finds the user's home, the application's data folders, the executable and its resource folder,
 * and the temporary folder. The data folders build on data_home, which follows XDG_DATA_HOME and
 * falls back to the home. ensure_app_data_dir creates its folder component by component.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/paths.h"

namespace quarn::platform {

namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it sets no limit, so 16384 bytes are used then.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
      *result->pw_dir) {
    return fs::path(result->pw_dir);
  }
  return std::nullopt;
}

static std::optional<fs::path> data_home() {
  // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && fs::path(x).is_absolute()) return fs::path(x);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

std::optional<fs::path> app_data_dir() {
  auto base = data_home();
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

fs::path ensure_app_data_dir() {
  fs::path dir = app_data_dir().value_or(fs::path(".") / kAppIdentifier);
  fs::path partial;
  // Each prefix is made in turn: for "/home/u/.local/share/com.quarn.desktop", mkdir runs on
  // "/home", "/home/u" and so on up to the full path. Any missing parent therefore gets mode 0700
  // too.
  for (const auto& part : dir) {
    partial /= part;
    if (part == "/" || part == "." || part == "..") continue;
    ::mkdir(partial.c_str(), 0700);  // an existing entry is left as it is
  }
  return dir;
}

std::optional<fs::path> legacy_app_data_dir() {
  auto base = data_home();
  if (!base) return std::nullopt;
  return *base / kLegacyAppIdentifier;
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::optional<fs::path> resource_dir() {
  auto exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  fs::path folder = exe->parent_path();
  // An installed tree: bin/quarn with its files in share/quarn.
  fs::path shared = folder.parent_path() / "share" / "quarn";
  std::error_code ec;
  if (fs::is_directory(shared, ec)) return shared;
  return folder;
}

fs::path temp_dir() {
  if (const char* t = std::getenv("TMPDIR"); t && *t) return fs::path(t);
  return fs::path("/tmp");
}

}  // namespace quarn::platform
