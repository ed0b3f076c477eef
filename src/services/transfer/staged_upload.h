#pragma once
// Uploads never write under the destination's name: the bytes go to a hidden
// staging file in the destination's folder, which is renamed onto the
// destination once the server has taken all of them. A failed or cancelled
// upload removes its staging file (as far as the server still answers) and
// leaves whatever the destination held before untouched.
#include <chrono>
#include <string>
#include <string_view>

namespace quarn::services::transfer {

inline constexpr std::string_view kUploadStagingPrefix = ".quarn-upload-";

// "{folder}/.quarn-upload-{16 random hex digits}-{name}" beside `remote_path`
// (a bare name gets a bare staging name). The name is cut at a character
// boundary so that the staging name stays within 255 bytes.
std::string upload_staging_path(const std::string& remote_path);

// How long removing a staging file after a failure or a cancel may wait on
// the server; past it the file is left behind rather than the user kept
// waiting.
inline constexpr std::chrono::milliseconds kDiscardWithin{1500};

}  // namespace quarn::services::transfer
