// The Bunny Storage commands through `quarn --serve` against the local
// stand-in of the service: a saved profile connected with its key from the
// keyring, browsing, folders created and deleted with their events, hostile
// answers refused, and nothing that hangs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/bunny_storage_standin.h"
#include "support/secret_service.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"
#include "util/random.h"

using namespace quarn;
using namespace quarn::test;

namespace {

using Names = std::vector<std::string>;

// The whole answer of a command that succeeds without a value; tests compare answers with it by
// equality, so an extra field or a non-null value fails the check.
const Json kOk = {{"ok", true}, {"value", nullptr}};
// Builds the whole answer of a failing command, so equality checks the exact error text as well as
// the failure.
Json failed(const std::string& text) { return {{"ok", false}, {"error", text}}; }

// Turns listing rows into names with a trailing "/" on folders, so one vector checks name, kind
// and order at once; a folder "css" and a file "a.css" give {"css/", "a.css"}.
Names names(const Json& rows) {
  Names out;
  for (const auto& r : rows) out.push_back(r["name"].get<std::string>() + (r["isDirectory"].get<bool>() ? "/" : ""));
  return out;
}

// A `quarn --serve` with its own home that trusts the stand-in's CA.
struct Client {
  // Members are built in declaration order, not initializer order: `home` is declared before
  // `serve`, so the temporary home exists when `environment` reads it, and `events` comes from the
  // already started `serve`.
  Client(BunnyStandIn& standin, std::map<std::string, std::string> extra = {})
      : standin(standin), serve(environment(standin, home, std::move(extra))), events(serve.events()) {}

  static std::map<std::string, std::string> environment(BunnyStandIn& standin, const TempDir& home,
                                                        std::map<std::string, std::string> extra) {
    auto env = isolated_env(home);
    env.merge(standin.env());
    env.merge(extra);
    return env;
  }
  Json connect_args(const std::string& key = "test-access-key") const {
    return {{"hostingId", "h"}, {"endpoint", standin.endpoint()}, {"storageZoneName", standin.zone()},
            {"accessKey", key}};
  }
  Json run(const std::string& cmd, const Json& args) { return serve.invoke(cmd, args); }
  Json list(const std::string& path) { return run("bunny_storage_list", {{"hostingId", "h"}, {"path", path}}); }
  // The delete-progress events for `id` after the command answered: waits
  // for `expected` of them (a loaded machine may deliver late), then takes
  // any further one that follows.
  std::vector<Json> delete_events(const std::string& id, size_t expected) {
    // Collects only delete-progress events with this id; other events are read and skipped.
    std::vector<Json> out;
    // Returns whether any event arrived at all, so a non-matching event keeps the loops going
    // while a timed-out wait ends them.
    auto take = [&](std::chrono::milliseconds wait) {
      auto e = events->next(wait);
      if (e && e->name == "delete-progress" && e->payload["deleteId"] == id) out.push_back(e->payload);
      return e.has_value();
    };
    // Waits until `expected` events are in, or 20 seconds pass overall, or one wait of 20 seconds
    // sees nothing; with `expected` 0 this loop does not run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (out.size() < expected && std::chrono::steady_clock::now() < deadline && take(std::chrono::seconds(20))) {
    }
    // Then drains until 300 ms pass quietly, so a surplus event shows up in the count instead of
    // being missed.
    while (take(std::chrono::milliseconds(300))) {
    }
    return out;
  }

  BunnyStandIn& standin;
  TempDir home;
  ServeProcess serve;
  std::unique_ptr<EventStream> events;
};

BunnyStandIn& shared_standin() {
  static BunnyStandIn standin;
  return standin;
}

}  // namespace

