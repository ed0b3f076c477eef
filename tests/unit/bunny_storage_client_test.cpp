// The Bunny Storage client's offline rules: endpoint checks, request URLs,
// the strict listing parse, listed times and the path helpers.
#include <gtest/gtest.h>

#include "commands/bunny_storage/session_commands.h"
#include "models/file_item.h"
#include "net/http/client.h"
#include "services/bunny_storage_client.h"
#include "support/capture.h"

using namespace quarn;
using namespace quarn::services;
using quarn::test::error_of;

namespace {

// The exact text for a refused scheme, credentials, query or fragment; other refusals carry the
// prefix "Invalid Bunny Storage endpoint: " and the URL parser's own message.
constexpr const char* kRule =
    "Bunny Storage requires an HTTPS endpoint without embedded credentials, query or fragment";

}  // namespace

// A blank endpoint falls back to the default host, a missing scheme becomes https, surrounding
// whitespace (a non-ASCII space too) and trailing slashes are dropped, and all of it happens
// inside create, before any request is made.
TEST(BunnyStorageClient, EndpointIsNormalisedOrRefusedBeforeAnyRequest) {
  struct Case {
    const char* given;
    const char* kept;
  } kept[] = {
      {"", "https://storage.bunnycdn.com"},
      {"  \t ", "https://storage.bunnycdn.com"},
      {"///", "https://storage.bunnycdn.com"},
      {" \xE3\x80\x80storage.example.com// ", "https://storage.example.com"},
      {"https://127.0.0.1:8443/prefix/", "https://127.0.0.1:8443/prefix"},
  };
  for (const auto& c : kept) {
    EXPECT_EQ(BunnyStorageSession::create(c.given, "zone", "key").endpoint(), c.kept) << c.given;
  }
  // Plain http, any user info (even an empty user beside a password), an empty "?" or "#", and a
  // missing host are all refused.
  for (const char* refused : {"http://127.0.0.1", "https://user@127.0.0.1", "https://user:pw@127.0.0.1",
                              "https://:pw@127.0.0.1", "https://127.0.0.1/?", "https://127.0.0.1?a=1",
                              "https://127.0.0.1/#", "https://127.0.0.1/p#frag", "https://:443/x"}) {
    std::string err = error_of([&] { (void)BunnyStorageSession::create(refused, "zone", "key"); });
    // Either message passes here, since the case list does not fix which check fires first for
    // each input; the next two lines pin the exact text for two of them.
    EXPECT_TRUE(err == kRule || err.rfind("Invalid Bunny Storage endpoint: ", 0) == 0) << refused << " -> " << err;
  }
  EXPECT_EQ(error_of([] { (void)BunnyStorageSession::create("http://127.0.0.1", "zone", "key"); }), kRule);
  // An out-of-range port is reported with the parser's message after the endpoint prefix.
  EXPECT_EQ(error_of([] { (void)BunnyStorageSession::create("https://127.0.0.1:99999", "zone", "key"); }),
            "Invalid Bunny Storage endpoint: Port number was not a decimal number between 0 and 65535");
  // A line break in the key would end the AccessKey header early.
  EXPECT_EQ(error_of([] { (void)BunnyStorageSession::create("https://h", "zone", "key\r\nX-Evil: 1"); }),
            "Bunny Storage access key must not contain line breaks or other control characters");
}

// url_for joins endpoint path, zone and remote path: slashes around the zone are trimmed, runs of
// slashes collapse, "." and ".." segments are dropped rather than resolved ("/a/./../b" gives
// "/a/b"), and a folder gets one trailing slash.
TEST(BunnyStorageClient, UrlsEncodeEveryPieceAndKeepTheEndpointPath) {
  auto plain = BunnyStorageSession::create("https://storage.example.com", "/zone/", "k");
  auto prefixed = BunnyStorageSession::create("https://127.0.0.1:8443/p/", "zone", "k");
  struct Case {
    const BunnyStorageSession* session;
    const char* path;
    bool folder;
    const char* url;
  } cases[] = {
      {&plain, "/docs/a b.txt", false, "https://storage.example.com/zone/docs/a%20b.txt"},
      {&plain, "/docs", true, "https://storage.example.com/zone/docs/"},
      {&plain, "/", true, "https://storage.example.com/zone/"},
      {&plain, "", false, "https://storage.example.com/zone"},
      {&plain, "//a///b//", false, "https://storage.example.com/zone/a/b"},
      {&plain, "/a/./../b", false, "https://storage.example.com/zone/a/b"},
      {&plain, "/100%/\xC3\xA9t\xC3\xA9", false, "https://storage.example.com/zone/100%25/%C3%A9t%C3%A9"},
      {&plain, "/q?x#y\"<>\\`{}\x01\x7F", false,
       "https://storage.example.com/zone/q%3Fx%23y%22%3C%3E%5C%60%7B%7D%01%7F"},
      {&plain, "/keep!$&'()*+,;=:@[]|^~-._", false,
       "https://storage.example.com/zone/keep!$&'()*+,;=:@[]|^~-._"},
      {&prefixed, "/a", true, "https://127.0.0.1:8443/p/zone/a/"},
  };
  // Encoding is per segment: "%" becomes "%25", UTF-8 bytes and control bytes become upper-case
  // hex escapes, "?#\"<>\\`{}" are escaped, while sub-delimiters and ":@[]|^~" pass through.
  for (const auto& c : cases) EXPECT_EQ(c.session->url_for(c.path, c.folder), c.url) << c.path;
  // A bare host gains https, and a slash inside the zone name is escaped as %2F, so the zone stays
  // one segment.
  EXPECT_EQ(BunnyStorageSession::create("h", "a/b", "k").url_for("/x", false), "https://h/a%2Fb/x");
}

