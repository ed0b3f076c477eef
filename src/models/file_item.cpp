#include "models/file_item.h"

namespace quarn::models {

Json to_json(const FileItem& item) {
  Json j = Json::object();
  j["name"] = item.name;
  j["size"] = item.size;
  j["modified"] = item.modified;
  j["isDirectory"] = item.is_directory;
  if (item.permissions) j["permissions"] = *item.permissions;
  if (item.is_symlink) j["isSymlink"] = *item.is_symlink;
  if (item.symlink_target) j["symlinkTarget"] = *item.symlink_target;
  if (item.resolved_path) j["resolvedPath"] = *item.resolved_path;
  if (item.entry_path) j["entryPath"] = *item.entry_path;
  if (item.revision) j["revision"] = *item.revision;
  return j;
}

Json to_json(const std::vector<FileItem>& items) {
  Json arr = Json::array();
  for (const auto& i : items) arr.push_back(to_json(i));
  return arr;
}

}  // namespace quarn::models
