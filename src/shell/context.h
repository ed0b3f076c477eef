#pragma once
// The application context: what the shell needs to build the window and
// serve the page.
#include <string>

namespace quarn::shell {

struct WindowDescription {
  std::string label = "main";
  std::string title = "Quarn";
  int width = 1200;
  int height = 800;
  int min_width = 900;
  int min_height = 600;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowDescription window;
  std::string content_security_policy;
};

AppContext build_context();

}  // namespace quarn::shell
