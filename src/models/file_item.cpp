#include "models/file_item.h"

#include "util/json_text.h"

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
  if (item.checksum) j["checksum"] = *item.checksum;
  if (auto found = find_latin_lookalike(item.name)) {
    j["looksLike"] = found->looks_like;
    j["lookalikeHolds"] = lookalike_holds_json(*found);
  }
  return j;
}

Json lookalike_holds_json(const LatinLookalike& found) {
  Json holds = Json::object();
  for (const auto& [kind, characters] : found.holds) holds[kind] = characters;
  return holds;
}

Json to_json(const LatinLookalike& found) {
  return Json{{"looksLike", found.looks_like}, {"holds", lookalike_holds_json(found)}};
}

Json to_json(const std::vector<FileItem>& items) {
  Json arr = Json::array();
  for (const auto& i : items) arr.push_back(to_json(i));
  return arr;
}

namespace {

void append_member(std::string& out, const char* key_colon, const std::optional<std::string>& value) {
  if (!value) return;
  out += key_colon;
  append_json_string(out, *value);
}

}  // namespace

void append_json(std::string& out, const FileItem& i) {
  out += "{\"name\":";
  append_json_string(out, i.name);
  out += ",\"size\":";
  append_json_uint(out, i.size);
  out += ",\"modified\":";
  append_json_string(out, i.modified);
  out += ",\"isDirectory\":";
  append_json_bool(out, i.is_directory);
  append_member(out, ",\"permissions\":", i.permissions);
  if (i.is_symlink) {
    out += ",\"isSymlink\":";
    append_json_bool(out, *i.is_symlink);
  }
  append_member(out, ",\"symlinkTarget\":", i.symlink_target);
  append_member(out, ",\"resolvedPath\":", i.resolved_path);
  append_member(out, ",\"entryPath\":", i.entry_path);
  append_member(out, ",\"revision\":", i.revision);
  append_member(out, ",\"checksum\":", i.checksum);
  if (auto found = find_latin_lookalike(i.name)) {
    out += ",\"looksLike\":";
    append_json_string(out, found->looks_like);
    // (Rare: built as a value, as to_json builds it.)
    out += ",\"lookalikeHolds\":";
    out += to_json_text(lookalike_holds_json(*found));
  }
  out.push_back('}');
}

std::string render_json(const std::vector<FileItem>& items) {
  auto len = [](const std::optional<std::string>& s) { return s ? s->size() + 20 : 0; };
  size_t guess = 2;
  for (const auto& i : items) {
    guess += 72 + i.name.size() + i.modified.size() + len(i.permissions) + len(i.symlink_target) +
             len(i.resolved_path) + len(i.entry_path) + len(i.revision) + len(i.checksum);
  }
  return render_json_array(items, guess, [](std::string& out, const FileItem& i) { append_json(out, i); });
}

}  // namespace quarn::models