TEST(BunnyStorageCommands, SavedProfileBrowseCreateDeleteDisconnect) {
  auto& keyring = SecretServiceSession::shared();
  auto& standin = shared_standin();
  standin.reset();
  standin.put_file("/site/index.html", "<html>", "2024-05-01T10:15:30+02:00");
  standin.put_file("/site/css/a.css", "body{}");
  standin.put_file("/site/img/deep/x.png", "png");
  // The keyring's environment goes in as `extra`, so it can only add keys the isolated home does
  // not set.
  auto env = keyring.env();
  Client c(standin, env);
  const std::string id = new_uuid_v4();
  // The access key is saved as the profile's password; connecting later with an empty key must
  // find it there.
  Json profile = {{"id", id},
                  {"name", "Zone"},
                  {"host", standin.endpoint() + "/"},
                  {"port", 0},
                  {"username", "ignored"},
                  {"password", standin.access_key()},
                  {"protocol", "bunnyStorage"},
                  {"storageZoneName", standin.zone()}};
  ASSERT_EQ(c.serve.value("hosting_save", {{"config", profile}}), nullptr);

  // The interface sends an empty key for a saved profile; the saved one is
  // used only for that profile's own endpoint and zone.
  auto connect = [&](const std::string& endpoint, const std::string& zone) {
    return c.run("bunny_storage_connect",
                 {{"hostingId", id}, {"endpoint", endpoint}, {"storageZoneName", zone}, {"accessKey", ""}});
  };
  const Json not_configured = failed("Bunny Storage access key is not configured.");
  EXPECT_EQ(connect("https://localhost:" + std::to_string(standin.port()), standin.zone()), not_configured);
  EXPECT_EQ(connect(standin.endpoint(), "other-zone"), not_configured);
  // A fresh hosting id has no saved profile, so no key either.
  EXPECT_EQ(c.run("bunny_storage_connect", {{"hostingId", new_uuid_v4()}, {"endpoint", standin.endpoint()},
                                            {"storageZoneName", standin.zone()}, {"accessKey", ""}}),
            not_configured);
  // All three refusals come before any request is made.
  EXPECT_EQ(standin.requests(), Json::array());  // nothing was sent anywhere
  // Slashes around the zone name still match the saved zone, and the connect costs one request.
  EXPECT_EQ(connect(standin.endpoint(), "/" + standin.zone() + "/"), kOk);
  ASSERT_EQ(standin.requests().size(), 1u);
  EXPECT_EQ(standin.requests()[0]["accessKey"], standin.access_key());

  auto list = [&](const std::string& path) {
    return c.run("bunny_storage_list", {{"hostingId", id}, {"path", path}});
  };
  EXPECT_EQ(names(list("/")["value"]), (Names{"site/"}));
  Json site = list("/site")["value"];
  EXPECT_EQ(names(site), (Names{"css/", "img/", "index.html"}));
  EXPECT_EQ(site[2]["size"], 6);
  EXPECT_EQ(site[2]["modified"], "2024-05-01 10:15");
  EXPECT_EQ(site[2]["isSymlink"], false);
  // The raw timestamp from the service sits between colons right after the first 36 characters of
  // the revision, while `modified` shows only the minute as written.
  EXPECT_EQ(site[2]["revision"].get<std::string>().find(":2024-05-01T10:15:30+02:00:"), 36u);
  EXPECT_EQ(names(list("/site/img/deep")["value"]), (Names{"x.png"}));

  auto mkdir = [&](const std::string& path) { return c.run("bunny_storage_mkdir", {{"hostingId", id}, {"path", path}}); };
  EXPECT_EQ(mkdir("/site/new"), kOk);
  // Creating over an existing folder or a file gives the same refusal.
  EXPECT_EQ(mkdir("/site/new"), failed("Folder already exists: /site/new"));
  EXPECT_EQ(mkdir("/site/index.html"), failed("Folder already exists: /site/index.html"));
  // Root, empty, empty segments and dot segments are refused by the path check.
  for (const char* bad : {"/", "", "/a//b", "/a/../b", "/."}) {
    EXPECT_EQ(mkdir(bad), failed(std::string("Invalid remote path: ") + bad));
  }
  EXPECT_EQ(c.run("bunny_storage_rename", {{"hostingId", id}, {"from", "/site/new"}, {"to", "/site/old"}}),
            failed("Bunny Storage API does not support atomic rename. Create a copy/upload plan instead."));

  auto del = [&](const std::string& path, bool is_dir, const Json& delete_id, bool empty_only = false) {
    return c.run("bunny_storage_delete", {{"hostingId", id}, {"path", path}, {"isDir", is_dir},
                                          {"deleteId", delete_id}, {"emptyOnly", empty_only}});
  };
  // The root is refused before any lookup, and so is a conditional directory delete; neither sends
  // a progress event, as checked next.
  EXPECT_EQ(del("/", true, "d0"), failed("Refusing to delete the remote root directory."));
  EXPECT_EQ(del("/site", true, "d0", true),
            failed("Bunny Storage cannot remove a directory conditionally. The source directory was kept."));
  EXPECT_TRUE(c.delete_events("d0", 0).empty());
  // Asking for a folder where a file is, or for a missing target, fails after the lookup and still
  // sends one progress event.
  EXPECT_EQ(del("/site/index.html", true, "d1"), failed("Delete target changed type: /site/index.html"));
  EXPECT_EQ(c.delete_events("d1", 1).size(), 1u);
  EXPECT_EQ(del("/site/gone", false, "d2"), failed("Delete target disappeared: /site/gone"));
  EXPECT_EQ(c.delete_events("d2", 1).size(), 1u);

  // One request removes the folder with everything below it; two events.
  const size_t before = standin.requests().size();
  // Trace: one GET of the parent listing finds the target, then one DELETE of the folder path with
  // its trailing slash removes everything below it.
  EXPECT_EQ(del("/site/img/", true, "d3"), kOk);
  // Both events are identical; `itemName` is the last segment without the slash.
  const Json event = {{"deleteId", "d3"}, {"path", "/site/img/"}, {"itemName", "img"}};
  EXPECT_EQ(c.delete_events("d3", 2), (std::vector<Json>{event, event}));
  Json log = standin.requests();
  ASSERT_EQ(log.size(), before + 2);
  EXPECT_EQ(log[before]["method"], "GET");
  EXPECT_EQ(log[before]["path"], "/zone/site/");
  EXPECT_EQ(log[before + 1]["method"], "DELETE");
  EXPECT_EQ(log[before + 1]["path"], "/zone/site/img/");
  // A null delete id still deletes.
  EXPECT_EQ(del("/site/index.html", false, nullptr), kOk);
  EXPECT_EQ(names(list("/site")["value"]), (Names{"css/", "new/"}));
  // What is left: `img` with `deep/x.png` and `index.html` are gone, `css/a.css` and `new` remain.
  EXPECT_EQ(standin.tree(), (Json{{{"path", "/site"}, {"isDirectory", true}, {"size", 0}},
                                  {{"path", "/site/css"}, {"isDirectory", true}, {"size", 0}},
                                  {{"path", "/site/css/a.css"}, {"isDirectory", false}, {"size", 6}},
                                  {{"path", "/site/new"}, {"isDirectory", true}, {"size", 0}}}));

  // A failed reconnect keeps the open session; disconnect ends it.
  EXPECT_EQ(c.run("bunny_storage_connect", {{"hostingId", id}, {"endpoint", standin.endpoint()},
                                            {"storageZoneName", standin.zone()}, {"accessKey", "wrong"}}),
            failed("Bunny list failed: HTTP 401 Unauthorized"));
  // The wrong key failed, yet the earlier session still answers.
  EXPECT_TRUE(list("/site")["ok"]);
  EXPECT_EQ(c.run("bunny_storage_disconnect", {{"hostingId", id}}), kOk);
  EXPECT_EQ(list("/site"), failed("Not connected"));
  EXPECT_EQ(mkdir("/x"), failed("Not connected"));
  // A second disconnect still succeeds.
  EXPECT_EQ(c.run("bunny_storage_disconnect", {{"hostingId", id}}), kOk);
}

