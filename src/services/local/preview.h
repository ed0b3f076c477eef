#pragma once
// Classification of the first bytes of a file for the quick viewer: text,
// binary, image or PDF, with a data URL of small images and PDF documents.
// The archive member reader builds its answers with the same routine.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace quarn::services::local {

// The viewer's reply for a file (or an archive member).
struct FileContent {
  std::string content;        // the text, for "text"; empty otherwise
  std::string file_type;      // "text", "binary", "image" or "pdf"
  uint64_t size = 0;          // the whole file's size, not the bytes read
  std::string encoding;       // "UTF-8" for text, an em dash otherwise
  uint64_t total_lines = 0;   // lines of `content`
  bool truncated = false;     // fewer bytes read than `size`
  std::optional<std::string> preview_data_url;  // whole images and PDFs only
};

// Keys in the order content, fileType, size, encoding, totalLines,
// truncated, previewDataUrl (null when absent).
Json to_json(const FileContent& c);

// A kind shown as a preview, chosen by the name's extension.
struct MediaKind {
  const char* file_type;  // "image" or "pdf"
  const char* mime;       // e.g. "image/png"
};

// The media kind of a path by its extension (ASCII letters in any case), or
// nothing. A name made of a dot and an extension (".png") has no extension.
std::optional<MediaKind> media_type(std::string_view path);

// True for the control bytes that mark a file as binary: 0x00 to 0x08, 0x0B
// and 0x0E to 0x1F (tab, line feed, form feed and carriage return pass).
bool is_binary_byte(unsigned char b);
bool has_binary_byte(std::string_view bytes);

// Lines of a text: line feeds, plus one for a last line without one.
uint64_t count_lines(std::string_view text);

// Classifies `bytes`, the first bytes read of a file of `size` bytes; `path`
// serves only for its extension. Never fails.
FileContent preview_content(std::string_view path, std::string_view bytes, uint64_t size);

}  // namespace quarn::services::local
