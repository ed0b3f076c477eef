/*
 * Viewer classification of a file's first bytes. The extension is checked first against a fixed
 * table of image and PDF types, which get a base64 data URL only when read whole; otherwise the
 * bytes become text only if they hold no binary control byte and are valid UTF-8, allowing one
 * character cut off by a short read. Everything else is binary.
 */
#include "services/local/preview.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "util/base64.h"
#include "util/json.h"
#include "util/utf8.h"

namespace quarn::services::local {

namespace {

constexpr const char* kEmDash = "\xE2\x80\x94";

struct MediaEntry {
  const char* extension;
  MediaKind kind;
};

constexpr MediaEntry kMedia[] = {
    {"png", {"image", "image/png"}},  {"jpg", {"image", "image/jpeg"}},   {"jpeg", {"image", "image/jpeg"}},
    {"gif", {"image", "image/gif"}},  {"webp", {"image", "image/webp"}},  {"svg", {"image", "image/svg+xml"}},
    {"ico", {"image", "image/x-icon"}}, {"bmp", {"image", "image/bmp"}}, {"pdf", {"pdf", "application/pdf"}},
};

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    // Only `a` is lowered; `b` is a table extension, already lower case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// The extension of the path's last component: the text after its last dot,
// unless that dot is the name's first character.
std::optional<std::string_view> extension_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // After trailing slashes are dropped, the name is the text past the last '/': "/a/photo.PNG/"
  // gives "photo.PNG".
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  // A dot at position 0, as in ".png", leaves no extension; "a." gives an empty extension, which
  // matches no table entry.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// True when `tail` (1 to 3 bytes) is the valid beginning of a multi-byte
// character that the end of the bytes cut off.
bool is_cut_character(std::string_view tail) {
  if (tail.empty() || tail.size() > 3) return false;
  const auto b = [&](size_t k) { return static_cast<unsigned char>(tail[k]); };
  const unsigned char lead = b(0);
  size_t need;
  // lo and hi bound the second byte only; they narrow after E0, ED, F0 and F4 so overlong forms,
  // surrogates and values past U+10FFFF are refused.
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return false;
  }
  // A tail as long as its character needs is complete, not cut: E2 82 (need 3) can be cut, E2 82
  // AC cannot.
  if (tail.size() >= need) return false;
  for (size_t k = 1; k < tail.size(); ++k) {
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b(k) < l || b(k) > h) return false;
  }
  return true;
}

}  // namespace

Json to_json(const FileContent& c) {
  Json j = Json::object();
  j["content"] = c.content;
  j["fileType"] = c.file_type;
  j["size"] = c.size;
  j["encoding"] = c.encoding;
  j["totalLines"] = c.total_lines;
  j["truncated"] = c.truncated;
  j["previewDataUrl"] = json_or_null(c.preview_data_url);
  return j;
}

std::optional<MediaKind> media_type(std::string_view path) {
  const auto ext = extension_of(path);
  if (!ext) return std::nullopt;
  for (const auto& entry : kMedia) {
    if (ascii_iequals(*ext, entry.extension)) return entry.kind;
  }
  return std::nullopt;
}

bool is_binary_byte(unsigned char b) { return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1F); }

bool has_binary_byte(std::string_view bytes) {
  // Built once on first use: a 256-entry lookup of is_binary_byte.
  static const auto table = [] {
    std::array<bool, 256> t{};
    for (int b = 0; b < 256; ++b) t[static_cast<size_t>(b)] = is_binary_byte(static_cast<unsigned char>(b));
    return t;
  }();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  bool found = false;
  // No early exit inside a block: the compiler vectorises the inner loop.
  while (p < end && !found) {
    const auto* block_end = p + std::min<size_t>(4096, static_cast<size_t>(end - p));
    // ORing every byte of a block keeps the inner loop branch-free; the outer check then stops
    // after the first block with a hit.
    for (; p < block_end; ++p) found |= table[*p];
  }
  return found;
}

uint64_t count_lines(std::string_view text) {
  if (text.empty()) return 0;
  uint64_t lines = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
  // A last line without a line feed still counts: "a\nb" gives 2, "a\n" gives 1.
  if (text.back() != '\n') ++lines;
  return lines;
}

FileContent preview_content(std::string_view path, std::string_view bytes, uint64_t size) {
  FileContent c;
  c.size = size;
  c.truncated = bytes.size() < size;
  c.encoding = kEmDash;
  if (const auto media = media_type(path)) {
    c.file_type = media->file_type;
    // Media read only in part get their type but no data URL.
    if (!c.truncated) {
      c.preview_data_url = std::string("data:") + media->mime + ";base64," + util::encode_base64(bytes);
    }
    return c;
  }
  c.file_type = "binary";
  if (has_binary_byte(bytes)) return c;
  const size_t valid = valid_utf8_prefix(bytes);
  // Invalid UTF-8 makes the bytes binary unless the read was short and the invalid tail is just a
  // character cut by the limit; the text then keeps only the valid prefix.
  if (valid != bytes.size() && !(c.truncated && is_cut_character(bytes.substr(valid)))) return c;
  c.file_type = "text";
  c.encoding = "UTF-8";
  c.content.assign(bytes.data(), valid);
  c.total_lines = count_lines(c.content);
  return c;
}

}  // namespace quarn::services::local
