/*
 * Builds the failure texts that commands hand back: operating-system errors with their code, the
 * message of whatever exception is being handled, and templates filled in order.
 */
#include "util/error.h"

#include <cerrno>
#include <cstring>

namespace quarn {

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* desc = strerror_r(code, buf, sizeof buf);
  std::string out(desc ? desc : "Unknown error");
  out += " (os error ";
  out += std::to_string(code);
  out += ")";
  return out;
}

std::string last_os_error_text() { return os_error_text(errno); }

std::string current_exception_text() {
  try {
    throw;
  } catch (const Error& e) {
    return e.text();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown failure";
  }
}

// A "{}" with no value left stays as written and surplus values are dropped: ("{} of {}", {"3"})
// gives "3 of {}".
std::string format_text(std::string_view tmpl, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(tmpl.size() + 32);
  auto it = values.begin();
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && it != values.end()) {
      out += *it++;
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

}  // namespace quarn
