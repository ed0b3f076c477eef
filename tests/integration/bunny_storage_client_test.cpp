// The Bunny Storage client and its HTTP client against the local stand-in of
// the service: requests as the service documents them, its status answers,
// the emulated checks, and how bodies stream and stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "net/http/client.h"
#include "services/bunny_storage_client.h"
#include "support/bunny_storage_standin.h"
#include "support/capture.h"

using namespace quarn;
using namespace quarn::test;
using services::BunnyStorageSession;

namespace {

class BunnyClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    standin_ = new BunnyStandIn();
    standin_->trust_in_this_process();
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }
  void SetUp() override { standin_->reset(); }

  BunnyStorageSession session(const std::string& key = "test-access-key") const {
    return BunnyStorageSession::create(standin_->endpoint(), "/zone/", key);
  }
  std::vector<std::string> names(const std::string& folder) const {
    std::vector<std::string> out;
    for (const auto& row : session().list_dir(folder)) out.push_back(row.name + (row.is_directory ? "/" : ""));
    return out;
  }
  // The requests the stand-in received, as "METHOD path".
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& r : standin_->requests()) {
      out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    }
    return out;
  }

  static BunnyStandIn* standin_;
};

BunnyStandIn* BunnyClient::standin_ = nullptr;

using Names = std::vector<std::string>;

}  // namespace

TEST_F(BunnyClient, RequestsCarryTheKeyAndEncodedPaths) {
  standin_->put_file("/docs/a b%.txt", "hello", "2024-05-01T10:15:30+02:00");
  auto s = session();
  auto rows = s.list_dir("/docs");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "a b%.txt");
  EXPECT_EQ(rows[0].size, 5u);
  EXPECT_EQ(rows[0].modified, "2024-05-01 10:15");
  s.mkdir("/docs/\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(names("/docs"), (Names{"\xC3\xA9t\xC3\xA9/", "a b%.txt"}));
  Json log = standin_->requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["path"], "/zone/docs/");
  EXPECT_EQ(log[1]["method"], "PUT");
  EXPECT_EQ(log[1]["path"], "/zone/docs/%C3%A9t%C3%A9/");
  EXPECT_EQ(log[1]["headers"]["content-type"], "application/octet-stream");
  EXPECT_EQ(log[1]["headers"]["content-length"], "0");
  for (const auto& r : log) EXPECT_EQ(r["accessKey"], "test-access-key");

  // A wrong key, a refused zone, a scripted server failure: the status with
  // its reason phrase; the refusal's body is not what the caller sees.
  EXPECT_EQ(error_of([&] { session("wrong").test_connection(); }), "Bunny list failed: HTTP 401 Unauthorized");
  EXPECT_EQ(error_of([&] { (void)BunnyStorageSession::create(standin_->endpoint(), "other", "test-access-key")
                                .list_dir("/"); }),
            "Bunny list failed: HTTP 401 Unauthorized");
  standin_->fault({{"method", "PUT"}, {"status", 500}, {"times", 1}});
  EXPECT_EQ(error_of([&] { s.mkdir("/x"); }), "Bunny mkdir failed: HTTP 500 Internal Server Error");
  standin_->fault({{"method", "DELETE"}, {"status", 404}, {"times", 1}});
  EXPECT_EQ(error_of([&] { s.delete_object("/docs", true); }), "Bunny delete failed: HTTP 404 Not Found");
  standin_->fault({{"method", "PUT"}, {"status", 204}, {"body", ""}, {"times", 1}});
  EXPECT_NO_THROW(s.mkdir("/y"));
}

TEST_F(BunnyClient, RedirectsAreAnswersNotFollowed) {
  const std::string elsewhere = standin_->endpoint() + "/zone/elsewhere/";
  for (int status : {301, 302, 307}) {
    standin_->fault({{"method", "GET"}, {"path", "/zone/"}, {"status", status},
                     {"headers", {{"Location", elsewhere}}}, {"times", 1}});
  }
  EXPECT_EQ(error_of([&] { session().test_connection(); }), "Bunny list failed: HTTP 301 Moved Permanently");
  EXPECT_EQ(error_of([&] { session().test_connection(); }), "Bunny list failed: HTTP 302 Found");
  EXPECT_EQ(error_of([&] { session().test_connection(); }), "Bunny list failed: HTTP 307 Temporary Redirect");
  EXPECT_EQ(requests(), (Names{"GET /zone/", "GET /zone/", "GET /zone/"}));
}

