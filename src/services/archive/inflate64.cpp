// Our own inflater for zip method 9 (Deflate64, "enhanced deflate"): deflate
// with a 64 KiB window, length code 285 carrying 16 extra bits (lengths 3 to
// 65538) and distance codes 30 and 31 (distances up to 65536). zlib does not
// decode it. The same code decodes plain deflate when deflate64 is false.
#include <array>
#include <cstring>
#include <vector>

#include "services/archive/codecs.h"
#include "util/error.h"

namespace quarn::services::archive {

namespace {

// Longest code length deflate allows; the tables and length counts are sized by it.
constexpr unsigned kMaxBits = 15;
// Deflate64 distances reach 65536, so the window holds 64 KiB even for plain deflate; a power of
// two lets positions wrap with kWindowMask.
constexpr size_t kWindow = 65536;
constexpr size_t kWindowMask = kWindow - 1;

// Base length for length symbols 257 to 285; index 28 (symbol 285) is 258 with no extra bits in
// plain deflate, while Deflate64 instead adds 16 extra bits to 3.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Base distance per distance code; codes 30 and 31 are used only in Deflate64, reaching 32769 +
// 16383 = 49152 and 49153 + 16383 = 65536.
constexpr uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// Order in which a dynamic header lists the 3-bit lengths of the code length code; codes left
// unlisted stay 0.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code as a single lookup table indexed by the next
// `bits` input bits (least significant bit first, as deflate packs them).
struct Huffman {
  // Each entry whose low len bits equal a code's reversed bits holds that code, so one lookup of
  // `bits` bits finds any symbol; the 4-bit length field fits lengths up to 15, and a real entry
  // is never 0 because its length is at least 1.
  std::vector<uint32_t> table;  // (symbol << 4) | length; 0 = no code
  unsigned bits = 0;

  // Builds the table from per-symbol code lengths, 0 meaning unused. An over-subscribed set
  // throws, while an incomplete one is accepted: its free entries stay 0, and decode rejects them.
  void build(const uint8_t* lengths, size_t count, const char* what) {
    std::array<uint16_t, kMaxBits + 1> n{};
    for (size_t i = 0; i < count; ++i) n[lengths[i]]++;
    // Unused symbols take no part in the count of codes per length.
    n[0] = 0;
    unsigned max = 0;
    // left counts codes still free at each length; lengths {1,1,1} leave 2 - 3 = -1 at length 1
    // and throw.
    int left = 1;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
      left <<= 1;
      left -= n[len];
      if (left < 0) throw Error(std::string("invalid deflate data: over-subscribed ") + what + " code");
      if (n[len]) max = len;
    }
    // A code with no symbols still gets a 1-bit table of zeros, so a lookup fails without indexing
    // an empty table.
    bits = max == 0 ? 1 : max;
    table.assign(size_t(1) << bits, 0);
    std::array<uint32_t, kMaxBits + 2> next{};
    uint32_t code = 0;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
      // First canonical code of each length; lengths {1,2,2} give next[1] = 0 and next[2] = 2, so
      // the codes are 0, 10 and 11.
      code = (code + n[len - 1]) << 1;
      next[len] = code;
    }
    for (size_t sym = 0; sym < count; ++sym) {
      unsigned len = lengths[sym];
      if (!len) continue;
      uint32_t c = next[len]++;
      uint32_t rev = 0;
      // Deflate sends Huffman codes most significant bit first, but the bit buffer is read least
      // significant first, so each code is reversed.
      for (unsigned i = 0; i < len; ++i) rev |= ((c >> i) & 1u) << (len - 1 - i);
      // Continuing the example with bits = 2: symbol 0 (rev 0) fills entries 0 and 2, symbol 1
      // (rev 1) fills 1, symbol 2 (rev 3) fills 3.
      for (uint32_t k = rev; k < table.size(); k += (1u << len)) table[k] = (uint32_t(sym) << 4) | len;
    }
  }
};

// Decodes deflate as a pull reader. state_ goes from Header to Stored or Codes for each block,
// then back to Header, or to Done after the last block; a back-reference longer than the caller's
// buffer is resumed through copy_len_ on the next call.
class Inflater : public ByteReader {
 public:
  Inflater(std::unique_ptr<ByteReader> src, bool deflate64)
      : src_(std::move(src)), d64_(deflate64), in_(64 * 1024), win_(kWindow) {}

