#include "shell/context.h"

#include "lib/build_info.h"

namespace quarn::shell {

AppContext build_context() {
  AppContext c;
  c.product_name = "Quarn";
  c.version = build_info::version();
  c.identifier = "com.quarn.desktop";
  c.content_security_policy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
      "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'self'; frame-ancestors 'none'";
  return c;
}

}  // namespace quarn::shell
