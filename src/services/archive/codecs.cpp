/*
 * Wraps each zip compression method, and gzip files, in a ByteReader that pulls compressed bytes
 * from another reader and hands out decoded ones. Decoder holds the shared input chunk and its
 * refill logic. ZlibReader, Bzip2Reader, LzmaReader and ZstdReader each loop over their library
 * with whatever input is buffered, until the caller's buffer is full, the stream ends or the
 * source runs dry. When the source ends short after a call has produced some bytes, those bytes
 * are returned and a later call fails; ZlibReader also defers corruption errors this way.
 * open_zip_method picks the decoder by method number.
 */
#include "services/archive/codecs.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <vector>

#include "util/error.h"

namespace quarn::services::archive {

namespace {

// Size of each read from the source; the same buffer serves one decoder for its whole life.
constexpr size_t kInputChunk = 128 * 1024;

// Shared input handling: compressed bytes pulled from the source on demand.
class Decoder : public ByteReader {
 protected:
  // The input buffer is left unset: only what the source placed is read.
  explicit Decoder(std::unique_ptr<ByteReader> src) : src_(std::move(src)), in_(new uint8_t[kInputChunk]) {}

  // Refills the input when it is used up; false when the source has ended.
  bool refill() {
    // Decoders move in_pos_ past what their library took, so a new chunk is fetched only once
    // every buffered byte was consumed.
    if (in_pos_ < in_len_) return true;
    // Once the source has answered 0 it is not asked again.
    if (src_eof_) return false;
    in_pos_ = 0;
    in_len_ = src_->read(in_.get(), kInputChunk);
    if (in_len_ == 0) src_eof_ = true;
    return in_len_ > 0;
  }
  // The same test as refill, used where the question is whether any byte follows, as after a gzip
  // member's end.
  bool more_input() { return refill(); }

  std::unique_ptr<ByteReader> src_;
  std::unique_ptr<uint8_t[]> in_;
  size_t in_pos_ = 0, in_len_ = 0;
  bool src_eof_ = false;
  // Set once the stream's end is reached; later reads answer 0 without calling the library.
  bool done_ = false;
};

// zlib: raw deflate (zip method 8) or gzip members (RFC 1952).
class ZlibReader : public Decoder {
 public:
  // Window bits 16 + MAX_WBITS make zlib expect and check gzip headers and trailers; negative
  // MAX_WBITS selects raw deflate with no wrapper, as zip stores it.
  ZlibReader(std::unique_ptr<ByteReader> src, bool gzip) : Decoder(std::move(src)), gzip_(gzip) {
    std::memset(&z_, 0, sizeof z_);
    if (inflateInit2(&z_, gzip ? 16 + MAX_WBITS : -MAX_WBITS) != Z_OK) throw Error("cannot start the deflate decoder");
  }
  ~ZlibReader() override { inflateEnd(&z_); }