  size_t read(uint8_t* buf, size_t n) override {
    size_t out = 0;
    while (out < n) {
      // An unfinished back-reference is copied first; its start is recomputed from wpos_, which
      // keeps the same distance across calls.
      if (copy_len_ > 0) {
        size_t take = std::min<size_t>(copy_len_, n - out);
        size_t from = (wpos_ - copy_dist_) & kWindowMask;
        for (size_t i = 0; i < take; ++i) {
          // Each byte enters the window before the next is read, so a distance shorter than the
          // length repeats recent output; distance 1 and length 4 after 'a' give 'aaaa'.
          buf[out++] = emit(win_[(from + i) & kWindowMask]);
        }
        copy_len_ -= static_cast<uint32_t>(take);
        total_ += take;
        continue;
      }
      switch (state_) {
        case State::Header:
          header();
          break;
        case State::Stored: {
          if (stored_left_ == 0) {
            state_ = last_ ? State::Done : State::Header;
            break;
          }
          size_t take = std::min<size_t>(stored_left_, n - out);
          for (size_t i = 0; i < take; ++i) {
            // After the header's byte alignment the bit buffer holds whole bytes, so stored bytes
            // are taken through it 8 bits at a time.
            buf[out++] = emit(static_cast<uint8_t>(bits(8)));
          }
          stored_left_ -= static_cast<uint32_t>(take);
          total_ += take;
          break;
        }
        case State::Codes:
          // Stops when the buffer is full, a back-reference is pending or the block has ended.
          while (out < n && copy_len_ == 0 && state_ == State::Codes) {
            unsigned sym = decode(lit_);
            if (sym < 256) {
              buf[out++] = emit(static_cast<uint8_t>(sym));
              ++total_;
            } else if (sym == 256) {
              state_ = last_ ? State::Done : State::Header;
            } else {
              sym -= 257;
              if (sym >= 29) throw Error("invalid deflate data: bad length code");
              uint32_t len;
              // Deflate64 symbol 285: 3 plus 16 extra bits, lengths 3 to 65538.
              if (sym == 28 && d64_) len = 3 + bits(16);
              else len = kLengthBase[sym] + bits(kLengthExtra[sym]);
              unsigned ds = decode(dist_);
              // Plain deflate rejects distance codes 30 and 31 even though the fixed table holds
              // them.
              if (ds >= (d64_ ? 32u : 30u)) throw Error("invalid deflate data: bad distance code");
              uint32_t dist = kDistBase[ds] + bits(kDistExtra[ds]);
              // A distance may not reach before the first output byte or beyond the window.
              if (dist > total_ || dist > kWindow) throw Error("invalid deflate data: distance too far back");
              copy_len_ = len;
              copy_dist_ = dist;
            }
          }
          break;
        case State::Done:
          // Answers what this call produced; every later call answers 0.
          return out;
      }
    }
    return out;
  }

 private:
  enum class State { Header, Stored, Codes, Done };

  // Puts one output byte into the window and answers it.
  uint8_t emit(uint8_t b) {
    win_[wpos_ & kWindowMask] = b;
    ++wpos_;
    return b;
  }

  uint8_t next_byte() {
    if (in_pos_ == in_len_) {
      in_pos_ = 0;
      in_len_ = src_eof_ ? 0 : src_->read(in_.data(), in_.size());
      if (in_len_ == 0) {
        // Past the end: zero bits that a table lookup may peek at but that
        // must never be consumed.
        src_eof_ = true;
        // phantom_ counts the zero bits appended after the end; they sit above the real bits in
        // the buffer.
        phantom_ += 8;
        return 0;
      }
    }
    return in_[in_pos_++];
  }
  void need(unsigned n) {
    while (count_ < n) {
      // New bytes go above the bits already held, so the oldest bit is always bit 0; requests are
      // at most 16 bits, so buffer_ never holds more than 23.
      buffer_ |= uint64_t(next_byte()) << count_;
      count_ += 8;
    }
  }
  void drop(unsigned n) {
    buffer_ >>= n;
    count_ -= n;
    // Consuming into the phantom bits means the data ended early: 5 real bits plus 8 phantom give
    // count_ 13, and dropping 6 leaves 7 < 8, so it throws.
    if (count_ < phantom_) throw Error(std::string("unexpected end of ") + (d64_ ? "deflate64" : "deflate") + " data");
  }
  uint32_t bits(unsigned n) {
    if (n == 0) return 0;
    need(n);
    uint32_t v = static_cast<uint32_t>(buffer_ & ((uint64_t(1) << n) - 1));
    drop(n);
    return v;
  }
  unsigned decode(const Huffman& h) {
    need(h.bits);
    // Peeks a full table width, which may include phantom bits, but drops only the code's own
    // length.
    uint32_t e = h.table[buffer_ & ((uint64_t(1) << h.bits) - 1)];
    if (e == 0) throw Error("invalid deflate data: bad Huffman code");
    drop(e & 15);
    return e >> 4;
  }

