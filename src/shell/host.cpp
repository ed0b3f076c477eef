/*
 * Reads the command-line switches into HostOptions, then runs either the loopback HTTP host or the
 * desktop window host with the same table, context and hooks.
 */
#include "shell/host.h"

#include <cstdlib>
#include <cstring>

#include "shell/http/loopback_host.h"

namespace quarn::shell {

bool parse_host_options(int argc, char** argv, HostOptions& out, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--serve") {
      out.serve = true;
    } else if (arg == "--port" || arg.rfind("--port=", 0) == 0) {
      std::string value;
      if (arg == "--port") {
        if (i + 1 >= argc) {
          error = "--port needs a number";
          return false;
        }
        value = argv[++i];
      } else {
        // Skips the seven characters of "--port=", so "--port=8080" yields "8080".
        value = arg.substr(7);
      }
      char* end = nullptr;
      unsigned long n = std::strtoul(value.c_str(), &end, 10);
      // An empty value needs its own check: for "--port=" strtoul stops at the terminator, so *end
      // is '\0' and n is 0.
      if (value.empty() || *end != '\0' || n > 65535) {
        error = "--port needs a number from 0 to 65535";
        return false;
      }
      out.port = static_cast<uint16_t>(n);
    } else {
      error = "unknown option: " + arg + "\nusage: quarn [--serve [--port N]]";
      return false;
    }
  }
  return true;
}

int run_host(App& app, const CommandTable& table, const AppContext& context, const HostOptions& options,
             const HostHooks& hooks) {
  // The port is used only when serving; the window host ignores it.
  if (options.serve) return run_loopback_host(app, table, context, options.port, hooks);
  return run_window_host(app, table, context, hooks);
}

}  // namespace quarn::shell
