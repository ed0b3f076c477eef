#pragma once
// Limits on what a remote server may hand us in one listing or one folder
// tree, whatever the protocol: a server that streams listing rows without end
// or nests folders without end fails the operation instead of filling memory.
#include <cstddef>
#include <cstdint>
#include <string>

namespace quarn::util {

// Entries and bytes of one folder listing; a listing may reach but not pass
// either.
inline constexpr size_t kMaxListingEntries = 500000;
inline constexpr uint64_t kMaxListingBytes = uint64_t{64} << 20;
// Folder levels below the top of a remote walk.
inline constexpr size_t kMaxFolderDepth = 128;

// "Folder listing is too large: more than {} entries" / "... {} bytes".
std::string listing_too_many_entries_text();
std::string listing_too_many_bytes_text();
// "Folder tree exceeds depth limit {}: {}" naming the folder that would pass it.
std::string folder_depth_text(const std::string& folder);

// Counts one listing against the limits; throws Error with the texts above.
class ListingBudget {
 public:
  void add_entry();
  void add_bytes(uint64_t n);

 private:
  size_t entries_ = 0;
  uint64_t bytes_ = 0;
};

}  // namespace quarn::util