  size_t read(uint8_t* buf, size_t n) override {
    // A failure deferred from an earlier call is raised here, and again on every later call, since
    // pending_ is never cleared.
    if (!pending_.empty()) throw Error(pending_);
    if (done_ || n == 0) return 0;
    z_.next_out = buf;
    // avail_out is a 32-bit uInt, so one call fills at most 1 GiB; a larger n just yields a
    // shorter count.
    z_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    while (z_.avail_out > 0) {
      bool have = refill();
      // With no input left zlib is still called with avail_in 0 so it can flush output it holds;
      // Z_BUF_ERROR then only means no progress.
      z_.next_in = have ? in_.get() + in_pos_ : nullptr;
      z_.avail_in = have ? static_cast<uInt>(in_len_ - in_pos_) : 0;
      uInt before = z_.avail_out;
      int rc = inflate(&z_, Z_NO_FLUSH);
      // Whatever zlib did not take stays in in_ for the next pass.
      in_pos_ = in_len_ - z_.avail_in;
      if (rc == Z_STREAM_END) {
        // zlib has checked the member's CRC-32 and length against its
        // trailer. A gzip file may hold several members one after another;
        // zeros after the last one are padding (tape blocking leaves them).
        if (gzip_ && more_input()) {
          // A nonzero byte starts another member: inflateReset keeps the gzip mode and the loop
          // goes on decoding into the same buffer.
          if (in_[in_pos_] != 0) {
            inflateReset(&z_);
            continue;
          }
          // Consumes the source to its end; if every remaining byte is zero the stream simply
          // ends.
          if (!skip_zero_padding()) {
            const char* what = "corrupt gzip stream: data after the padding that follows the last member";
            // Throws now only if this call produced nothing; otherwise the decoded bytes go out
            // first and the next read raises the error.
            if (z_.next_out == buf) throw Error(what);
            pending_ = what;
          }
        }
        done_ = true;
        break;
      }
      // Z_BUF_ERROR is not damage: it means zlib could make no progress with the input and room it
      // had.
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        std::string what = gzip_ ? "corrupt gzip stream" : "corrupt deflate stream";
        if (z_.msg) what += std::string(": ") + z_.msg;
        // The bytes decoded before the damage are still handed out.
        if (z_.next_out != buf) {
          pending_ = what;
          break;
        }
        throw Error(what);
      }
      // No input and no output in this pass means the source ended inside the stream; bytes
      // already decoded are returned and the next call meets the same end and throws.
      if (!have && z_.avail_out == before) {
        if (z_.next_out != buf) break;
        throw Error(gzip_ ? "unexpected end of gzip data" : "unexpected end of deflate data");
      }
    }
    // May be fewer than n at the stream's end or after a deferred failure.
    return static_cast<size_t>(z_.next_out - buf);
  }

 private:
  // Reads the rest of the input; false when a byte other than zero follows.
  bool skip_zero_padding() {
    // Every byte checked here is consumed, so on return the whole source has been read.
    while (refill()) {
      for (; in_pos_ < in_len_; ++in_pos_)
        if (in_[in_pos_] != 0) return false;
    }
    return true;
  }

  z_stream z_;
  bool gzip_;
  std::string pending_;  // a failure met after some bytes of a read
};

class Bzip2Reader : public Decoder {
 public:
  explicit Bzip2Reader(std::unique_ptr<ByteReader> src) : Decoder(std::move(src)) {
    std::memset(&s_, 0, sizeof s_);
    // Verbosity 0 and small 0, which selects libbzip2's faster, larger-memory decompression.
    if (BZ2_bzDecompressInit(&s_, 0, 0) != BZ_OK) throw Error("cannot start the bzip2 decoder");
  }
  ~Bzip2Reader() override { BZ2_bzDecompressEnd(&s_); }

  size_t read(uint8_t* buf, size_t n) override {
    if (done_ || n == 0) return 0;
    s_.next_out = reinterpret_cast<char*>(buf);
    s_.avail_out = static_cast<unsigned>(std::min<size_t>(n, 1u << 30));
    while (s_.avail_out > 0) {
      bool have = refill();
      s_.next_in = have ? reinterpret_cast<char*>(in_.get() + in_pos_) : nullptr;
      s_.avail_in = have ? static_cast<unsigned>(in_len_ - in_pos_) : 0;
      unsigned before = s_.avail_out;
      int rc = BZ2_bzDecompress(&s_);
      in_pos_ = in_len_ - s_.avail_in;
      // Decoding stops at the first end of stream; bytes after it in the source are left unread.
      if (rc == BZ_STREAM_END) {
        done_ = true;
        break;
      }
      // Unlike ZlibReader, damage throws at once, and bytes decoded earlier in this call are not
      // handed out.
      if (rc != BZ_OK) throw Error("corrupt bzip2 stream");
      if (!have && s_.avail_out == before) {
        if (reinterpret_cast<uint8_t*>(s_.next_out) != buf) break;
        throw Error("unexpected end of bzip2 data");
      }
    }
    return static_cast<size_t>(reinterpret_cast<uint8_t*>(s_.next_out) - buf);
  }

