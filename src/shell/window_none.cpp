// Built without the desktop window.
#include <cstdio>

#include "shell/host.h"

namespace quarn::shell {

// Fails with status 1 after pointing to the HTTP host; no parameter is read, so they stay unnamed.
int run_window_host(App&, const CommandTable&, const AppContext&, const HostHooks&) {
  std::fprintf(stderr,
               "quarn: this build has no desktop window yet; run `quarn --serve` and open the printed address "
               "in a browser.\n");
  return 1;
}

}  // namespace quarn::shell
