#pragma once
// What a plan's upload or download finds at its remote path: every folder
// from a starting folder down to the file's parent is listed (the walk's
// strict listing, each folder as a listing of its own), so that a link or
// special entry on the way, or at the path itself, is seen before anything
// is written through it. Planning keeps the listings it read (each folder
// once) and the names in them; the run lists afresh for every folder of
// files it writes, right before it writes them. A name beginning with a dot
// that a listing lacks, where such listings may leave names out, is asked
// about on its own (RemoteFiles::unlisted_entry): a hidden file or folder
// is what the server says of its path, and where it cannot tell,
// transfer::ExistenceUnknown is thrown.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/codex/plan.h"
#include "models/file_item.h"

namespace quarn {
class App;
}

namespace quarn::commands::codex {

struct RemoteTarget {
  std::optional<models::FileItem> entry;  // the entry at the path; none when absent
  // The full path of a link or special entry at the path or on the way.
  std::optional<std::string> link;
  // The full path of a file that stands where the way needs a folder.
  std::optional<std::string> file_in_way;
};

class RemoteTargets {
 public:
  using Lister = std::function<std::vector<models::FileItem>(const std::string& folder)>;
  // The entry at a path that its folder's listing lacked (see
  // RemoteFiles::unlisted_entry).
  using Asker = std::function<std::optional<models::FileItem>(const std::string& path)>;
  // Lists through `list`, from `start` (an absolute, normalised folder) down;
  // asks through `ask` where given.
  RemoteTargets(Lister list, std::string start, Asker ask = nullptr);
  // Through the strict listings of the hosting's open session.
  RemoteTargets(App& app, const std::string& hosting_id, std::string start);

  // What lies at `path`, which must be `start` itself (answered as a folder,
  // unlisted) or lie below it. Throws "Remote path is outside the active
  // remote folder: {}", "Ambiguous remote path: {}" (a name listed twice),
  // the listings' errors and "Unknown file type in sync listing: {}".
  RemoteTarget find(const std::string& path);

  // The names of every entry listed so far.
  std::vector<std::string> listed_names() const;

 private:
  const std::vector<models::FileItem>& listing(const std::string& folder);

  Lister list_;
  Asker ask_;
  std::string start_;
  // What `ask_` answered, by path.
  std::map<std::string, std::optional<models::FileItem>> asked_;
  std::map<std::string, std::vector<models::FileItem>> listings_;
};

// A listing entry as a plan records it (absent when there is none).
ListedFile listed_file(const std::optional<models::FileItem>& entry);

// Refusals of a run whose files changed after the person approved the plan.
std::string changed_on_server(const std::string& remote_path);
std::string appeared_on_server(const std::string& remote_path);

}  // namespace quarn::commands::codex