 private:
  bz_stream s_;
};

// Turns liblzma return codes into the texts thrown as Error; unlisted codes keep their number in
// the message.
std::string lzma_error_text(lzma_ret rc) {
  switch (rc) {
    case LZMA_MEM_ERROR: return "out of memory in the LZMA decoder";
    case LZMA_FORMAT_ERROR: return "not an XZ stream";
    case LZMA_OPTIONS_ERROR: return "unsupported LZMA options";
    case LZMA_DATA_ERROR: return "corrupt LZMA data";
    case LZMA_BUF_ERROR: return "unexpected end of LZMA data";
    case LZMA_UNSUPPORTED_CHECK: return "unsupported XZ integrity check";
    default: return "LZMA decoder error " + std::to_string(static_cast<int>(rc));
  }
}

// liblzma: XZ streams (method 95) and raw LZMA1 after the zip header (method 14).
class LzmaReader : public Decoder {
 public:
  // size is used only for raw LZMA1; the XZ branch ignores it.
  LzmaReader(std::unique_ptr<ByteReader> src, bool xz, uint64_t size) : Decoder(std::move(src)) {
    if (xz) {
      // UINT64_MAX sets no memory limit; flags 0 leaves out LZMA_CONCATENATED, so decoding ends
      // after the first XZ stream.
      lzma_ret rc = lzma_stream_decoder(&s_, UINT64_MAX, 0);
      if (rc != LZMA_OK) throw Error(lzma_error_text(rc));
      return;
    }
    // The zip LZMA header: version (2 bytes), properties size (2 bytes, LE),
    // then the properties (5 bytes: lc/lp/pb and the dictionary size).
    uint8_t head[4];
    if (src_->read_full(head, 4) != 4) throw Error("unexpected end of LZMA data");
    // Little-endian 16-bit size; bytes 05 00 give 5, the only size accepted.
    size_t psize = head[2] | (head[3] << 8);
    if (psize != 5) throw Error("unsupported LZMA properties size");
    uint8_t props[5];
    if (src_->read_full(props, 5) != 5) throw Error("unexpected end of LZMA data");
    lzma_filter filters[2];
    filters[0].id = LZMA_FILTER_LZMA1;
    filters[0].options = nullptr;
    // liblzma allocates the options with its default allocator and stores them in
    // filters[0].options; the destructor frees them.
    lzma_ret rc = lzma_properties_decode(&filters[0], nullptr, props, 5);
    if (rc != LZMA_OK) throw Error(lzma_error_text(rc));
    options_ = static_cast<lzma_options_lzma*>(filters[0].options);
    // The stream may end with an end marker or exactly at the recorded size.
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    options_->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    // The 64-bit size is split into 32-bit halves; 0x100000010 gives high 1 and low 0x10.
    options_->ext_size_low = static_cast<uint32_t>(size);
    options_->ext_size_high = static_cast<uint32_t>(size >> 32);
    // LZMA_VLI_UNKNOWN terminates the filter chain.
    filters[1].id = LZMA_VLI_UNKNOWN;
    filters[1].options = nullptr;
    rc = lzma_raw_decoder(&s_, filters);
    if (rc != LZMA_OK) throw Error(lzma_error_text(rc));
  }
  ~LzmaReader() override {
    lzma_end(&s_);
    free(options_);
  }

  size_t read(uint8_t* buf, size_t n) override {
    if (done_ || n == 0) return 0;
    s_.next_out = buf;
    s_.avail_out = n;
    while (s_.avail_out > 0) {
      bool have = refill();
      s_.next_in = have ? in_.get() + in_pos_ : nullptr;
      s_.avail_in = have ? in_len_ - in_pos_ : 0;
      size_t before = s_.avail_out;
      // LZMA_FINISH once the source is dry tells liblzma that no more input comes, so it can end
      // at the recorded size or report truncation.
      lzma_ret rc = lzma_code(&s_, have ? LZMA_RUN : LZMA_FINISH);
      in_pos_ = in_len_ - s_.avail_in;
      if (rc == LZMA_STREAM_END) {
        done_ = true;
        break;
      }
      if (rc != LZMA_OK) throw Error(lzma_error_text(rc));
      if (!have && s_.avail_out == before) {
        if (s_.next_out != buf) break;
        throw Error("unexpected end of LZMA data");
      }
    }
    // avail_out is a size_t here, so no 1 GiB clamp is needed.
    return n - s_.avail_out;
  }

