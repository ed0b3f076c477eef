#pragma once
#include <functional>
#include <string>

#include "util/error.h"

namespace quarn::test {

// The text of the Error that `f` throws, or "(no error)".
inline std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.text();
  }
  return "(no error)";
}

}  // namespace quarn::test