TEST_F(BunnyClient, ExistsMtimeAndEnsureDirFromTheParentListing) {
  standin_->put_file("/a/f.txt", "x", "2024-05-01T10:15:59+05:00");
  standin_->put_file("/a/raw.txt", "x", "2024-05-01T10:15:59");
  auto s = session();

  EXPECT_FALSE(s.exists("/"));
  EXPECT_FALSE(s.exists(""));
  EXPECT_TRUE(requests().empty());  // the root needs no request
  EXPECT_TRUE(s.exists("/a"));
  EXPECT_TRUE(s.exists("/a/f.txt/"));
  EXPECT_FALSE(s.exists("/a/g.txt"));
  // The displayed wall-clock minute read as UTC; an unparsed time gives none.
  EXPECT_EQ(s.file_mtime("/a/f.txt"), 1714558500);
  EXPECT_EQ(s.file_mtime("/a/raw.txt"), std::nullopt);
  EXPECT_EQ(s.file_mtime("/a/none.txt"), std::nullopt);

  // The service refuses to create a folder that exists: still a success.
  standin_->fault({{"method", "PUT"}, {"status", 409}, {"times", 1}});
  EXPECT_NO_THROW(s.ensure_dir("/a"));
  // A file of that name does not count.
  EXPECT_EQ(error_of([&] { s.ensure_dir("/a/f.txt"); }), "Bunny mkdir failed: HTTP 400 Bad Request");
  // A failing listing answers its own error, not the mkdir's.
  standin_->fault({{"method", "PUT"}, {"status", 500}, {"times", 1}});
  standin_->fault({{"method", "GET"}, {"status", 503}, {"times", 1}});
  EXPECT_EQ(error_of([&] { s.ensure_dir("/b"); }), "Bunny list failed: HTTP 503 Service Unavailable");
  standin_->fault({{"method", "GET"}, {"status", 503}, {"times", 1}});
  EXPECT_EQ(error_of([&] { (void)s.exists("/a/f.txt"); }), "Bunny list failed: HTTP 503 Service Unavailable");
  EXPECT_NO_THROW(s.ensure_dir("/b/c"));
  EXPECT_EQ(names("/b"), (Names{"c/"}));
}

TEST_F(BunnyClient, CutOrBrokenBodiesAreListingFaults) {
  standin_->put_file("/f.txt", "x");
  standin_->fault({{"method", "GET"}, {"truncate", 10}, {"times", 1}});
  EXPECT_EQ(error_of([&] { (void)session().list_dir("/"); }).rfind("Bunny list parse failed: ", 0), 0u);
  standin_->fault({{"method", "GET"}, {"body", "<html>gateway</html>"}, {"times", 1}});
  EXPECT_EQ(error_of([&] { (void)session().list_dir("/"); }).rfind("Bunny list parse failed: ", 0), 0u);
  // A fault quotes what the service sent: the access key in it is hidden.
  standin_->fault({{"method", "GET"},
                   {"body", R"([{"ObjectName": "\u0074\u0065\u0073\u0074-access-key\n", "IsDirectory": false}])"},
                   {"times", 1}});
  EXPECT_EQ(error_of([&] { (void)session().list_dir("/"); }), "Invalid remote entry name: ***\n");
  // A body that trickles in keeps the request alive.
  standin_->fault({{"method", "GET"}, {"slow", {{"chunk", 64}, {"delay", 0.05}}}, {"times", 1}});
  EXPECT_EQ(names("/"), (Names{"f.txt"}));
}

TEST_F(BunnyClient, StreamedBodiesAndCancel) {
  auto client = net::http::Client::create();
  // An upload of unknown length: chunked, no Expect header, intact.
  std::string payload(100000, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  size_t sent = 0;
  net::http::Request put;
  put.method = "PUT";
  put.url = standin_->endpoint() + "/zone/up/stream.bin";
  put.headers = {{"AccessKey", "test-access-key"}};
  put.body = [&](char* buf, size_t cap) {
    size_t n = std::min<size_t>({cap, 4096, payload.size() - sent});
    std::memcpy(buf, payload.data() + sent, n);
    sent += n;
    return n;
  };
  auto r = client->send(put);
  EXPECT_EQ(r.head.status, 201);
  EXPECT_FALSE(r.failure);
  Json last = standin_->requests().back();
  EXPECT_TRUE(last["chunked"].get<bool>());
  EXPECT_FALSE(last["headers"].contains("expect"));
  EXPECT_FALSE(last["headers"].contains("content-length"));
  EXPECT_EQ(standin_->control("GET", "/tree")[1]["size"], payload.size());

  // A download sink that fails stops the exchange with its own error.
  net::http::Request get;
  get.url = put.url;
  get.headers = put.headers;
  std::optional<uint64_t> declared;
  get.on_head = [&](const net::http::Head& h) { declared = h.content_length; };
  get.on_body = [](std::string_view) { throw Error("Write local file failed: disk full"); };
  EXPECT_EQ(error_of([&] { (void)client->send(get); }), "Write local file failed: disk full");
  EXPECT_EQ(declared, payload.size());

  // A cancel while the server says nothing ends the exchange within a moment.
  standin_->fault({{"method", "GET"}, {"stall", true}, {"times", 1}});
  std::atomic<bool> cancel{false};
  get.on_body = [](std::string_view) {};
  get.cancel = &cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  r = client->send(get);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.failure, "Transfer cancelled");
  EXPECT_FALSE(r.head_complete);
}