// A trailing slash leaves the name, a missing or null Length is 0, and unknown fields are ignored.
// The revision is Guid:LastChanged:Checksum, with empty parts where absent, and it is left out
// when LastChanged is missing or null, as for c.txt and e.txt. A checksum is reported only as 64
// hex digits, lower-cased; "ABC" survives only inside the revision, and e.txt's 63 digits plus "Z"
// give none.
TEST(BunnyStorageClient, ListingBecomesFileItemsWithRevisionsAndChecksums) {
  // A SHA-256 checksum is carried in lower case; anything else is none.
  const std::string digest = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
  const std::string body = R"([
    {"Guid":"g1","StorageZoneName":"zone","Path":"/zone/","ObjectName":"site/","Length":0,
     "LastChanged":"2024-05-01T10:15:30.123","ServerId":7,"IsDirectory":true,"Checksum":null,"Extra":[1,2]},
    {"ObjectName":"a.txt","Length":12,"LastChanged":"2024-05-01T10:15:30+02:00","Guid":"g2",
     "Checksum":"ABC","IsDirectory":false},
    {"ObjectName":"b.txt","LastChanged":"2024-05-01T23:59:59.5Z","IsDirectory":false},
    {"ObjectName":"c.txt","Length":null,"LastChanged":null,"IsDirectory":false},
    {"ObjectName":"d.txt","Length":4,"LastChanged":"2024-05-01T10:15:30Z","Checksum":")" + digest + R"(","IsDirectory":false},
    {"ObjectName":"e.txt","Length":4,"Checksum":")" + digest.substr(1) + R"(Z","IsDirectory":false}
  ])";
  // A time with a Z or numeric offset shows as date and minute, one without an offset is kept
  // verbatim, and a missing one shows the unknown-time mark.
  EXPECT_EQ(models::render_json(parse_bunny_listing(body)),
            "[{\"name\":\"site\",\"size\":0,\"modified\":\"2024-05-01T10:15:30.123\",\"isDirectory\":true,"
            "\"isSymlink\":false,\"revision\":\"g1:2024-05-01T10:15:30.123:\"},"
            "{\"name\":\"a.txt\",\"size\":12,\"modified\":\"2024-05-01 10:15\",\"isDirectory\":false,"
            "\"isSymlink\":false,\"revision\":\"g2:2024-05-01T10:15:30+02:00:ABC\"},"
            "{\"name\":\"b.txt\",\"size\":0,\"modified\":\"2024-05-01 23:59\",\"isDirectory\":false,"
            "\"isSymlink\":false,\"revision\":\":2024-05-01T23:59:59.5Z:\"},"
            "{\"name\":\"c.txt\",\"size\":0,\"modified\":\"\xE2\x80\x94\",\"isDirectory\":false,"
            "\"isSymlink\":false},"
            "{\"name\":\"d.txt\",\"size\":4,\"modified\":\"2024-05-01 10:15\",\"isDirectory\":false,"
            "\"isSymlink\":false,\"revision\":\":2024-05-01T10:15:30Z:" + digest + "\","
            "\"checksum\":\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\"},"
            "{\"name\":\"e.txt\",\"size\":4,\"modified\":\"\xE2\x80\x94\",\"isDirectory\":false,"
            "\"isSymlink\":false}]");
}

