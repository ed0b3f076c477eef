#pragma once
// What one transfer command knows of the remote folders it writes into: each
// folder is listed once, the first time a name in it is asked about, and
// every later question about a name in it is answered from that listing,
// together with what the command made or stored there itself. Without it a
// folder upload asks the server about each file, and a server that can only
// answer by listing the folder makes the upload quadratic in its size.
//
// A listing is a snapshot: a step that must know the server's latest word
// (replacing a file) asks the server again (see RemoteFiles::latest_mtime).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "util/error.h"

namespace quarn::services::transfer {

struct ListedEntry {
  bool is_directory = false;
  // Whole seconds since 1970, when the listing tells (in its own precision).
  std::optional<int64_t> mtime;
};

using FolderListing = std::unordered_map<std::string, ListedEntry>;

class ListedFolders {
 public:
  // Reads one folder's entries by name; throws the protocol's error when the
  // folder cannot be listed.
  using Read = std::function<FolderListing(const std::string& folder)>;
  // Whether a failure of Read ends the operation as it is (a server that
  // stopped answering): no further request is made to tell an absent folder.
  using Final = std::function<bool(const Error&)>;
  explicit ListedFolders(Read read, Final stops = nullptr) : read_(std::move(read)), final_(std::move(stops)) {}

  // Whether `path` can be answered here at all: an absolute path with a last
  // component other than "." and "..".
  static bool answerable(const std::string& path);
  // The entry at `path` (answerable), from its folder's listing. A folder
  // that fails to list because it does not exist (its own parent's listing
  // has no folder of that name) holds nothing; any other failure is thrown
  // (Error only: anything else passes untouched).
  std::optional<ListedEntry> find(const std::string& path);
  // Whether `folder` is known to exist: made or confirmed by this command.
  bool known_folder(const std::string& folder) const { return folders_.count(key(folder)) != 0; }
  // A folder made or found to exist (its content is listed when first asked
  // about: a server may answer a request to make a folder that is already
  // there with success).
  void found_folder(const std::string& folder);
  // A folder the server says it made. Where this command saw nothing at
  // its path (see absent), or made its parent so, it holds only what the
  // command puts there: its names are answered without a listing.
  void made_folder(const std::string& folder);
  // Nothing was at `path` when this command asked.
  void absent(const std::string& path);
  // Whether this command found nothing at `path` (see absent).
  bool seen_absent(const std::string& path) const { return absent_.count(key(path)) != 0; }
  // A file the command stored at `path` (its time is the server's: unknown
  // here).
  void stored_file(const std::string& path);
  // Something at `path` changed in a way not recorded here (a rename): its
  // folder is listed again when next asked about.
  void changed(const std::string& path);

 private:
  static std::string key(const std::string& path);
  FolderListing* listing(const std::string& folder);
  // Puts an entry at a key into its folder's listing when that is held
  // (`replace`: over what it holds there).
  void record(const std::string& key, const ListedEntry& entry, bool replace);

  Read read_;
  Final final_;
  std::unordered_map<std::string, FolderListing> listings_;
  std::unordered_set<std::string> folders_;
  // Paths seen absent, and folders made where they were (see made_folder).
  std::unordered_set<std::string> absent_;
  std::unordered_set<std::string> fresh_;
};

}  // namespace quarn::services::transfer
