/*
 * Path helpers and checks shared by the remote commands, working only on '/'-separated strings.
 * Refusals are thrown as Error. item_name and parent_of supply the name that
 * check_folder_to_delete looks up and that delete-progress payloads carry.
 */
#include "commands/common/remote_ops.h"

#include <algorithm>
#include <string_view>

#include "util/error.h"

namespace quarn::commands::common {

void validate_remote_operation_path(const std::string& path) {
  std::string_view t = path;
  while (!t.empty() && t.front() == '/') t.remove_prefix(1);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  auto refuse = [&] { throw Error("Invalid remote path: " + path); };
  if (t.empty()) refuse();
  size_t start = 0;
  while (true) {
    size_t slash = t.find('/', start);
    // The last component runs to npos. For example, "/a//b" trims to "a//b", whose middle
    // component is empty, so it is refused.
    std::string_view comp = t.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (comp.empty() || comp == "." || comp == "..") refuse();
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
}

std::string item_name(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  // For "a/b/", end stops at 3 and the search from index 2 finds the slash at 1, giving "b". For
  // "/", end is 0 and the result is "".
  size_t start = path.rfind('/', end == 0 ? 0 : end - 1);
  start = start == std::string::npos ? 0 : start + 1;
  if (end <= start) return "";
  return path.substr(start, end - start);
}

std::string parent_of(const std::string& path) {
  std::string_view p = path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  // "a/b" gives "a", and "a" gives "/". "//x" finds its slash at 1, and the parent "/" trims to
  // empty, so the result is also "/".
  if (slash == std::string_view::npos) return "/";
  std::string_view parent = p.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return "/";
  return std::string(parent);
}

void check_folder_to_delete(const std::string& path, const std::vector<models::FileItem>& siblings) {
  const std::string name = item_name(path);
  const auto found = std::find_if(siblings.begin(), siblings.end(), [&](const auto& row) { return row.name == name; });
  if (found == siblings.end()) throw Error("Cannot verify directory " + path);
  // The link flag must be known to be false; a row whose link status is unknown is refused as
  // well.
  if (!(found->is_directory && found->is_symlink == std::optional<bool>(false))) {
    throw Error("Cannot safely verify directory type: " + path);
  }
}

void emit_delete_progress(App& app, const std::optional<std::string>& delete_id, const std::string& path) {
  if (!delete_id) return;
  Json payload = Json::object();
  payload["deleteId"] = *delete_id;
  payload["path"] = path;
  payload["itemName"] = item_name(path);
  // An emit failure is swallowed so it cannot fail the delete.
  try {
    app.emit("delete-progress", payload);
  } catch (...) {
  }
}

}  // namespace quarn::commands::common