// Any single bad entry fails the whole listing, never a partial result. The structural errors use
// the deserialiser's wording.
TEST(BunnyStorageClient, AnyBadEntryFailsTheWholeListing) {
  // The smallest entry that parses: only the two required fields.
  auto entry = [](const std::string& name) { return R"({"ObjectName":")" + name + R"(","IsDirectory":false})"; };
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"{}", "Bunny list parse failed: invalid type: map, expected a sequence"},
      {"[1]", "Bunny list parse failed: invalid type: integer `1`, expected struct BunnyEntry"},
      {R"([{"IsDirectory":false}])", "Bunny list parse failed: missing field `ObjectName`"},
      {R"([{"ObjectName":"a"}])", "Bunny list parse failed: missing field `IsDirectory`"},
      {R"([{"ObjectName":"a","ObjectName":"b","IsDirectory":false}])",
       "Bunny list parse failed: duplicate field `ObjectName`"},
      {R"([{"ObjectName":"a","Length":-1,"IsDirectory":false}])",
       "Bunny list parse failed: invalid value: integer `-1`, expected u64"},
      {R"([{"ObjectName":"a","IsDirectory":"yes"}])",
       "Bunny list parse failed: invalid type: string \"yes\", expected a boolean"},
      // Names are checked only once every entry has been read.
      {"[" + entry("..") + ",{}]", "Bunny list parse failed: missing field `ObjectName`"},
      {"[" + entry("ok") + "," + entry("/") + "]", "Invalid remote entry name: "},
      {"[" + entry("../") + "]", "Invalid remote entry name: .."},
      {"[" + entry("a/b") + "]", "Invalid remote entry name: a/b"},
      {"[" + entry("a\\\\b") + "]", "Invalid remote entry name: a\\b"},
      {"[" + entry("bell\\u0007") + "]", "Invalid remote entry name: bell\x07"},
      {"[" + entry("twin") + "," + entry("twin/") + "]", "Duplicate Bunny Storage entry: twin"},
  };
  // Name checks run only after every entry has been read, so ".." before "{}" reports the missing
  // field. Trailing slashes are stripped before checking, so "/" becomes an empty name, "../"
  // becomes "..", and "twin" and "twin/" collide.
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { (void)parse_bunny_listing(c.body); }), c.error) << c.body;
  // Only the prefix is checked, since the parser's own detail for truncated JSON follows it.
  EXPECT_EQ(error_of([] { (void)parse_bunny_listing("[{"); }).rfind("Bunny list parse failed: ", 0), 0u);
}

// The wall clock is shown as written, with no conversion to local time. The separator may be T, t
// or a space, the zone Z or z, and a fraction may have any number of digits, but not none. An
// impossible date, a one-digit offset hour or free text is returned unchanged.
TEST(BunnyStorageClient, ListedTimesShowTheirOwnWallClock) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"2024-05-01T10:15:30+02:00", "2024-05-01 10:15"},
      {"2024-05-01T10:15:30Z", "2024-05-01 10:15"},
      {"2024-05-01t10:15:30.999999999-11:30", "2024-05-01 10:15"},
      {"2024-02-29 00:00:00z", "2024-02-29 00:00"},
      {"2024-05-01T10:15:30", "2024-05-01T10:15:30"},        // no offset: as the service wrote it
      {"2023-02-29T10:15:30Z", "2023-02-29T10:15:30Z"},      // no such day
      {"2024-05-01T10:15:30.Z", "2024-05-01T10:15:30.Z"},    // empty fraction
      {"2024-05-01T10:15:30+2:00", "2024-05-01T10:15:30+2:00"},
      {"yesterday", "yesterday"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_bunny_time(std::string(c.text)), c.shown) << c.text;
  EXPECT_EQ(format_bunny_time(std::nullopt), models::kUnknownTime);
}

// The parent drops trailing slashes and then the last segment, and a relative path counts as
// rooted ("a" has parent "/"). The label is the base name, but the root shows as "/" and "/a/.."
// as the whole path, while "/a/b/." labels as "b".
TEST(BunnyStorageClient, PathHelpers) {
  struct Case {
    const char *path, *parent, *base, *label;
  } cases[] = {
      {"/a/b/", "/a", "b", "b"}, {"/a", "/", "a", "a"},   {"a", "/", "a", "a"},       {"", "/", "", ""},
      {"/", "/", "", "/"},       {"/a/..", "/a", "..", "/a/.."}, {"/a/b/.", "/a/b", ".", "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parent_remote_path(c.path), c.parent) << c.path;
    EXPECT_EQ(services::basename(c.path), c.base) << c.path;
    EXPECT_EQ(commands::bunny_storage::path_label(c.path), c.label) << c.path;
  }
  // The code is followed by its reason phrase, and a code with no known phrase gets a placeholder
  // instead.
  EXPECT_EQ(net::http::status_text(404), "404 Not Found");
  EXPECT_EQ(net::http::status_text(302), "302 Found");
  EXPECT_EQ(net::http::status_text(599), "599 <unknown status code>");
}
