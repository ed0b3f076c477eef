#pragma once
// The embedded interface: files of the page's build, compiled into the
// executable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::shell {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/…"
  std::string_view mime;
  const uint8_t* data;
  size_t size;
  bool brotli;  // data is brotli-compressed
};

// The asset at a request path ("/" is "/index.html"), or nullptr.
const Asset* find_asset(std::string_view path);

// The asset's file bytes (decompressed when stored compressed).
std::string asset_bytes(const Asset& asset);

}  // namespace quarn::shell
