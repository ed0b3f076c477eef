// The conflict table of the transfer core over the in-memory remote side, once
// with each set of capabilities that changes an outcome.
#include <gtest/gtest.h>

#include "support/memory_remote.h"
#include "support/remote_conformance.h"

using namespace quarn::test;
using quarn::services::transfer::RemoteCapabilities;

namespace quarn::test {
QUARN_TRANSFER_CONFORMANCE_TESTS()
}  // namespace quarn::test

namespace {

class MemoryPeer : public ConformancePeer {
 public:
  MemoryPeer(RemoteCapabilities caps, size_t hold_back) : remote_(caps) { remote_.hold_back(hold_back); }
  quarn::services::transfer::RemoteFiles& remote() override { return remote_; }
  std::string fresh_folder() override {
    std::string f = "/case-" + std::to_string(++cases_);
    remote_.put_folder(f);
    return f;
  }
  void put_file(const std::string& path, const std::string& content, int64_t mtime) override {
    remote_.put_file(path, content, mtime);
  }
  void put_folder(const std::string& path) override { remote_.put_folder(path); }
  std::optional<std::string> file(const std::string& path) override {
    auto e = remote_.at(path);
    if (!e || e->folder) return std::nullopt;
    return e->content;
  }

 private:
  MemoryRemote remote_;
  int cases_ = 0;
};

PeerFactory memory_peer(const char* name, bool exclusive_create, size_t hold_back = 0) {
  return PeerFactory{name, [exclusive_create, hold_back] {
                       RemoteCapabilities caps;
                       caps.exclusive_create = exclusive_create;
                       caps.server_mtime = true;
                       caps.rename = true;
                       // The replacing store has no way to set a file's time.
                       caps.set_mtime = exclusive_create;
                       return std::unique_ptr<ConformancePeer>(new MemoryPeer(caps, hold_back));
                     }};
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Memory, TransferConformance,
                         ::testing::Values(memory_peer("replacing", false), memory_peer("exclusive", true),
                                           // Folder files in flight, finishing out of order.
                                           memory_peer("held_back", true, 3)),
                         peer_name);
