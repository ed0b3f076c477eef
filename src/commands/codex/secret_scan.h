#pragma once
// The bridge's secret scan: which lines of a local file or folder look like
// credentials. Bounded: at most 500 files, the first 131072 bytes of each;
// dependency, build and cache folders are not entered. Read-only.
#include <string>
#include <string_view>

#include "commands/codex/path_policy.h"
#include "util/json.h"

namespace quarn::commands::codex {

inline constexpr size_t kScanFileLimit = 500;
inline constexpr size_t kScanByteLimit = 131072;

// True when the path's last component is exactly ".git", "dist", "build",
// ".next", "target", ".cache" or "node_modules".
bool should_skip_secret_scan_entry(std::string_view path);

// The findings, in file order and then line order: {"line", "path",
// "preview"} for every line that holds "api_key", "apikey", "access_key",
// "password", "secret" or "token" (ASCII case ignored) or that a preview of
// the file shows masked (preview_lines: a secret key's value, also on the
// line after the key or in a block under it, a key block, a token shape),
// and for every line of a .env-like file (is_env_like_name) but a setting
// with an empty value, which its masking leaves as it is; the preview is
// the masked line. A file of credentials by its name
// (is_credential_lines_name) is masked by mask_credential_text instead. A
// file's bytes are read as text_from_bytes does (UTF-16 and UTF-32 by their
// byte-order mark, UTF-16 also without one). A credential file (is_credential_file_name) is not read: it is one
// finding at line 1 with the preview "[credential file withheld]"; a
// private key's block (private_key_block_start) is one finding at its
// first line, "[private key withheld]", and its other lines are not looked
// at. CSV files and files of one pre-shared key are masked as a preview
// masks them. A folder is walked depth-first
// through the handles of its folders, never following a link, and only its
// regular files with one hard link are read; a single path is read whatever
// its name. Never fails for a folder: what cannot be read is left out; a
// single file with several hard links is refused with several_links_text.
// Nothing that is not a regular file is ever opened for reading.
Json scan_for_secrets(const LocalHandle& handle);

}  // namespace quarn::commands::codex