 private:
  lzma_stream s_ = LZMA_STREAM_INIT;
  lzma_options_lzma* options_ = nullptr;
};

class ZstdReader : public Decoder {
 public:
  explicit ZstdReader(std::unique_ptr<ByteReader> src) : Decoder(std::move(src)) {
    d_ = ZSTD_createDStream();
    if (!d_) throw Error("cannot start the Zstandard decoder");
  }
  ~ZstdReader() override { ZSTD_freeDStream(d_); }

  size_t read(uint8_t* buf, size_t n) override {
    if (done_ || n == 0) return 0;
    ZSTD_outBuffer out{buf, n, 0};
    while (out.pos < out.size) {
      bool have = refill();
      // The source ran out right after a frame completed: a clean end.
      if (!have && frame_done_) {
        done_ = true;
        break;
      }
      // The library reads in_ from in_pos_ and advances in.pos; the position is copied back only
      // when real input was passed.
      ZSTD_inBuffer in{have ? in_.get() : nullptr, have ? in_len_ : 0, have ? in_pos_ : 0};
      size_t before = out.pos;
      // Frames placed one after another are decoded in turn, since the stream continues with the
      // next frame's header.
      size_t rc = ZSTD_decompressStream(d_, &out, &in);
      if (have) in_pos_ = in.pos;
      if (ZSTD_isError(rc)) throw Error(std::string("corrupt Zstandard data: ") + ZSTD_getErrorName(rc));
      // A return of 0 means a frame is fully decoded and flushed; any other value means more input
      // or flushing is pending.
      frame_done_ = rc == 0;
      if (!have && out.pos == before) {
        if (frame_done_) {
          done_ = true;
          break;
        }
        // Partial output is returned; the next call meets the same empty source, makes no progress
        // and throws.
        if (out.pos > 0) break;
        throw Error("unexpected end of Zstandard data");
      }
    }
    return out.pos;
  }

 private:
  ZSTD_DStream* d_;
  // Starts false, so a source with no bytes at all is reported as an unexpected end instead of an
  // empty result.
  bool frame_done_ = false;
};

}  // namespace

// Covers the same methods open_zip_method decodes, so a method can be tested before opening.
bool zip_method_supported(uint16_t method) {
  switch (method) {
    case kStored: case kDeflate: case kDeflate64: case kBzip2: case kLzma: case kZstd: case kXz:
      return true;
    default:
      return false;
  }
}

std::unique_ptr<ByteReader> open_zip_method(uint16_t method, std::unique_ptr<ByteReader> compressed,
                                            uint64_t uncompressed_size) {
  switch (method) {
    // Stored data pass through unchanged: the compressed reader itself is the result.
    case kStored: return compressed;
    // Plain deflate goes through zlib, while Deflate64, which zlib cannot decode, goes through
    // open_inflater.
    case kDeflate: return std::make_unique<ZlibReader>(std::move(compressed), false);
    case kDeflate64: return open_inflater(std::move(compressed), true);
    case kBzip2: return std::make_unique<Bzip2Reader>(std::move(compressed));
    // LZMA1 gets the recorded size because its stream may stop at that size without an end marker.
    case kLzma: return std::make_unique<LzmaReader>(std::move(compressed), false, uncompressed_size);
    case kXz: return std::make_unique<LzmaReader>(std::move(compressed), true, uncompressed_size);
    case kZstd: return std::make_unique<ZstdReader>(std::move(compressed));
    default: throw Error("unsupported Zip archive: Compression method not supported");
  }
}

std::unique_ptr<ByteReader> open_gzip_members(std::unique_ptr<ByteReader> source) {
  // Gzip mode makes the reader decode concatenated members and accept trailing zero padding.
  return std::make_unique<ZlibReader>(std::move(source), true);
}

}  // namespace quarn::services::archive
