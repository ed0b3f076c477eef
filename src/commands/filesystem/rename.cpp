#include "commands/filesystem/rename.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>

#include "commands/filesystem/local_ops_util.h"
#include "commands/filesystem/operation_path.h"
#include "platform/rename_noreplace.h"
#include "util/error.h"

namespace quarn::commands::filesystem {

void rename_entry(const std::string& from, const std::string& to) {
  validate_operation_path(from);
  validate_operation_path(to);
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) throw Error("Rename target already exists: " + path_text(to));
  if (int err = platform::rename_noreplace(from, to)) {
    throw Error("Rename failed: " + platform::rename_noreplace_error_text(err));
  }
}

namespace {

std::string in_folder(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool is_single_name(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

}  // namespace

void batch_rename(const std::string& folder, const std::vector<std::string>& from,
                  const std::vector<std::string>& to) {
  if (from.empty() || from.size() != to.size()) throw Error("Invalid rename plan");
  for (const auto* names : {&from, &to}) {
    for (const auto& name : *names) {
      if (!is_single_name(name)) throw Error("Invalid name: " + path_text(name));
    }
  }
  std::set<std::pair<dev_t, ino_t>> sources;
  for (const auto& name : from) {
    struct stat st {};
    if (::lstat(in_folder(folder, name).c_str(), &st) != 0) {
      throw Error(path_text(name) + ": " + last_os_error_text());
    }
    if (!sources.insert({st.st_dev, st.st_ino}).second) throw Error("Duplicate source: " + path_text(name));
  }
  std::set<std::string> targets;
  for (const auto& name : to) {
    if (!targets.insert(name).second) throw Error("Duplicate destination: " + path_text(name));
    struct stat st {};
    if (::lstat(in_folder(folder, name).c_str(), &st) == 0 && !sources.count({st.st_dev, st.st_ino})) {
      throw Error("Destination exists: " + path_text(name));
    }
  }

  std::string staging = create_staging_folder(folder, ".quarn-rename-", 0777);
  auto staged = [&](size_t i) { return in_folder(staging, std::to_string(i)); };

  size_t phase1 = 0, phase2 = 0;
  int failure = 0;
  for (; phase1 < from.size(); ++phase1) {
    if ((failure = platform::rename_noreplace(in_folder(folder, from[phase1]), staged(phase1)))) break;
  }
  if (!failure) {
    for (; phase2 < to.size(); ++phase2) {
      if ((failure = platform::rename_noreplace(staged(phase2), in_folder(folder, to[phase2])))) break;
    }
  }
  if (!failure) {
    if (::rmdir(staging.c_str()) != 0) throw Error(last_os_error_text());
    return;
  }

  // Undo: the new names back into the staging folder (last first), then every
  // staged item back to its old name (first first).
  std::string undo_failures;
  auto note = [&](const std::string& name, int err) {
    if (!undo_failures.empty()) undo_failures += ", ";
    undo_failures += path_text(name) + ": " + platform::rename_noreplace_error_text(err);
  };
  for (size_t k = phase2; k-- > 0;) {
    if (int err = platform::rename_noreplace(in_folder(folder, to[k]), staged(k))) note(to[k], err);
  }
  for (size_t k = 0; k < phase1; ++k) {
    if (int err = platform::rename_noreplace(staged(k), in_folder(folder, from[k]))) note(from[k], err);
  }
  std::string cause = platform::rename_noreplace_error_text(failure);
  if (!undo_failures.empty()) {
    throw Error(cause + "; remaining items at " + path_text(staging) + ": " + undo_failures);
  }
  if (::rmdir(staging.c_str()) != 0) throw Error(last_os_error_text());
  throw Error(cause);
}

void make_folder(const std::string& path) {
  validate_operation_path(path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) throw Error("Folder already exists: " + path_text(path));
  // Each missing folder on the way, from the top down.
  size_t pos = 0;
  while (true) {
    size_t next = path.find('/', pos + 1);
    std::string part = next == std::string::npos ? path : path.substr(0, next);
    if (!part.empty() && part != "/" && ::mkdir(part.c_str(), 0777) != 0) {
      int err = errno;
      struct stat existing {};
      bool is_folder = err == EEXIST && ::stat(part.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode);
      if (!is_folder) throw Error("Create dir failed: " + os_error_text(err));
    }
    if (next == std::string::npos) break;
    pos = next;
  }
}

}  // namespace quarn::commands::filesystem
