#pragma once
// What the start-up hands a host besides the command table and the context:
// the setup hook, queued once on the main thread when the loop starts, and the
// listener of native context-menu clicks. Either may be empty.
#include <functional>
#include <string>

#include "lib/app.h"

namespace quarn::shell {

struct HostHooks {
  std::function<void(App&)> setup;
  std::function<void(App&, const std::string& item_id)> menu_event;
  // The application is about to end (a signal, the window's quit): running
  // commands are told to stop, so that nothing is published afterwards.
  std::function<void(App&)> closing;
};

}  // namespace quarn::shell
