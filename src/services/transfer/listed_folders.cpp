#include "services/transfer/listed_folders.h"

#include <string_view>
#include <utility>

namespace quarn::services::transfer {

namespace {

struct Split {
  std::string folder;
  std::string name;
};

// The folder and last component of a key ("/a/b" -> "/a", "b").
Split split(const std::string& key) {
  const size_t slash = key.rfind('/');
  if (slash == std::string::npos) return {"", key};
  return {slash == 0 ? "/" : key.substr(0, slash), key.substr(slash + 1)};
}

}  // namespace

std::string ListedFolders::key(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return std::string(p);
}

bool ListedFolders::answerable(const std::string& path) {
  const std::string k = key(path);
  if (k.empty() || k.front() != '/' || k == "/") return false;
  const std::string name = split(k).name;
  return !name.empty() && name != "." && name != "..";
}

FolderListing* ListedFolders::listing(const std::string& folder) {
  const std::string k = key(folder);
  if (auto it = listings_.find(k); it != listings_.end()) return &it->second;
  FolderListing read;
  try {
    // A listing that works does not make the folder known: some servers
    // list a missing folder as an empty one.
    read = read_(k);
  } catch (const Error& e) {
    // A folder that is not there holds nothing; otherwise the failure stands.
    if (!answerable(k) || (final_ && final_(e))) throw;
    const auto self = find(k);
    if (self && self->is_directory) throw;
  }
  return &listings_.emplace(k, std::move(read)).first->second;
}

std::optional<ListedEntry> ListedFolders::find(const std::string& path) {
  const Split s = split(key(path));
  const FolderListing* l = listing(s.folder);
  auto it = l->find(s.name);
  if (it == l->end()) return std::nullopt;
  return it->second;
}

void ListedFolders::record(const std::string& k, const ListedEntry& entry, bool replace) {
  if (!answerable(k)) return;
  const Split s = split(k);
  auto it = listings_.find(s.folder);
  if (it == listings_.end()) return;  // listed with what the command did when first asked about
  if (replace) {
    it->second.insert_or_assign(s.name, entry);
  } else {
    it->second.try_emplace(s.name, entry);
  }
}

void ListedFolders::found_folder(const std::string& folder) {
  const std::string k = key(folder);
  folders_.insert(k);
  record(k, ListedEntry{true, std::nullopt}, false);
}

void ListedFolders::made_folder(const std::string& folder) {
  const std::string k = key(folder);
  found_folder(k);
  if (!answerable(k) || (!absent_.count(k) && !fresh_.count(split(k).folder))) return;
  fresh_.insert(k);
  listings_.try_emplace(k);
}

void ListedFolders::absent(const std::string& path) { absent_.insert(key(path)); }

void ListedFolders::stored_file(const std::string& path) { record(key(path), ListedEntry{false, std::nullopt}, true); }

void ListedFolders::changed(const std::string& path) {
  const std::string k = key(path);
  listings_.erase(k);
  folders_.erase(k);
  absent_.erase(k);
  fresh_.erase(k);
  if (answerable(k)) listings_.erase(split(k).folder);
}

}  // namespace quarn::services::transfer

