#include "models/remote_path.h"

#include <vector>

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

std::string normalize_remote_path(std::string_view path, std::string_view base) {
  std::vector<std::string_view> parts;
  auto walk = [&](std::string_view text) {
    while (!text.empty()) {
      size_t slash = text.find('/');
      std::string_view piece = text.substr(0, slash);
      if (piece == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!piece.empty() && piece != ".") {
        parts.push_back(piece);
      }
      if (slash == std::string_view::npos) break;
      text.remove_prefix(slash + 1);
    }
  };
  if (path.empty() || path.front() != '/') walk(base);
  walk(path);
  if (parts.empty()) return "/";
  std::string out;
  for (auto piece : parts) {
    out += '/';
    out += piece;
  }
  return out;
}

bool remote_path_within(std::string_view path, std::string_view folder) {
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  if (folder.empty()) return !path.empty() && path.front() == '/';
  if (path.substr(0, folder.size()) != folder) return false;
  return path.size() == folder.size() || path[folder.size()] == '/';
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
