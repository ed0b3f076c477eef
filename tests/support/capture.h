#pragma once
// Small capture helpers for tests: the failure text of a call, the output of
// a shell command.
#include <cstdio>
#include <functional>
#include <string>

#include "util/error.h"

namespace quarn::test {

// The text of the quarn::Error that fn throws, or "(no error)".
inline std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.text();
  }
  return "(no error)";
}

// What the shell command prints on its standard output.
inline std::string command_output(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace quarn::test
