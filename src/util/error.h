#pragma once
// Error texts: every command failure is an English sentence handed to the
// interface unchanged. `Error` carries such a text through the call stack.
#include <stdexcept>
#include <string>
#include <string_view>

namespace quarn {

class Error : public std::exception {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  // The whole text (it may hold bytes that what() would cut, such as NUL).
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

// The answer to work that no thread could be had for (a process limit).
inline constexpr const char* kNoThreadText = "Too many tasks: the system refused a new thread";

// "{description} (os error {code})", the rendering of an operating-system error.
std::string os_error_text(int code);
// The same for the current errno.
std::string last_os_error_text();

// "{prefix}: {inner}", the wrapping of a lower layer's failure.
inline std::string wrap_error(std::string_view prefix, std::string_view inner) {
  std::string out(prefix);
  out += ": ";
  out += inner;
  return out;
}

// The text of the exception being handled (call it inside a catch block):
// an Error's whole text, another exception's what().
std::string current_exception_text();

// Replaces each "{}" of a template, in order, by the given values.
std::string format_text(std::string_view tmpl, std::initializer_list<std::string_view> values);

}  // namespace quarn
