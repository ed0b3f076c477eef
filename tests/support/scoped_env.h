#pragma once
// Environment variables set for one test and restored afterwards.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace quarn::test {

class ScopedEnv {
 public:
  // nullopt unsets the variable.
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [key, value] : values) {
      const char* old = std::getenv(key.c_str());
      saved_.emplace_back(key, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        ::setenv(key.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(key.c_str());
      }
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// HOME and XDG_DATA_HOME inside the folder (the application data folder is
// then `data/com.quarn.desktop` in it).
inline std::map<std::string, std::optional<std::string>> data_home_in(const TempDir& dir) {
  return {{"HOME", (dir.path() / "home").string()}, {"XDG_DATA_HOME", (dir.path() / "data").string()}};
}

}  // namespace quarn::test
