#pragma once
// The Bunny Storage stand-in (tests/fixtures/bunny_storage_server.py, whose
// header documents its API and control interface) run for a test: an HTTPS
// storage API on a free loopback port with a certificate from a throw-away
// test CA, and a plain-HTTP control port to seed files, script faults and
// read the requests it received. Stopped when the object goes.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "util/json.h"

namespace quarn::test {

class BunnyStandIn {
 public:
  explicit BunnyStandIn(std::string zone = "zone", std::string access_key = "test-access-key");
  ~BunnyStandIn();
  BunnyStandIn(const BunnyStandIn&) = delete;
  BunnyStandIn& operator=(const BunnyStandIn&) = delete;

  uint16_t port() const { return port_; }
  uint16_t control_port() const { return control_port_; }
  // "https://127.0.0.1:{port}".
  std::string endpoint() const;
  const std::string& zone() const { return zone_; }
  const std::string& access_key() const { return access_key_; }
  // The test CA's certificate, for SSL_CERT_FILE.
  std::string ca_file() const;
  // SSL_CERT_FILE for a child `quarn --serve`.
  std::map<std::string, std::string> env() const;
  // Points this process's TLS trust at the test CA.
  void trust_in_this_process() const;
  // The folder of the stored contents; a PUT's body grows there in a file
  // named "*.incoming" while it arrives.
  std::filesystem::path store_dir() const { return store_.path(); }

  // A control request; answers the parsed JSON reply (throws on a failure).
  Json control(const std::string& method, const std::string& target, const Json& body = Json::object());
  void put_file(const std::string& path, const std::string& content,
                const std::optional<std::string>& last_changed = std::nullopt);
  void put_folder(const std::string& path);
  // The content of the file at a path; none when there is no file.
  std::optional<std::string> file(const std::string& path);
  // One scripted answer (see the script's header).
  void fault(const Json& spec);
  // Every entry: [{"path", "isDirectory", "size"}], sorted by path.
  Json tree();
  // The storage requests received, oldest first.
  Json requests();
  void reset();

 private:
  std::string zone_;
  std::string access_key_;
  TempDir store_{"quarn-bunny-store-"};  // the stand-in's file contents
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  uint16_t control_port_ = 0;
};

}  // namespace quarn::test