TEST(BunnyStorageCommands, HostileListingsAreRefusedWhole) {
  auto& standin = shared_standin();
  standin.reset();
  standin.put_file("/evil/victim.txt", "keep");
  Client c(standin);
  ASSERT_EQ(c.run("bunny_storage_connect", c.connect_args()), kOk);
  // Builds an entry in the service's own listing shape.
  auto entry = [](const std::string& name, bool dir) {
    return Json{{"ObjectName", name}, {"Length", 1}, {"IsDirectory", dir}};
  };
  // Each hostile listing names the error the whole listing must fail with; `///` leaves an empty
  // name, and a file and a folder of one name are a duplicate.
  struct Case {
    Json listing;
    std::string error;
  } cases[] = {
      {Json::array({entry("ok.txt", false), entry("../", true)}), "Invalid remote entry name: .."},
      {Json::array({entry("a/b", false)}), "Invalid remote entry name: a/b"},
      {Json::array({entry("///", true)}), "Invalid remote entry name: "},
      {Json::array({entry("line\nbreak", false)}), "Invalid remote entry name: line\nbreak"},
      {Json::array({entry("victim.txt", false), entry("victim.txt/", true)}),
       "Duplicate Bunny Storage entry: victim.txt"},
  };
  for (const auto& k : cases) {
    // Two uses: one for the listing, one for the lookup the delete makes.
    standin.fault({{"method", "GET"}, {"path", "/zone/evil/"}, {"body", to_json_text(k.listing)}, {"times", 2}});
    EXPECT_EQ(c.list("/evil"), failed(k.error));
    // A delete looks its target up in the same listing and stops there.
    EXPECT_EQ(c.run("bunny_storage_delete",
                    {{"hostingId", "h"}, {"path", "/evil/victim.txt"}, {"isDir", false}, {"deleteId", nullptr}}),
              failed(k.error));
  }
  // No case reached a DELETE, so the tree still holds `/evil` and its file.
  for (const auto& r : standin.requests()) EXPECT_NE(r["method"], "DELETE");
  EXPECT_EQ(standin.tree().size(), 2u);
}

