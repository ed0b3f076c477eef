#pragma once
// The local copy engine: one file, folder tree or link to a local destination
// under the transfer options' conflict policy, resume and verification.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "models/transfer.h"

namespace quarn::services::local {

enum class CopyOutcome { Copied, Skipped };

// The body of fs_copy and fs_copy_dir: path validation, then the copy with the
// given options or the defaults. Throws Error with the failure text.
void fs_copy_dir(const std::string& from, const std::string& to, const std::optional<models::TransferOptions>& options);

// The engine without path validation, with a fresh set of visited folders.
CopyOutcome copy_entry(const std::string& source, const std::string& dest, const models::TransferOptions& options);
CopyOutcome copy_entry_inner(const std::string& source, const std::string& dest, const models::TransferOptions& options,
                             std::set<std::string>& visited);

// Refuses identical, overlapping and link destinations.
void verify_copy_paths(const std::string& source, const std::string& dest);
// The first free "{stem}_copy{N}{.ext}" beside `path`, N from 1 to 999.
std::string unique_copy_path(const std::string& path);
bool files_equal(const std::string& a, const std::string& b);
bool files_have_prefix(const std::string& a, const std::string& b, uint64_t n);
void preserve_metadata(const std::string& source, const std::string& target, bool preserve_timestamps,
                       bool preserve_permissions);

}  // namespace quarn::services::local
