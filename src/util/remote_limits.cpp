/*
 * Counts a listing's entries and bytes against the fixed limits and builds the failure texts that
 * name those limits.
 */
#include "util/remote_limits.h"

#include "util/error.h"

namespace quarn::util {

std::string listing_too_many_entries_text() {
  return "Folder listing is too large: more than " + std::to_string(kMaxListingEntries) + " entries";
}

std::string listing_too_many_bytes_text() {
  return "Folder listing is too large: more than " + std::to_string(kMaxListingBytes) + " bytes";
}

std::string folder_depth_text(const std::string& folder) {
  return "Folder tree exceeds depth limit " + std::to_string(kMaxFolderDepth) + ": " + folder;
}

void ListingBudget::add_entry() {
  // The count is incremented before the test, so entry 500000 passes and entry 500001 throws;
  // add_bytes likewise allows exactly kMaxListingBytes.
  if (++entries_ > kMaxListingEntries) throw Error(listing_too_many_entries_text());
}

void ListingBudget::add_bytes(uint64_t n) {
  bytes_ += n;
  if (bytes_ > kMaxListingBytes) throw Error(listing_too_many_bytes_text());
}

}  // namespace quarn::util
