/*
 * Returns an embedded asset's bytes: stored files are copied out unchanged, and brotli ones are
 * streamed through a decoder in 64 KiB steps, each step's output appended to the result.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

namespace quarn::shell {

std::string asset_bytes(const Asset& a) {
  if (!a.brotli) return std::string(reinterpret_cast<const char*>(a.data), a.size);
  std::string out;
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  size_t avail_in = a.size;
  const uint8_t* next_in = a.data;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Decoding continues only while the decoder asks for more room; any other result ends it, and
  // the output gathered up to then is returned.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buf[65536];
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  return out;
}

}  // namespace quarn::shell
