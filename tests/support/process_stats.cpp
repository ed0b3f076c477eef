#include "support/process_stats.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quarn::test {

namespace {

std::string proc_text(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

uint64_t cpu_ticks(pid_t pid) {
  const std::string stat = proc_text(pid, "stat");
  // Fields after the command name, which may hold blanks and parentheses.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // fields 3..13
  uint64_t utime = 0, stime = 0;
  fields >> utime >> stime;
  return utime + stime;
}

size_t open_descriptors(pid_t pid) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    ++n;
  return n;
}

uint64_t status_kb(pid_t pid, const std::string& field) {
  const std::string status = proc_text(pid, "status");
  const size_t at = status.find(field + ":");
  if (at == std::string::npos) return 0;
  return std::stoull(status.substr(at + field.size() + 1));
}

}  // namespace quarn::test
