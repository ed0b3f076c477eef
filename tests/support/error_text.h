#pragma once
// The text of the quarn::Error a call throws, or "" when it throws none.
#include <string>

#include "util/error.h"

namespace quarn::test {

template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.text();
  }
  return "";
}

}  // namespace quarn::test
