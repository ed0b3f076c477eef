// Hosting profile records: the argument reader, the compact writer, and the
// profiles file's reader and pretty writer.
#include <gtest/gtest.h>

#include "models/hosting.h"
#include "util/error.h"
#include "util/json.h"

using namespace quarn;
using namespace quarn::models;

namespace {

std::string config_error(const std::string& text) {
  try {
    read_hosting_config(parse_json_strict(text));
  } catch (const Error& e) {
    return e.text();
  }
  return "(no error)";
}

std::string file_error(const std::string& text) {
  try {
    parse_stored_hostings(text);
  } catch (const Error& e) {
    return e.text();
  }
  return "(no error)";
}

HostingConfig sample() {
  HostingConfig c;
  c.id = "6f1c";
  c.name = "Prod \"main\" ž";
  c.host = "ftp.example.test";
  c.port = 21;
  c.username = "deploy";
  c.password = "s3cret";
  c.protocol = Protocol::Ftps;
  c.use_tls = true;
  return c;
}

}  // namespace

TEST(HostingConfigReader, ReadsObjectsAndArraysWithDefaults) {
  const std::string base = R"("id":"a","name":"n","host":"h","port":0,"username":"u","password":"","protocol":"sftp")";
  HostingConfig plain = read_hosting_config(parse_json_strict("{" + base + "}"));
  EXPECT_EQ(plain.port, 0);
  EXPECT_FALSE(plain.use_tls);
  EXPECT_EQ(plain.protocol, Protocol::Sftp);
  EXPECT_FALSE(plain.ssh_key_path);

  // null and absent optionals read the same; unknown keys are ignored.
  HostingConfig with_null =
      read_hosting_config(parse_json_strict("{" + base + R"(,"sshKeyPath":null,"extra":[1,{"x":2}],"Id":"B"})"));
  EXPECT_EQ(with_null, plain);

  HostingConfig from_array = read_hosting_config(
      parse_json_strict(R"(["a","n","h",0,"u","","sftp",true,"/k",null,"https://p.test"])"));
  EXPECT_TRUE(from_array.use_tls);
  EXPECT_EQ(from_array.ssh_key_path, "/k");
  EXPECT_FALSE(from_array.storage_zone_name);
  EXPECT_EQ(from_array.pull_zone_url, "https://p.test");
  EXPECT_EQ(read_hosting_config(parse_json_strict(R"(["a","n","h",0,"u","","sftp"])")), plain);

  HostingConfig bunny = read_hosting_config(parse_json_strict(
      R"({"id":"","name":"","host":"storage.test","port":65535,"username":"zone","password":"key","protocol":"bunnyStorage","storageZoneName":"zone"})"));
  EXPECT_EQ(bunny.protocol, Protocol::BunnyStorage);
  EXPECT_EQ(bunny.port, 65535);
  EXPECT_EQ(bunny.storage_zone_name, "zone");
}

TEST(HostingConfigReader, RefusesWithReaderMessages) {
  const std::string head = R"("id":"a","name":"n","host":"h",)";
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"id":"a"})", "missing field `name`"},
      {"{" + head + R"("port":1,"username":"u","protocol":"ftp"})", "missing field `password`"},
      {"{" + head + R"("port":1,"username":"u","password":"p"})", "missing field `protocol`"},
      {R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {"{" + head + R"("port":1,"username":"u","password":"p","protocol":"FTP"})",
       "unknown variant `FTP`, expected one of `ftp`, `ftps`, `sftp`, `bunnyStorage`"},
      {"{" + head + R"("port":1,"username":"u","password":"p","protocol":"ftp","useTls":null})",
       "invalid type: null, expected a boolean"},
      {"{" + head + R"("port":"21","username":"u","password":"p","protocol":"ftp"})",
       "invalid type: string \"21\", expected u16"},
      {"{" + head + R"("port":-1,"username":"u","password":"p","protocol":"ftp"})",
       "invalid value: integer `-1`, expected u16"},
      {"{" + head + R"("port":65536,"username":"u","password":"p","protocol":"ftp"})",
       "invalid value: integer `65536`, expected u16"},
      {"{" + head + R"("port":1,"username":"u","password":"p","protocol":"ftp","sshKeyPath":5})",
       "invalid type: integer `5`, expected a string"},
      {R"(["a","n","h",1,"u","p"])", "invalid length 6, expected struct HostingConfig with 11 elements"},
      {R"(["a","n","h",1,"u","p","ftp",false,null,null,null,null])",
       "invalid length 12, expected fewer elements in array"},
      {R"("a")", "invalid type: string \"a\", expected struct HostingConfig"},
  };
  for (const auto& c : cases) EXPECT_EQ(config_error(c.text), c.error) << c.text;
}

TEST(HostingConfigWriter, CompactFormHasAllElevenKeysWithNulls) {
  HostingConfig c = sample();
  EXPECT_EQ(to_json_text(to_json(c)),
            R"({"id":"6f1c","name":"Prod \"main\" ž","host":"ftp.example.test","port":21,"username":"deploy","password":"s3cret","protocol":"ftps","useTls":true,"sshKeyPath":null,"storageZoneName":null,"pullZoneUrl":null})");
  // A profile from the file carries the empty password.
  HostingConfig loaded = from_stored(to_stored(c));
  EXPECT_EQ(loaded.password, "");
  EXPECT_EQ(to_json(loaded)["password"], "");
  loaded.password = c.password;
  EXPECT_EQ(loaded, c);
}

