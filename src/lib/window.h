#pragma once
// The window that sent an invocation. The desktop shell and the loopback host
// each provide their own; commands that need the window (the native context
// menu) reach it through this interface.
#include <string>

#include "util/json.h"

namespace quarn {

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Shows a native context menu built from the page's payload at the given
  // point; clicks are delivered to the menu-event listener. Answers an error
  // text on failure, empty on success.
  virtual std::string popup_context_menu(const Json& menu, double x, double y) = 0;
};

}  // namespace quarn