TEST(BunnyStorageCommands, RedirectsAndPlainHttpAreRefused) {
  auto& standin = shared_standin();
  standin.reset();
  Client c(standin);
  const std::string port = std::to_string(standin.port());
  auto test = [&](const std::string& endpoint, const std::string& key = "test-access-key") {
    return c.run("bunny_storage_test_connection",
                 {{"endpoint", endpoint}, {"storageZoneName", standin.zone()}, {"accessKey", key}});
  };
  const Json rule =
      failed("Bunny Storage requires an HTTPS endpoint without embedded credentials, query or fragment");
  // Plain HTTP, embedded credentials and a query are refused before any request, as the next check
  // shows.
  EXPECT_EQ(test("http://127.0.0.1:" + port), rule);
  EXPECT_EQ(test("https://user:pw@127.0.0.1:" + port), rule);
  EXPECT_EQ(test("https://127.0.0.1:" + port + "/?"), rule);
  EXPECT_EQ(standin.requests(), Json::array());
  EXPECT_EQ(test(standin.endpoint()), kOk);
  // An empty key is sent as an empty header, and refused by the service.
  EXPECT_EQ(test(standin.endpoint(), ""), failed("Bunny list failed: HTTP 401 Unauthorized"));
  // The empty key was sent as an empty header.
  EXPECT_EQ(standin.requests().back()["accessKey"], "");

  standin.fault({{"method", "GET"}, {"path", "/zone/"}, {"status", 302},
                 {"headers", {{"Location", "http://127.0.0.1:" + port + "/zone/moved/"}}}});
  EXPECT_EQ(test(standin.endpoint()), failed("Bunny list failed: HTTP 302 Found"));
  // The redirect also makes connect fail, so no session is left open.
  EXPECT_EQ(c.run("bunny_storage_connect", c.connect_args()), failed("Bunny list failed: HTTP 302 Found"));
  EXPECT_EQ(c.list("/"), failed("Not connected"));
  // The redirect target was never requested.
  for (const auto& r : standin.requests()) EXPECT_EQ(r["path"].get<std::string>().find("moved"), std::string::npos);

  // The key never shows in an error text, even where the client's own
  // description would carry it.
  Json refused = test("https://127.0.0.1:1", "127.0.0.1");
  // The key equals the host the error would describe, so any mention of that host in the text
  // counts as a leaked key.
  ASSERT_FALSE(refused["ok"]);
  EXPECT_EQ(refused["error"].get<std::string>().rfind("Bunny list failed: ", 0), 0u);
  EXPECT_EQ(refused["error"].get<std::string>().find("127.0.0.1"), std::string::npos) << refused;
}

