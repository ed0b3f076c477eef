/*
 * Decides whether a new remote file made from a private local file needs protecting, and builds
 * the Refused errors and message fragments that uploads use when they decline or end short.
 * private_new_file combines the caller's judgement of the folders on the way with the folder's own
 * entry, read through others_may_add. Both refusal builders use who_may_write, so the two messages
 * describe the folder the same way.
 */
#include "services/transfer/private_files.h"

namespace quarn::services::transfer {

bool others_may_add(const FolderEntry& folder) {
  // 0022 is the group and others write bits. An access-control list counts as shared whatever the
  // mode says.
  if (folder.acl || (folder.mode & 0022) != 0) return true;
  // With neither, only an Other owner counts; Login, Root and Unknown owners give false.
  return folder.owner == FolderOwner::Other;
}

std::optional<SharedFolder> private_new_file(uint32_t source_mode, bool share, const std::string& folder,
                                             const std::optional<FolderEntry>& own,
                                             const std::optional<SharedFolder>& way) {
  // The checks run in order. A readable source or `share` ends it first, then the judgement of the
  // way, then the folder's own entry. A missing entry gives a result marked `unseen`.
  if (!private_source(source_mode) || share) return std::nullopt;
  if (way) return way;
  if (!own) return SharedFolder{folder, true};
  if (others_may_add(*own)) return SharedFolder{folder, false};
  return std::nullopt;
}

namespace {

std::string who_may_write(const SharedFolder& where) {
  return where.unseen ? "the server does not show who may write the folder " + where.folder
                      : "other accounts may write the folder " + where.folder;
}

std::string capitalised(std::string text) {
  // Only an ASCII lowercase first letter is raised (32 is the ASCII case offset). So "other
  // accounts..." starts a sentence as "Other accounts...".
  if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') text.front() = static_cast<char>(text.front() - 32);
  return text;
}

}  // namespace

Refused private_new_file_refusal(const std::string& path, const SharedFolder& where, const std::string& why) {
  return Refused("Refused " + path + ": nothing was written to the server. The local file is private (no one else " +
                     "may read it), and " + who_may_write(where) + ", where " + why +
                     ". If the file is meant to be shared, make the local file readable by its group, or choose to "
                     "let the folder's members read it; to keep it private, upload it into a folder only this login "
                     "may read.",
                 RefusalKind::PrivateNewFile, path, where);
}

Refused shared_folder_refusal(const std::string& path, const SharedFolder& where, const std::string& why) {
  return Refused("Refused " + path + ": nothing was written to the server. " + capitalised(who_may_write(where)) +
                     ", where a private file's new content is written only into the file itself, and only where it "
                     "is this login's own: " +
                     why + ". To keep the file private, upload it into a folder only this login may read.",
                 RefusalKind::PrivateFile, path, where);
}

std::string short_write_text(uint64_t kept, uint64_t sent) {
  const auto grouped = [](uint64_t n) {
    std::string digits = std::to_string(n);
    // Inserts commas from the right. For example, 1234567 becomes "1234,567" and then "1,234,567";
    // three digits or fewer stay as they are.
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
  };
  return "the server kept " + grouped(kept) + " of " + grouped(sent) + " bytes";
}

std::string staging_left_text(const std::string& staging) {
  return "; the staging file " + staging + " is left on the server";
}

}  // namespace quarn::services::transfer
