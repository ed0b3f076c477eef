// The local file commands through the built `quarn --serve`: delete progress
// events, the Trash, and each command's answer over the channel.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "services/local/change_token.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"

using namespace quarn;
using namespace quarn::test;
namespace fs = std::filesystem;

namespace {

// The isolated home, with TMPDIR inside it too.
std::map<std::string, std::string> env_with_tmp(const TempDir& home) {
  // TMPDIR is added inside the isolated home so that temporary folders stay in the test's own
  // tree.
  auto env = isolated_env(home);
  env["TMPDIR"] = (home.path() / "tmp").string();
  return env;
}

}  // namespace

TEST(LocalOpsServe, DeleteManySendsProgressAndFillsTheTrash) {
  TempDir home;
  // The tmp folder must exist before the process starts.
  fs::create_directories(home / "tmp");
  TempDir work;
  for (const char* n : {"quiet", "a", "b"}) write_file(work / n, n);
  ServeProcess serve(env_with_tmp(home));
  // Events are taken before any command is sent, so no progress event is missed.
  auto events = serve.events();

  Json quiet = Json::array({(work / "quiet").string()});
  // Without a deleteId no progress events are sent, and an empty list sends none either; all seven
  // collected events therefore come from d-1 and d-2.
  EXPECT_EQ(serve.value("fs_delete_many", {{"paths", quiet}}), nullptr);
  EXPECT_EQ(serve.value("fs_delete_many", {{"paths", Json::array()}, {"deleteId", "none"}}), nullptr);
  // The same path twice: the second fails in the Trash step, after its first event.
  Json twice = Json::array({(work / "a").string(), (work / "a").string()});
  std::string err = serve.error("fs_delete_many", {{"paths", twice}, {"deleteId", "d-1"}});
  EXPECT_EQ(err.rfind("Move to trash failed: ", 0), 0u) << err;
  Json both = Json::array({(work / "a").string(), (work / "b").string()});
  // The first "a" went to the Trash in the d-1 call, so it is written again for d-2.
  write_file(work / "a", "a2");
  EXPECT_EQ(serve.value("fs_delete_many", {{"paths", both}, {"deleteId", "d-2"}}), nullptr);

  std::vector<Json> seen;
  // Other event names are skipped. Each wait allows 10 s, and the test stops if an event does not
  // come.
  while (seen.size() < 7) {
    auto ev = events->next(std::chrono::seconds(10));
    ASSERT_TRUE(ev) << "only " << seen.size() << " events";
    if (ev->name == "delete-progress") seen.push_back(ev->payload);
  }
  struct Expect {
    const char* id;
    const char* name;
    int completed;
  } expected[] = {{"d-1", "a", 0}, {"d-1", "a", 1}, {"d-1", "a", 1}, {"d-2", "a", 0},
                  {"d-2", "a", 1}, {"d-2", "b", 1}, {"d-2", "b", 2}};
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i]["deleteId"], expected[i].id) << i;
    EXPECT_EQ(seen[i]["itemName"], expected[i].name) << i;
    EXPECT_EQ(seen[i]["completedItems"], expected[i].completed) << i;
    // The key order of each event is fixed as well.
    EXPECT_EQ(std::vector<std::string>({"deleteId", "path", "itemName", "completedItems"}),
              [&] {
                std::vector<std::string> keys;
                for (auto it = seen[i].begin(); it != seen[i].end(); ++it) keys.push_back(it.key());
                return keys;
              }());
  }
  fs::path trash = home / "data/Trash";
  // The second "a" is stored as "a.2" next to the first, and each file has its own .trashinfo.
  for (const char* n : {"quiet", "a", "a.2", "b"}) {
    EXPECT_TRUE(fs::exists(trash / "files" / n)) << n;
    EXPECT_TRUE(fs::exists(trash / "info" / (std::string(n) + ".trashinfo"))) << n;
  }
  EXPECT_TRUE(fs::is_empty(work.path()));

  // "/" is refused outright.
  EXPECT_EQ(serve.error("fs_delete", {{"path", "/"}}), "Refusing to delete unsafe path: /");
  EXPECT_EQ(serve.error("fs_delete", {{"path", (work / "gone").string()}}),
            "Delete target not found: " + (work / "gone").string());

  // The guarded Trash move compares the listing's change token.
  write_file(work / "t", "t");
  // The token is taken before the chmod. The stale-token case is checked only when the chmod
  // actually changed the token.
  std::string token = services::local::path_change_token((work / "t").string());
  ASSERT_EQ(::chmod((work / "t").c_str(), 0600), 0);
  if (services::local::path_change_token((work / "t").string()) != token) {
    EXPECT_EQ(serve.error("fs_trash_entry", {{"path", (work / "t").string()}, {"revision", token}}),
              "The selected item changed: " + (work / "t").string());
  }
  // A fresh token lets the move to the Trash go ahead.
  token = services::local::path_change_token((work / "t").string());
  EXPECT_EQ(serve.value("fs_trash_entry", {{"path", (work / "t").string()}, {"revision", token}}), nullptr);
  EXPECT_TRUE(fs::exists(trash / "files/t"));
}

