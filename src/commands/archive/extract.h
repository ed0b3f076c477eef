#pragma once
#include <optional>
#include <string>
#include <vector>

namespace quarn::commands::archive {

// Extracts the archive (or the selected members, with `strip_prefix` removed
// from the front of their paths) into `target_dir` without replacing
// anything; on failure everything the run created is removed again.
void archive_extract(const std::string& archive_path, const std::string& target_dir,
                     const std::optional<std::vector<std::string>>& files,
                     const std::optional<std::string>& strip_prefix);

}  // namespace quarn::commands::archive
