#pragma once
#include <string>
#include <vector>

namespace quarn::commands::archive {

// Packs the sources (paths below `base_dir`, usually bare names) into a new
// zip archive at `output_path`, written as a hidden temporary file beside it
// and moved into place without replacing anything.
void archive_create(const std::string& output_path, const std::vector<std::string>& source_paths,
                    const std::string& base_dir);

}  // namespace quarn::commands::archive
