#include "util/secret_mask.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "util/base64.h"
#include "util/utf8.h"

namespace quarn::util {

namespace {

// A stretch [begin, end) of a text.
using Span = std::pair<size_t, size_t>;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool read_hex(std::string_view text, size_t at, size_t digits, uint32_t& value) {
  if (at + digits > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int d = hex_digit(text[at + i]);
    if (d < 0) return false;
    value = value * 16 + static_cast<uint32_t>(d);
  }
  return true;
}

// The text with its escapes decoded, and where each decoded byte came from.
// Only the escapes are recorded: between two of them a decoded byte stands
// for one byte of the text.
class DecodedView {
 public:
  DecodedView(std::string_view text, bool plus_is_blank) {
    size_t i = 0;
    while (i < text.size()) {
      const size_t before = bytes_.size();
      const size_t length = decode_one(text, i, plus_is_blank);
      if (length == 0) {
        bytes_ += text[i++];
        continue;
      }
      escapes_.push_back({before, bytes_.size() - before, i, length});
      i += length;
    }
  }

  const std::string& bytes() const { return bytes_; }

  // The stretch of the text that the decoded bytes [begin, end) came from.
  Span source(size_t begin, size_t end) const { return {source_begin(begin), source_end(end - 1)}; }

 private:
  struct Escape {
    size_t out;       // its first decoded byte
    size_t out_size;  // its decoded bytes
    size_t in;        // where it begins in the text
    size_t in_size;   // its length in the text
  };

  // The length of the escape at `i` (its bytes appended), or 0 for a byte
  // that stands for itself.
  size_t decode_one(std::string_view text, size_t i, bool plus_is_blank) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      const char e = text[i + 1];
      uint32_t cp = 0;
      if (e == 'u' && read_hex(text, i + 2, 4, cp)) {
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t low = 0;
          if (i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' && read_hex(text, i + 8, 4, low) &&
              low >= 0xDC00 && low <= 0xDFFF) {
            append_utf8(bytes_, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
            return 12;
          }
          return 0;
        }
        if (cp >= 0xDC00 && cp <= 0xDFFF) return 0;
        append_utf8(bytes_, cp);
        return 6;
      }
      static constexpr std::pair<char, char> kShort[] = {{'"', '"'},  {'\\', '\\'}, {'/', '/'},  {'b', '\b'},
                                                         {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'}};
      for (const auto& [escaped, plain] : kShort) {
        if (e == escaped) {
          bytes_ += plain;
          return 2;
        }
      }
      return 0;
    }
    uint32_t byte = 0;
    if (c == '%' && read_hex(text, i + 1, 2, byte)) {
      bytes_ += static_cast<char>(byte);
      return 3;
    }
    if (c == '+' && plus_is_blank) {
      bytes_ += ' ';
      return 1;
    }
    return 0;
  }

  // The last escape that begins at or before decoded byte `p`, if any.
  const Escape* escape_before(size_t p) const {
    auto it = std::upper_bound(escapes_.begin(), escapes_.end(), p,
                               [](size_t value, const Escape& e) { return value < e.out; });
    return it == escapes_.begin() ? nullptr : &*std::prev(it);
  }

  size_t source_begin(size_t p) const {
    const Escape* e = escape_before(p);
    if (!e) return p;
    if (p < e->out + e->out_size) return e->in;
    return e->in + e->in_size + (p - e->out - e->out_size);
  }

  size_t source_end(size_t p) const {
    const Escape* e = escape_before(p);
    if (!e) return p + 1;
    if (p < e->out + e->out_size) return e->in + e->in_size;
    return e->in + e->in_size + (p - e->out - e->out_size) + 1;
  }

