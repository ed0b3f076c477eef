#pragma once
// A child process whose standard output the test reads line by line (a
// stand-in server printing its port, an application printing its address).
// It is killed when the object goes away, and when the test program ends.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace quarn::test {

class ChildProcess {
 public:
  // args[0] is the program's path; env is set on top of this process's own.
  ChildProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of output without its line feed; empty when none comes
  // within the time or the output ends.
  std::string line(int timeout_ms = 20000);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buf_;
};

}  // namespace quarn::test
