#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace quarn::test {

// A fresh folder under TMPDIR (or /tmp), removed with its contents at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "quarn-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, const std::string& content);
std::string read_file(const std::filesystem::path& p);
// The names in a folder, sorted.
std::vector<std::string> dir_names(const std::filesystem::path& dir);

}  // namespace quarn::test
