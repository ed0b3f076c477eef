/*
 * Test file helpers. TempDir creates a unique folder under TMPDIR and removes it with its contents
 * when destroyed, even after a test has taken away its permissions. The free functions write, read
 * and list files, throwing on failure.
 */
#include "support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quarn::test {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
  const char* t = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the trailing XXXXXX and creates
  // the folder with mode 0700.
  fs::path base = (t && *t) ? fs::path(t) : fs::path("/tmp");
  std::string tmpl = (base / (prefix + "XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything removable first (tests may drop permissions).
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Directories only, not followed through symlinks: removing entries needs write and search
    // permission on their parent. Errors are collected in ec and ignored.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  // The stream state is checked after writing, so failures both to open and to write are caught.
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> dir_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Sorted so results do not depend on the order the directory returns entries.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quarn::test