  void header() {
    last_ = bits(1) != 0;
    unsigned type = bits(2);
    if (type == 0) {
      // Stored blocks start at a byte boundary: the count_ % 8 bits left of the current byte are
      // discarded.
      drop(count_ % 8);
      uint32_t len = bits(16);
      uint32_t nlen = bits(16);
      // NLEN must be the one's complement of LEN; LEN 0x0005 needs NLEN 0xFFFA.
      if ((len ^ 0xFFFF) != nlen) throw Error("invalid deflate data: stored block length mismatch");
      stored_left_ = len;
      state_ = State::Stored;
    } else if (type == 1) {
      // The fixed literal/length code: 144 codes of 8 bits, 112 of 9, 24 of 7 and 8 of 8, covering
      // symbols 0 to 287.
      uint8_t l[288];
      std::memset(l, 8, 144);
      std::memset(l + 144, 9, 112);
      std::memset(l + 256, 7, 24);
      std::memset(l + 280, 8, 8);
      lit_.build(l, 288, "literal");
      uint8_t d[32];
      std::memset(d, 5, 32);
      dist_.build(d, 32, "distance");
      state_ = State::Codes;
    } else if (type == 2) {
      // Raw fields 29, 29 and 15 give 286 literal codes, 30 distance codes and 19 code length
      // codes.
      unsigned nlit = bits(5) + 257, ndist = bits(5) + 1, ncode = bits(4) + 4;
      // Deflate64 may use all 32 distance codes; plain deflate allows 30.
      if (nlit > 286 || (!d64_ && ndist > 30)) throw Error("invalid deflate data: too many length or distance codes");
      uint8_t cl[19] = {};
      for (unsigned i = 0; i < ncode; ++i) cl[kCodeLengthOrder[i]] = static_cast<uint8_t>(bits(3));
      Huffman lencode;
      lencode.build(cl, 19, "code length");
      // Literal and distance lengths are decoded as one run, so a repeat may cross from one table
      // into the other.
      uint8_t lengths[286 + 32] = {};
      unsigned i = 0;
      while (i < nlit + ndist) {
        unsigned sym = decode(lencode);
        if (sym < 16) {
          lengths[i++] = static_cast<uint8_t>(sym);
          continue;
        }
        unsigned rep;
        uint8_t val = 0;
        if (sym == 16) {
          if (i == 0) throw Error("invalid deflate data: repeat with no first length");
          val = lengths[i - 1];
          // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18
          // writes 11 to 138 zeros.
          rep = 3 + bits(2);
        } else if (sym == 17) {
          rep = 3 + bits(3);
        } else {
          rep = 11 + bits(7);
        }
        if (i + rep > nlit + ndist) throw Error("invalid deflate data: too many lengths");
        while (rep--) lengths[i++] = val;
      }
      // Without a code for symbol 256 the block could never end.
      if (lengths[256] == 0) throw Error("invalid deflate data: no end-of-block code");
      lit_.build(lengths, nlit, "literal");
      dist_.build(lengths + nlit, ndist, "distance");
      state_ = State::Codes;
    } else {
      throw Error("invalid deflate data: bad block type");
    }
  }

  std::unique_ptr<ByteReader> src_;
  bool d64_;
  std::vector<uint8_t> in_;
  size_t in_pos_ = 0, in_len_ = 0;
  bool src_eof_ = false;
  uint64_t buffer_ = 0;
  unsigned count_ = 0;
  // Zero bits appended after the source ended; consuming any of them is a truncation error.
  unsigned phantom_ = 0;

  std::vector<uint8_t> win_;
  uint64_t wpos_ = 0;
  // Bytes output so far; each distance is checked against it.
  uint64_t total_ = 0;
  State state_ = State::Header;
  bool last_ = false;
  uint32_t stored_left_ = 0;
  uint32_t copy_len_ = 0, copy_dist_ = 0;
  Huffman lit_, dist_;
};

}  // namespace

std::unique_ptr<ByteReader> open_inflater(std::unique_ptr<ByteReader> compressed, bool deflate64) {
  return std::make_unique<Inflater>(std::move(compressed), deflate64);
}

}  // namespace quarn::services::archive
