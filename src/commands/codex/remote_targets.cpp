/*
 * Resolves a remote path against the start folder by walking its components one folder at a time.
 * Each folder is listed through the lister, and every listing is kept by folder, so an object
 * lists a folder at most once. Dot-names that a listing lacks go to the asker, and its answers are
 * kept by path, absent ones included. find stops at the first thing that ends the walk: a missing
 * name, a link or special entry, or a file standing where a folder is needed.
 */
#include "commands/codex/remote_targets.h"

#include "commands/codex/inspect.h"
#include "commands/codex/sync_guard.h"
#include "lib/app.h"
#include "models/remote_path.h"
#include "services/sessions/with_remote.h"
#include "services/transfer/remote_files.h"
#include "util/error.h"

namespace quarn::commands::codex {

namespace {

// The components of `path` below `folder` (both normalised); none when it
// does not lie at or below it.
std::optional<std::vector<std::string>> names_below(const std::string& path, const std::string& folder) {
  if (!models::remote_path_within(path, folder)) return std::nullopt;
  std::vector<std::string> out;
  // Drops the folder prefix, except for the root, whose slash is kept and stripped below. "/a/b"
  // under "/a" leaves "/b" and gives {"b"}; under "/" it gives {"a", "b"}; the folder itself gives
  // an empty list.
  std::string_view rest = std::string_view(path).substr(folder == "/" ? 0 : folder.size());
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    size_t slash = rest.find('/');
    std::string_view name = rest.substr(0, slash);
    if (!name.empty()) out.emplace_back(name);
    // rest keeps its leading slash for the next round, which strips it; runs of slashes yield no
    // empty names.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return out;
}

}  // namespace

RemoteTargets::RemoteTargets(Lister list, std::string start, Asker ask)
    : list_(std::move(list)), ask_(std::move(ask)), start_(std::move(start)) {}

// Both lambdas hold `app` by reference, so the App must outlive this object and every copy of its
// functions.
RemoteTargets::RemoteTargets(App& app, const std::string& hosting_id, std::string start)
    : RemoteTargets([&app, hosting_id](const std::string& folder) { return remote_listing(app, hosting_id, folder, true); },
                    std::move(start), [&app, hosting_id](const std::string& path) {
                      return services::sessions::with_remote(
                          app, hosting_id, [&](services::transfer::RemoteFiles& r) { return r.unlisted_entry(path); });
                    }) {}

const std::vector<models::FileItem>& RemoteTargets::listing(const std::string& folder) {
  auto found = listings_.find(folder);
  if (found != listings_.end()) return found->second;
  // A lister that throws leaves nothing cached, so the same folder is listed again on the next
  // call.
  return listings_.emplace(folder, list_(folder)).first->second;
}

RemoteTarget RemoteTargets::find(const std::string& path) {
  const std::string normalized = models::normalize_remote_path(path, "/");
  std::optional<std::vector<std::string>> names = names_below(normalized, start_);
  if (!names) throw Error("Remote path is outside the active remote folder: " + normalized);
  RemoteTarget out;
  if (names->empty()) {
    models::FileItem folder;
    folder.is_directory = true;
    folder.is_symlink = false;
    out.entry = folder;
    return out;
  }
  std::string folder = start_;
  for (size_t i = 0; i < names->size(); ++i) {
    const std::string& name = (*names)[i];
    const models::FileItem* found = nullptr;
    for (const auto& item : listing(folder)) {
      if (item.name != name) continue;
      // The whole listing is scanned, so a second item with the same name anywhere in it throws
      // instead of the first match winning.
      if (found) throw Error("Ambiguous remote path: " + normalized);
      found = &item;
    }
    const std::string here = models::join_remote_path(folder, name);
    if (!found && ask_ && name.front() == '.') {
      auto asked = asked_.find(here);
      // The answer, absent or not, is kept, so each path is asked at most once; `found` may point
      // into this map because std::map nodes do not move.
      if (asked == asked_.end()) asked = asked_.emplace(here, ask_(here)).first;
      if (asked->second) found = &*asked->second;
    }
    // A name missing at any depth returns the target with every field empty, meaning nothing is
    // there.
    if (!found) return out;
    if (opaque_remote(*found)) {
      out.link = here;
      return out;
    }
    if (i + 1 == names->size()) {
      out.entry = *found;
      return out;
    }
    // Reached only for a name before the last, where the walk needs a folder to go on.
    if (!found->is_directory) {
      out.file_in_way = here;
      return out;
    }
    folder = here;
  }
  return out;
}

std::vector<std::string> RemoteTargets::listed_names() const {
  std::vector<std::string> out;
  // Folders come in map key order and names in listing order; a name listed in several folders
  // appears once per folder.
  for (const auto& [folder, items] : listings_) {
    for (const auto& item : items) out.push_back(item.name);
  }
  return out;
}

ListedFile listed_file(const std::optional<models::FileItem>& entry) {
  // No entry yields a default ListedFile.
  if (!entry) return {};
  return ListedFile{true, entry->size, entry->modified, entry->revision};
}

std::string changed_on_server(const std::string& remote_path) {
  return format_text("{} changed on the server after approval. Create a new plan.", {remote_path});
}

std::string appeared_on_server(const std::string& remote_path) {
  return format_text("{} appeared on the server after approval. Create a new plan.", {remote_path});
}

}  // namespace quarn::commands::codex
