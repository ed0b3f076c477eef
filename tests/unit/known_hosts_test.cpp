// The known-hosts reader: which entries name a host, and what it makes of
// the key they hold.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "net/ssh/known_hosts.h"
#include "util/error.h"

using quarn::Error;
using quarn::net::ssh::KnownHosts;
using quarn::net::ssh::KnownHostsCheck;

namespace {

std::string b64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// "|1|salt|hash" as `ssh-keygen -H` writes it.
std::string hashed(const std::string& name) {
  const std::string salt(20, 's');
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()), reinterpret_cast<const unsigned char*>(name.data()),
       name.size(), mac, &len);
  return "|1|" + b64(salt) + "|" + b64(std::string(reinterpret_cast<char*>(mac), len));
}

const std::string kKey = "key blob one";
const std::string kOther = "key blob two";

}  // namespace

TEST(KnownHosts, EntriesThatNameTheHost) {
  const std::string key = " ssh-ed25519 " + b64(kKey) + " comment\n";
  const std::string other = " ssh-ed25519 " + b64(kOther) + "\n";
  struct Case {
    std::string file;
    const char* name;
    KnownHostsCheck expected;
  } cases[] = {
      {"[files.example]:2222" + key, "[files.example]:2222", KnownHostsCheck::kMatch},
      {"[Files.Example]:2222" + key, "[files.example]:2222", KnownHostsCheck::kMatch},
      {"files.example" + key, "[files.example]:2222", KnownHostsCheck::kNotFound},
      {"a.example,files.example,b.example" + key, "files.example", KnownHostsCheck::kMatch},
      {"*.example" + key, "files.example", KnownHostsCheck::kMatch},
      {"fil?s.example" + key, "files.example", KnownHostsCheck::kMatch},
      {"*.example,!files.example" + key, "files.example", KnownHostsCheck::kNotFound},
      {"[*.example]:2222" + key, "[files.example]:2222", KnownHostsCheck::kMatch},
      {hashed("[files.example]:2222") + key, "[files.example]:2222", KnownHostsCheck::kMatch},
      {hashed("[files.example]:2222") + key, "[files.example]:2223", KnownHostsCheck::kNotFound},
      {"files.example" + other, "files.example", KnownHostsCheck::kMismatch},
      {"files.example" + other + "files.example" + key, "files.example", KnownHostsCheck::kMatch},
      {"# files.example" + other + "\n\n   \nfiles.example" + key, "files.example", KnownHostsCheck::kMatch},
      {"@cert-authority files.example" + other, "files.example", KnownHostsCheck::kNotFound},
      {"@revoked files.example" + key + "files.example" + key, "files.example", KnownHostsCheck::kRevoked},
      {"@revoked files.example" + other + "files.example" + key, "files.example", KnownHostsCheck::kMatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(KnownHosts::parse(c.file).check(c.name, kKey), c.expected);
  }
}

TEST(KnownHosts, RefusesLinesItCannotRead) {
  const std::string good = "files.example ssh-ed25519 " + b64(kKey) + "\n";
  const std::string bad_lines[] = {"garbage", "files.example ssh-ed25519", "files.example ssh-ed25519 not*base64",
                                   "@unknown files.example ssh-ed25519 " + b64(kKey),
                                   "|1|bad|hash ssh-ed25519 " + b64(kKey)};
  for (const std::string& bad : bad_lines) {
    SCOPED_TRACE(bad);
    try {
      KnownHosts::parse(good + bad + "\n");
      ADD_FAILURE() << "parsed";
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "Unable to parse line 2 of the known_hosts file");
    }
  }
}
