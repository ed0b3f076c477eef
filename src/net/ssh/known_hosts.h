#pragma once
// The user's OpenSSH known-hosts file, read only: plain host patterns
// (comma lists, "*" and "?" wildcards, "!" negation, "[host]:port" forms,
// compared without regard to ASCII case), hashed names ("|1|salt|hash"), and
// the @revoked and @cert-authority markers (certificate authorities are not
// used for trust and their lines are skipped).
#include <string>
#include <string_view>
#include <vector>

namespace quarn::net::ssh {

enum class KnownHostsCheck {
  kMatch,     // an entry for the name holds this key
  kMismatch,  // entries for the name hold other keys only
  kNotFound,  // no entry for the name
  kRevoked,   // the key is marked revoked for the name
};

class KnownHosts {
 public:
  // Throws Error("Unable to parse line {n} of the known_hosts file") for the
  // first line that is neither empty, a comment nor a well-formed entry.
  static KnownHosts parse(std::string_view text);

  // `name` is the form looked up: "[host]:port", or the bare host name.
  KnownHostsCheck check(std::string_view name, std::string_view key_blob) const;

 private:
  struct Entry {
    bool revoked = false;
    bool hashed = false;
    std::string salt, hash;             // hashed entries
    std::vector<std::string> patterns;  // plain entries
    std::string key_blob;
  };
  bool names(const Entry& e, std::string_view name) const;
  std::vector<Entry> entries_;
};

}  // namespace quarn::net::ssh
