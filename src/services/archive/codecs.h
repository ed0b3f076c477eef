#pragma once
// Decompressing readers for the zip member methods and for gzip files.
#include <cstdint>
#include <memory>

#include "services/archive/byte_reader.h"

namespace quarn::services::archive {

// Zip compression method numbers.
enum ZipMethod : uint16_t {
  kStored = 0,
  kDeflate = 8,
  kDeflate64 = 9,
  kBzip2 = 12,
  kLzma = 14,
  kZstd = 93,
  kXz = 95,
};

// True for the methods `open_zip_method` can decode.
bool zip_method_supported(uint16_t method);

// A reader of the uncompressed data of one member, over its compressed bytes.
// `uncompressed_size` is the recorded size (LZMA needs it when the stream has
// no end marker). Throws Error for a method it cannot decode.
std::unique_ptr<ByteReader> open_zip_method(uint16_t method, std::unique_ptr<ByteReader> compressed,
                                            uint64_t uncompressed_size);

// A reader of a gzip file that decodes every concatenated gzip member in turn,
// each checked against the CRC-32 and length of its trailer when it ends
// (RFC 1952); zeros after the last member are taken as padding. A member's
// check happens only once its data are read to the end: a reader that stops
// early has not checked them.
std::unique_ptr<ByteReader> open_gzip_members(std::unique_ptr<ByteReader> source);

// Our own inflater for Deflate64 (deflate64 = true) and plain deflate.
std::unique_ptr<ByteReader> open_inflater(std::unique_ptr<ByteReader> compressed, bool deflate64);

}  // namespace quarn::services::archive