TEST(BunnyStorageCommands, StalledRequestsEndAndTheNextCommandIsAnswered) {
  auto& standin = shared_standin();
  standin.reset();
  standin.put_folder("/ok");
  // Short time-outs keep the stalled cases below quick.
  Client c(standin, {{"QUARN_IO_TIMEOUT_MS", "1500"}, {"QUARN_CONNECT_TIMEOUT_MS", "3000"}});
  ASSERT_EQ(c.run("bunny_storage_connect", c.connect_args()), kOk);

  // The faults are used in turn: the first listing gets no answer at all, the second gets a head
  // and then a body that never comes, hence a parse failure.
  standin.fault({{"method", "GET"}, {"path", "/zone/slow/"}, {"stall", true}, {"times", 1}});
  standin.fault({{"method", "GET"}, {"path", "/zone/slow/"}, {"stallBody", true}, {"times", 1}});
  const auto start = std::chrono::steady_clock::now();
  Json first = c.list("/slow");
  Json second = c.list("/slow");
  ASSERT_FALSE(first["ok"]);
  ASSERT_FALSE(second["ok"]);
  // No answer at all, then an answer whose body never comes.
  EXPECT_EQ(first["error"].get<std::string>().rfind("Bunny list failed: ", 0), 0u) << first;
  EXPECT_EQ(second["error"].get<std::string>().rfind("Bunny list parse failed: ", 0), 0u) << second;
  // After both time-outs the session still answers.
  EXPECT_EQ(names(c.list("/")["value"]), (Names{"ok/"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

  // A server that takes the connection and never answers the TLS handshake.
  int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 in the zeroed address lets the kernel pick a free port; `getsockname` reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // With `listen` the kernel completes connections, but nothing is ever read or written, so the
  // TLS handshake gets no reply.
  ASSERT_EQ(::listen(silent, 8), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  Json handshake = c.run("bunny_storage_test_connection",
                         {{"endpoint", "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port))},
                          {"storageZoneName", "zone"}, {"accessKey", "k"}});
  ::close(silent);
  ASSERT_FALSE(handshake["ok"]);
  EXPECT_EQ(handshake["error"].get<std::string>().rfind("Bunny list failed: ", 0), 0u) << handshake;

  // The limit is on silence, not on the whole request: a body that keeps
  // moving for longer than the time-out arrives whole.
  standin.fault({{"method", "GET"}, {"path", "/zone/"}, {"slow", {{"chunk", 60}, {"delay", 0.4}}}, {"times", 1}});
  EXPECT_EQ(names(c.list("/")["value"]), (Names{"ok/"}));
}

TEST(BunnyStorageCommands, CommandsOfOneHostingRunSideBySide) {
  auto& standin = shared_standin();
  standin.reset();
  standin.put_folder("/ok");
  Client c(standin);
  ASSERT_EQ(c.run("bunny_storage_connect", c.connect_args()), kOk);
  standin.fault({{"method", "GET"}, {"path", "/zone/slow/"}, {"stall", true}, {"times", 1}});
  // Runs a listing that blocks on the stall, on its own thread.
  auto pending = std::async(std::launch::async, [&] { return c.list("/slow"); });
  auto stalled_request_arrived = [&] {
    for (const auto& r : standin.requests()) {
      if (r["path"] == "/zone/slow/") return true;
    }
    return false;
  };
  for (int i = 0; i < 200 && !stalled_request_arrived(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(stalled_request_arrived());
  // The session is not held while a request of it waits.
  EXPECT_EQ(names(c.list("/")["value"]), (Names{"ok/"}));
  EXPECT_EQ(c.run("bunny_storage_mkdir", {{"hostingId", "h"}, {"path", "/made"}}), kOk);
  // The stalled listing is still waiting after the other commands were answered.
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Released, the stalled listing ends (libcurl may retry it once on a
  // fresh connection, which then answers).
  standin.control("POST", "/release");
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Only the presence of "ok" is checked, since a retried listing may succeed.
  EXPECT_TRUE(pending.get().contains("ok"));
}