TEST(LocalOpsServe, CommandsAnswerOverTheChannel) {
  TempDir home;
  // A transfer temp folder with content, which fs_remove may delete.
  fs::create_directories(home / "tmp/quarn-transfer-Ab12Cd/inner");
  TempDir work;
  ServeProcess serve(env_with_tmp(home));
  auto p = [&](const char* rel) { return (work / rel).string(); };

  // Missing parent folders are created, and an existing folder is an error.
  EXPECT_EQ(serve.value("fs_mkdir", {{"path", p("x/y")}}), nullptr);
  EXPECT_EQ(serve.error("fs_mkdir", {{"path", p("x")}}), "Folder already exists: " + p("x"));
  EXPECT_EQ(serve.value("fs_create_file", {{"path", p("x/new")}}), nullptr);
  // An existing file is refused with the OS text.
  EXPECT_EQ(serve.error("fs_create_file", {{"path", p("x/new")}}), "File exists (os error 17)");
  write_file(work / "x/new", "abc");
  // The algorithm name is accepted with surrounding spaces and in any case, and the answer is the
  // hex digest of the three bytes written above.
  EXPECT_EQ(serve.value("fs_checksum", {{"path", p("x/new")}, {"algorithm", " Sha256 "}}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(serve.value("fs_rename", {{"from", p("x/new")}, {"to", p("x/abc")}}), nullptr);
  EXPECT_EQ(serve.error("fs_rename", {{"from", p("x/abc")}, {"to", p("x/y")}}),
            "Rename target already exists: " + p("x/y"));
  write_file(work / "x/def", "def");
  // from[i] is renamed to to[i], so abc and def swap names; abc then holds "def".
  EXPECT_EQ(serve.value("fs_batch_rename", {{"path", p("x")}, {"from", {"abc", "def"}}, {"to", {"def", "abc"}}}),
            nullptr);
  EXPECT_EQ(read_file(work / "x/abc"), "def");
  // The mode is octal and may carry an "0o" prefix; "17777" is refused with a hint.
  EXPECT_EQ(serve.value("fs_chmod", {{"path", p("x/abc")}, {"mode", "0o600"}}), nullptr);
  EXPECT_EQ(fs::status(work / "x/abc").permissions(), static_cast<fs::perms>(0600));
  EXPECT_EQ(serve.error("fs_chmod", {{"path", p("x/abc")}, {"mode", "17777"}}),
            "Invalid chmod mode. Use octal form, for example 755.");
  // The date is given as "YYYY-MM-DD HH:MM". A missing file fails with the OS text.
  EXPECT_EQ(serve.value("fs_set_modified", {{"path", p("x/abc")}, {"modified", "2024-03-05 07:09"}}), nullptr);
  EXPECT_EQ(serve.error("fs_set_modified", {{"path", p("x/none")}, {"modified", "2024-03-05 07:09"}}),
            "Change date failed: No such file or directory (os error 2)");

  // Splitting the 3-byte "def" into chunks of 2 gives abc.part001 with "de" and abc.part002 with
  // "f", which fs_combine_files joins back below.
  EXPECT_EQ(serve.value("fs_split_file", {{"path", p("x/abc")}, {"chunkSize", 2}}), nullptr);
  EXPECT_EQ(serve.error("fs_split_file", {{"path", p("x/abc")}, {"chunkSize", 0}}), "Chunk size must be positive");
  // Negative and fractional sizes fail while arguments are read, whereas 0 gets the command's own
  // message.
  for (Json bad : {Json(-1), Json(1.5)}) {
    std::string e = serve.error("fs_split_file", {{"path", p("x/abc")}, {"chunkSize", bad}});
    EXPECT_EQ(e.rfind("invalid args `chunkSize` for command `fs_split_file`: ", 0), 0u) << e;
  }
  EXPECT_EQ(serve.value("fs_combine_files",
                        {{"parts", {p("x/abc.part001"), p("x/abc.part002")}}, {"outputPath", p("x/joined")}}),
            nullptr);
  EXPECT_EQ(read_file(work / "x/joined"), "def");

  std::string transfer = (home / "tmp/quarn-transfer-Ab12Cd").string();
  // A folder under TMPDIR named quarn-transfer-* is removed with its contents.
  EXPECT_EQ(serve.value("fs_remove", {{"path", transfer}}), nullptr);
  EXPECT_FALSE(fs::exists(transfer));
  std::string refused = serve.error("fs_remove", {{"path", p("x")}});
  // Any other folder is refused with a reason, and its contents stay.
  EXPECT_EQ(refused.rfind("Refusing to remove " + p("x") + ": ", 0), 0u) << refused;
  EXPECT_TRUE(fs::exists(work / "x/joined"));
}