  std::string bytes_;
  std::vector<Escape> escapes_;
};

constexpr unsigned kFilterBits = 1u << 16;
constexpr unsigned kFilterShift = 64 - 16;

// Where `bytes` shows `length` or more of the secret's bytes in a row: every
// such run is the union of the windows of `length` bytes it holds, and each
// of those is a window of the secret, so the windows are looked up alone
// (a rolling hash over the text, each hit compared byte for byte).
std::vector<Span> quoted_runs(std::string_view bytes, std::string_view secret, size_t length) {
  std::vector<Span> runs;
  if (length == 0 || bytes.size() < length || secret.size() < length) return runs;
  constexpr uint64_t kBase = 1099511628211ull;
  uint64_t top = 1;  // kBase^(length - 1)
  for (size_t i = 1; i < length; ++i) top *= kBase;
  auto hash_of = [&](std::string_view s) {
    uint64_t h = 0;
    for (unsigned char c : s) h = h * kBase + c;
    return h;
  };
  // The secret's windows by their hash, and a filter of their hashes' top
  // bits that most windows of a text miss at once.
  std::vector<std::pair<uint64_t, size_t>> windows;
  std::array<uint64_t, kFilterBits / 64> filter{};
  for (size_t j = 0; j + length <= secret.size(); ++j) {
    const uint64_t h = hash_of(secret.substr(j, length));
    windows.emplace_back(h, j);
    filter[(h >> kFilterShift) / 64] |= uint64_t{1} << ((h >> kFilterShift) % 64);
  }
  std::sort(windows.begin(), windows.end());

  uint64_t h = hash_of(bytes.substr(0, length));
  for (size_t p = 0;; ++p) {
    const bool maybe = (filter[(h >> kFilterShift) / 64] >> ((h >> kFilterShift) % 64)) & 1;
    auto it = maybe ? std::lower_bound(windows.begin(), windows.end(), std::make_pair(h, size_t{0})) : windows.end();
    for (; it != windows.end() && it->first == h; ++it) {
      if (bytes.compare(p, length, secret, it->second, length) != 0) continue;
      if (!runs.empty() && p <= runs.back().second) {
        runs.back().second = p + length;
      } else {
        runs.emplace_back(p, p + length);
      }
      break;
    }
    if (p + length >= bytes.size()) break;
    h = (h - static_cast<unsigned char>(bytes[p]) * top) * kBase + static_cast<unsigned char>(bytes[p + length]);
  }
  return runs;
}

// The secret's base64 in the forms a text may hold it: the whole encoding
// (padded and not), and, for each of the three alignments it may have inside
// a longer encoded text, the characters its own bits alone decide. Both
// alphabets. Longest first; none shorter than 8 characters, which ordinary
// text could hold by chance.
std::vector<std::string> base64_forms(std::string_view secret) {
  std::vector<std::string> forms;
  auto add = [&](std::string form) {
    if (form.size() < 8) return;
    std::string url = form;
    std::replace(url.begin(), url.end(), '+', '-');
    std::replace(url.begin(), url.end(), '/', '_');
    forms.push_back(std::move(form));
    forms.push_back(std::move(url));
  };
  const std::string whole = encode_base64(secret, true);
  add(whole);
  add(encode_base64(secret, false));
  for (size_t align = 0; align < 3; ++align) {
    const std::string padded = encode_base64(std::string(align, '\0') + std::string(secret), false);
    const size_t first = (align * 8 + 5) / 6;
    const size_t last = (align + secret.size()) * 8 / 6;
    if (last > first) add(padded.substr(first, last - first));
  }
  std::sort(forms.begin(), forms.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

// Every stretch of `bytes` that carries the secret in one of its forms.
std::vector<Span> secret_stretches(std::string_view bytes, std::string_view secret,
                                   const std::vector<std::string>& encoded) {
  std::vector<Span> found = quoted_runs(bytes, secret, std::min(secret.size(), kSecretQuoteChars + 1));
  for (const std::string& form : encoded) {
    for (size_t at = bytes.find(form); at != std::string_view::npos; at = bytes.find(form, at + 1)) {
      found.emplace_back(at, at + form.size());
    }
  }
  return found;
}

}  // namespace

std::string mask_secret(std::string_view text, std::string_view secret, std::string_view mask) {
  if (secret.empty() || text.empty()) return std::string(text);
  const std::vector<std::string> encoded = base64_forms(secret);

  std::vector<Span> spans = secret_stretches(text, secret, encoded);
  // The same text with its escapes read: once with "+" as itself, and once
  // as a blank where the secret has one (a form-encoded quote).
  const bool escapes = text.find_first_of("\\%") != std::string_view::npos;
  const bool plus = secret.find(' ') != std::string_view::npos && text.find('+') != std::string_view::npos;
  for (bool plus_is_blank : {false, true}) {
    if (plus_is_blank ? !plus : !escapes) continue;
    const DecodedView view(text, plus_is_blank);
    for (const auto& [begin, end] : secret_stretches(view.bytes(), secret, encoded)) {
      spans.push_back(view.source(begin, end));
    }
  }
  if (spans.empty()) return std::string(text);

  // Overlapping or touching stretches become one mask.
  std::sort(spans.begin(), spans.end());
  std::string out;
  out.reserve(text.size());
  size_t done = 0;
  for (size_t i = 0; i < spans.size();) {
    size_t begin = spans[i].first;
    size_t end = spans[i].second;
    for (++i; i < spans.size() && spans[i].first <= end; ++i) end = std::max(end, spans[i].second);
    out.append(text.substr(done, begin - done));
    out.append(mask);
    done = end;
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace quarn::util
