/*
 * Parses a known_hosts file and answers whether a host name goes with a key blob. parse turns each
 * non-blank, non-comment line into an Entry with either a hashed name's salt and hash or
 * comma-separated patterns, plus the decoded key and a revoked mark. A malformed line throws Error
 * naming its line number. check asks names whether each entry covers the host, then folds the key
 * comparisons into one result.
 */
#include "net/ssh/known_hosts.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "util/base64.h"
#include "util/error.h"

namespace quarn::net::ssh {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Runs of spaces and tabs separate fields, so "a  \tb " yields just "a" and "b".
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Strict base64 (standard alphabet, padded, not empty); false for anything else.
bool decode_base64(std::string_view text, std::string& out) {
  auto bytes = util::decode_base64(text);
  if (!bytes || text.empty()) return false;
  out = std::move(*bytes);
  return true;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// OpenSSH's wildcard match: '*' any run, '?' any one character; ASCII case
// does not matter.
bool wildcard_match(std::string_view text, std::string_view pattern) {
  // star and resume remember the last '*' and where its match ends. On a mismatch the star takes
  // one more character, so "a*c" against "abbc" retries twice before matching.
  size_t t = 0, p = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

KnownHosts KnownHosts::parse(std::string_view text) {
  KnownHosts kh;
  size_t line_no = 0;
  size_t pos = 0;
  // A last line without a newline is still read; the break once nl reaches the end stops after it.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto fields = fields_of(line);
    if (fields.empty() || fields[0][0] == '#') {
      if (nl == text.size()) break;
      continue;
    }
    auto bad = [&] { return Error("Unable to parse line " + std::to_string(line_no) + " of the known_hosts file"); };
    Entry e;
    size_t f = 0;
    bool skip = false;
    // A marker shifts the host, type and key fields by one; cert-authority lines are still checked
    // but not kept.
    if (fields[0][0] == '@') {
      if (fields[0] == "@revoked") e.revoked = true;
      else if (fields[0] == "@cert-authority") skip = true;
      else throw bad();
      ++f;
    }
    if (fields.size() < f + 3) throw bad();
    std::string_view hosts = fields[f];
    if (!decode_base64(fields[f + 2], e.key_blob) || e.key_blob.empty()) throw bad();
    // Hashed names are |1|salt|hash in base64; the hash must be 20 bytes, the HMAC-SHA1 size that
    // names recomputes.
    if (hosts.substr(0, 3) == "|1|") {
      size_t bar = hosts.find('|', 3);
      if (bar == std::string_view::npos || !decode_base64(hosts.substr(3, bar - 3), e.salt) ||
          !decode_base64(hosts.substr(bar + 1), e.hash) || e.hash.size() != 20) {
        throw bad();
      }
      e.hashed = true;
    } else {
      size_t start = 0;
      while (start <= hosts.size()) {
        size_t comma = hosts.find(',', start);
        if (comma == std::string_view::npos) comma = hosts.size();
        // Empty pieces between commas are dropped, so a field of only commas is rejected below.
        if (comma > start) e.patterns.emplace_back(hosts.substr(start, comma - start));
        start = comma + 1;
      }
      if (e.patterns.empty()) throw bad();
    }
    if (!skip) kh.entries_.push_back(std::move(e));
    if (nl == text.size()) break;
  }
  return kh;
}

bool KnownHosts::names(const Entry& e, std::string_view name) const {
  if (e.hashed) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha1(), e.salt.data(), static_cast<int>(e.salt.size()),
              reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac, &len)) {
      return false;
    }
    return len == e.hash.size() && std::string_view(reinterpret_cast<char*>(mac), len) == e.hash;
  }
  bool positive = false;
  for (const auto& pattern : e.patterns) {
    // A matching negated pattern rules the name out whatever else matches: with *.lan,!db.lan,
    // db.lan is not covered.
    if (pattern[0] == '!') {
      if (wildcard_match(name, std::string_view(pattern).substr(1))) return false;
    } else if (wildcard_match(name, pattern)) {
      positive = true;
    }
  }
  return positive;
}

KnownHostsCheck KnownHosts::check(std::string_view name, std::string_view key_blob) const {
  bool matched = false, other = false;
  for (const auto& e : entries_) {
    if (!names(e, name)) continue;
    // A revoked entry decides the result only when its key is the presented one.
    if (e.revoked) {
      if (e.key_blob == key_blob) return KnownHostsCheck::kRevoked;
      continue;
    }
    if (e.key_blob == key_blob) matched = true;
    else other = true;
  }
  // One entry with the same key wins over others with different keys.
  if (matched) return KnownHostsCheck::kMatch;
  return other ? KnownHostsCheck::kMismatch : KnownHostsCheck::kNotFound;
}

}  // namespace quarn::net::ssh
