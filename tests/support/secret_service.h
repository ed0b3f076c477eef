#pragma once
// A private Secret Service for tests: its own D-Bus session bus (no service
// activation, so nothing else starts on it) and gnome-keyring-daemon with an
// unlocked login keyring, both in a temporary folder and stopped at the end.
#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quarn::test {

class SecretServiceSession {
 public:
  // with_keyring false: the bus alone, no Secret Service on it.
  explicit SecretServiceSession(bool with_keyring = true);
  ~SecretServiceSession();
  SecretServiceSession(const SecretServiceSession&) = delete;
  SecretServiceSession& operator=(const SecretServiceSession&) = delete;

  const std::string& bus_address() const { return address_; }
  // Variables that point a child process at this session's bus.
  std::map<std::string, std::string> env() const;

  // One session for this whole test process, also used by this process's own
  // keyring calls (sets DBUS_SESSION_BUS_ADDRESS before the first of them).
  static SecretServiceSession& shared();

  // Runs secret-tool against this session: {exit status, standard output}.
  struct ToolResult {
    int status = -1;
    std::string out;
  };
  ToolResult secret_tool(const std::vector<std::string>& args, const std::string& input = "") const;
  // The secret of the item with these attributes, or none.
  std::optional<std::string> lookup(const std::string& service, const std::string& account) const;
  // Stores an item as another program would.
  void store(const std::string& service, const std::string& account, const std::string& secret) const;
  // Locks the login keyring (as a screen lock or the user would).
  void lock() const;
  // How many items carry these attributes.
  int count(const std::string& service, const std::string& account) const;

 private:
  TempDir dir_;
  std::string address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

// Runs a program with extra environment variables and the given input:
// {exit status, standard output}. Standard error goes to `stderr_path`, or
// to the test's own when empty.
SecretServiceSession::ToolResult run_program(const std::vector<std::string>& argv,
                                             const std::map<std::string, std::string>& env,
                                             const std::string& input = "", const std::string& stderr_path = "");

}  // namespace quarn::test
