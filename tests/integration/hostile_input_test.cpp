// Hostile input through the real loopback host: what a local program holding
// the token, or a damaged file, can send. Nothing may kill the host, act on
// another file than the one named, or pass damaged data as good.
#include <gtest/gtest.h>

#include <string>

#include "support/serve_process.h"
#include "support/temp_dir.h"

using namespace quarn;
using namespace quarn::test;

namespace {

HttpReply post_invoke(ServeProcess& serve, const std::string& body) {
  return serve.request("POST", "/ipc/invoke", {{"x-quarn-ipc-token", serve.token()}}, body);
}

// The host still answers an ordinary command.
void expect_alive(ServeProcess& serve, const std::string& what) {
  EXPECT_EQ(post_invoke(serve, R"({"cmd":"cancel_transfer","args":{"transferId":"x"}})").body,
            R"({"ok":true,"value":false})")
      << what;
}

// Where deep nesting can sit in a request. The body is `before`, the nesting,
// `after`; the nesting is a chain of arrays around 1.
struct NestingPosition {
  const char* what;
  std::string before, after;
  // The answer when the whole body nests just within the limit.
  int status;
  std::string answer;
};

std::vector<NestingPosition> nesting_positions() {
  const std::string not_request = R"({"ok":false,"error":"invalid request: expected {\"cmd\": NAME, \"args\": OBJECT}"})";
  return {
      {"the whole body", "", "", 400, not_request},
      {"the command name", R"({"cmd":)", "}", 400, not_request},
      {"the arguments", R"({"cmd":"cancel_transfer","args":)", "}", 200,
       R"({"ok":false,"error":"invalid args `transferId` for command `cancel_transfer`: command cancel_transfer missing required key transferId"})"},
      {"an argument", R"({"cmd":"cancel_transfer","args":{"transferId":)", "}}", 200,
       R"({"ok":false,"error":"invalid args `transferId` for command `cancel_transfer`: invalid type: sequence, expected a string"})"},
      {"a key the command ignores", R"({"cmd":"cancel_transfer","args":{"transferId":"x","extra":)", "}}", 200,
       R"({"ok":true,"value":false})"},
      {"a record's field", R"({"cmd":"fs_copy","args":{"from":"/nonexistent-a","to":"/nonexistent-b","options":{"mode":)",
       "}}}", 200,
       R"({"ok":false,"error":"invalid args `options` for command `fs_copy`: invalid type: sequence, expected a string"})"},
  };
}

// `levels` arrays inside one another around 1.
std::string arrays(size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

size_t containers_in(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '[' || c == '{';
  return n;
}

// The body of `p` nesting `total` levels deep in all.
std::string nested_body(const NestingPosition& p, size_t total) {
  return p.before + arrays(total - containers_in(p.before)) + p.after;
}

}  // namespace

TEST(HostileNesting, RequestsNestedUpToTheLimitAreAnsweredAsUsual) {
  TempDir home;
  ServeProcess serve(isolated_env(home));
  for (const auto& p : nesting_positions()) {
    for (size_t total : {size_t{2} + containers_in(p.before), size_t{127}}) {
      HttpReply r = post_invoke(serve, nested_body(p, total));
      EXPECT_EQ(r.status, p.status) << p.what << " at " << total;
      EXPECT_EQ(r.body, p.answer) << p.what << " at " << total;
    }
    // One level more is refused where the parser meets it: the 128th bracket.
    std::string body = nested_body(p, 128);
    HttpReply r = post_invoke(serve, body);
    EXPECT_EQ(r.status, 400) << p.what;
    EXPECT_EQ(r.body, R"({"ok":false,"error":"invalid request: recursion limit exceeded at line 1 column )" +
                          std::to_string(p.before.size() + 128 - containers_in(p.before)) + "\"}")
        << p.what;
  }
  expect_alive(serve, "after the nesting cases");
}

// Far deeper than the limit, each in a host of its own: the case that used to
// exhaust the stack would take its neighbours with it.
TEST(HostileNesting, FarDeeperRequestsAreRefusedAndTheHostLives) {
  for (const auto& p : nesting_positions()) {
    TempDir home;
    ServeProcess serve(isolated_env(home));
    HttpReply r = post_invoke(serve, nested_body(p, 100000));
    EXPECT_EQ(r.status, 400) << p.what;
    EXPECT_NE(r.body.find("recursion limit exceeded at line 1 column"), std::string::npos) << p.what << ": " << r.body;
    expect_alive(serve, p.what);
  }
  // A context menu with its submenus nested past the menu limit (but well
  // within the JSON one) is refused by the menu reader, and nothing is shown.
  TempDir home;
  ServeProcess serve(isolated_env(home));
  Json items = Json::array({Json{{"kind", "separator"}}});
  for (int i = 0; i < 40; ++i) items = Json::array({Json{{"kind", "submenu"}, {"label", "S"}, {"items", items}}});
  EXPECT_EQ(serve.error("ui_show_context_menu", Json{{"payload", Json{{"id", "m"}, {"items", items}, {"x", 0}, {"y", 0}}}}),
            "invalid args `payload` for command `ui_show_context_menu`: menu nested deeper than 16 levels");
  expect_alive(serve, "after the deep menu");
}