TEST(StoredHostingsFile, PrettyTextIsExact) {
  EXPECT_EQ(write_stored_hostings({}), "[]");
  HostingConfig b;
  b.id = "b";
  b.name = "tab\there\x01";
  b.host = "storage.bunnycdn.test";
  b.port = 443;
  b.username = "zone";
  b.protocol = Protocol::BunnyStorage;
  b.storage_zone_name = "zone";
  b.pull_zone_url = "https://cdn.test/x";
  std::vector<StoredHostingConfig> list{to_stored(sample()), to_stored(b)};
  const std::string text = write_stored_hostings(list);
  EXPECT_EQ(text,
            "[\n"
            "  {\n"
            "    \"id\": \"6f1c\",\n"
            "    \"name\": \"Prod \\\"main\\\" ž\",\n"
            "    \"host\": \"ftp.example.test\",\n"
            "    \"port\": 21,\n"
            "    \"username\": \"deploy\",\n"
            "    \"protocol\": \"ftps\",\n"
            "    \"useTls\": true,\n"
            "    \"sshKeyPath\": null,\n"
            "    \"storageZoneName\": null,\n"
            "    \"pullZoneUrl\": null\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"b\",\n"
            "    \"name\": \"tab\\there\\u0001\",\n"
            "    \"host\": \"storage.bunnycdn.test\",\n"
            "    \"port\": 443,\n"
            "    \"username\": \"zone\",\n"
            "    \"protocol\": \"bunnyStorage\",\n"
            "    \"useTls\": false,\n"
            "    \"sshKeyPath\": null,\n"
            "    \"storageZoneName\": \"zone\",\n"
            "    \"pullZoneUrl\": \"https://cdn.test/x\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(parse_stored_hostings(text), list);
}

TEST(StoredHostingsFile, ReadsOlderFilesAndArrayForm) {
  // A password key of an older file is skipped; white space around is fine.
  auto list = parse_stored_hostings(
      " \n[{\"password\":\"old\",\"id\":\"a\",\"name\":\"n\",\"host\":\"h\",\"port\":22,\"username\":\"u\","
      "\"protocol\":\"sftp\",\"sshKeyPath\":\"/k\",\"more\":{\"deep\":[true,null,-1.5e3,\"\\ud83d\\ude00\"]}},"
      "[\"b\",\"n\",\"h\",21,\"u\",\"ftp\"]]\n\t");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ssh_key_path, "/k");
  EXPECT_EQ(list[0].protocol, Protocol::Sftp);
  EXPECT_FALSE(list[0].use_tls);
  EXPECT_EQ(list[1].id, "b");
  EXPECT_EQ(write_stored_hostings(list).find("password"), std::string::npos);
}

TEST(StoredHostingsFile, FailuresNameTheLineAndColumn) {
  const std::string ok = R"("id":"a","name":"n","host":"h","port":1,"username":"u","protocol":"ftp")";
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"[1]", "invalid type: integer `1`, expected struct StoredHostingConfig at line 1 column 2"},
      {R"([{"id":"a"}])", "missing field `name` at line 1 column 11"},
      {R"([{"id":"a","id":"b"}])", "duplicate field `id` at line 1 column 15"},
      {"[\n  {\n    \"id\": 5", "invalid type: integer `5`, expected a string at line 3 column 11"},
      {R"([{"id":"a","name":"n","host":"h","port":"x"}])",
       "invalid type: string \"x\", expected u16 at line 1 column 43"},
      {R"([{"id":"a","name":"n","host":"h","port":[1]}])", "invalid type: sequence, expected u16 at line 1 column 40"},
      {R"([{"id":"a","name":"n","host":"h","port":70000}])",
       "invalid value: integer `70000`, expected u16 at line 1 column 45"},
      {"[{" + ok + R"(,"protocol":"Ftp"}])",
       "duplicate field `protocol` at line 1 column 84"},
      {R"([{"id":"a","name":"n","host":"h","port":1,"username":"u","protocol":"Ftp"}])",
       "unknown variant `Ftp`, expected one of `ftp`, `ftps`, `sftp`, `bunnyStorage` at line 1 column 73"},
      {"[{" + ok + R"(,"useTls":null}])", "invalid type: null, expected a boolean at line 1 column 87"},
      {R"([["a","n","h",1,"u"]])", "invalid length 5, expected struct StoredHostingConfig with 10 elements at line 1 column 20"},
      {R"([["a","n","h",1,"u","ftp",false,null,null,null,null]])",
       "invalid length 11, expected fewer elements in array at line 1 column 52"},
      {"[{" + ok + "}] x", "trailing characters at line 1 column 77"},
      {"[{" + ok + "},]", "trailing comma at line 1 column 76"},
      {"[{" + ok + "}", "EOF while parsing a list at line 1 column 74"},
      {"[{" + ok + " \"x\":1}]", "expected `,` or `}` at line 1 column 75"},
      {R"([{"id" "a"}])", "expected `:` at line 1 column 8"},
      {R"([{"id":tru}])", "expected ident at line 1 column 11"},
      {"[{\"id\":\"a\nb\"}]", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_error(c.text), c.error) << c.text;
  // A hostile nesting depth is refused, not recursed into.
  EXPECT_EQ(file_error("[{\"x\":" + std::string(100000, '[')), "recursion limit exceeded at line 1 column 132");
}
