#include "models/remote_path.h"

#include "util/error.h"

namespace quarn::models {

std::string join_remote_path(std::string_view base, std::string_view relative) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  std::string out(base);
  out += '/';
  out += relative;
  return out;
}

void validate_remote_delete_path(std::string_view path) {
  std::string_view t = path;
  while (!t.empty() && t.front() == '/') t.remove_prefix(1);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  if (t.empty()) throw Error("Refusing to delete the remote root directory.");
  size_t start = 0;
  while (true) {
    size_t slash = t.find('/', start);
    std::string_view comp = t.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (comp.empty() || comp == "." || comp == "..") throw Error("Invalid remote delete path: " + std::string(path));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
}

}  // namespace quarn::models
