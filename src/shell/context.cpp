#include "shell/context.h"

#include "lib/build_info.h"

namespace quarn::shell {

AppContext build_context() {
  AppContext c;
  c.product_name = "Quarn";
  c.version = build_info::version();
  c.identifier = "com.quarn.desktop";
  // The page loads everything from its own origin, may use inline style
  // attributes, shows images and PDF frames from data URLs, and embeds no
  // plug-in objects.
  c.content_security_policy =
      "default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "frame-src data:; object-src 'none'";
  return c;
}

}  // namespace quarn::shell
