// The local-file commands through the built `quarn --serve`: arguments,
// answers and error texts as the interface sees them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/serve_process.h"
#include "support/temp_dir.h"

using namespace quarn;
using namespace quarn::test;
namespace fs = std::filesystem;

namespace {

// Every variable points inside t, and entries in extra replace the defaults, which lets a test
// blank HOME or TMPDIR.
std::map<std::string, std::string> env_for(const TempDir& t, std::map<std::string, std::string> extra = {}) {
  std::map<std::string, std::string> env = {{"HOME", (t / "home").string()},
                                            {"XDG_DATA_HOME", (t / "data").string()},
                                            {"XDG_RUNTIME_DIR", (t / "run").string()},
                                            {"TMPDIR", (t / "tmp").string()}};
  for (auto& [k, v] : extra) env[k] = v;
  return env;
}

// All options are fixed except the overwrite policy and followSymlinks.
Json options(const std::string& policy, bool follow = true) {
  return Json{{"mode", "auto"},          {"overwrite", policy},         {"resume", true},
              {"preserveTimestamps", true}, {"preservePermissions", false}, {"followSymlinks", follow},
              {"createDirs", true},         {"verifyAfterTransfer", true}};
}

}  // namespace

TEST(LocalFilesServe, ListingAnswersRowsInPanelOrder) {
  TempDir t;
  fs::create_directories(t / "home");
  // The directory is created after the process starts, so the listing reads the disk at the time
  // of the call.
  ServeProcess serve(env_for(t));
  fs::create_directories(t / "list/alpha");
  fs::create_directories(t / "list/Zeta");
  write_file(t / "list/b.txt", "bb");
  write_file(t / "list/A.txt", "a");
  Json rows = serve.value("fs_list", {{"path", (t / "list").string()}});
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r["name"]);
  // ".." comes first, then folders, then files, each group ordered without regard to case: alpha
  // before Zeta, and A.txt before b.txt.
  EXPECT_EQ(names, (std::vector<std::string>{"..", "alpha", "Zeta", "A.txt", "b.txt"}));
  // The ".." row has exactly four keys, with size 0 and an empty modified.
  EXPECT_EQ(rows[0].dump(), R"({"name":"..","size":0,"modified":"","isDirectory":true})");
  std::vector<std::string> keys;
  for (const auto& [k, v] : rows[4].items()) keys.push_back(k);
  // File rows add permissions and revision, and the keys must come in this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "size", "modified", "isDirectory", "permissions", "revision"}));
  // The size is 2 for the two bytes "bb".
  EXPECT_EQ(rows[4]["size"], 2);
  EXPECT_EQ(serve.error("fs_list", {{"path", (t / "nothing").string()}}),
            "Directory not found: " + (t / "nothing").string());
  EXPECT_EQ(serve.error("fs_list", {}), "invalid args `path` for command `fs_list`: command fs_list missing required key path");
}

TEST(LocalFilesServe, PlacesHomeTemporaryAndTransferFolders) {
  TempDir t;
  // The home holds folders that look like cloud folders, a hidden folder, a plain folder, and a
  // file named Dropbox; two gvfs mounts sit under the runtime dir.
  fs::create_directories(t / "home/OneDrive-Personal");
  fs::create_directories(t / "home/.hidden");
  fs::create_directories(t / "home/Nextcloud-work");
  fs::create_directories(t / "home/Documents");
  write_file(t / "home/Dropbox", "a file, not a folder");
  fs::create_directories(t / "run/gvfs/google-drive:host=example.com,user=ann");
  fs::create_directories(t / "run/gvfs/smb-share:server=nas,share=media");
  fs::create_directories(t / "tmp");
  {
    ServeProcess serve(env_for(t));
    EXPECT_EQ(serve.value("fs_get_home"), (t / "home").string());
    EXPECT_EQ(serve.value("fs_get_temp_dir"), (t / "tmp").string());
    Json clouds = serve.value("fs_list_cloud_storages");
    EXPECT_EQ(clouds.dump(), Json::array({Json{{"name", "OneDrive (Personal)"},
                                               {"path", (t / "home/OneDrive-Personal").string()},
                                               {"provider", "onedrive"}},
                                          Json{{"name", "Google Drive (ann@example.com)"},
                                               {"path", (t / "run/gvfs/google-drive:host=example.com,user=ann").string()},
                                               {"provider", "google-drive"}}})
                                 .dump());
    Json volumes = serve.value("fs_list_volumes");
    ASSERT_GE(volumes.size(), 1u);
    // The first volume is "/", named "File System", with a nonzero total.
    EXPECT_EQ(volumes[0]["name"], "File System");
    EXPECT_EQ(volumes[0]["path"], "/");
    EXPECT_GT(volumes[0]["totalBytes"].get<uint64_t>(), 0u);

    // Two calls must give two different folders.
    std::string first = serve.value("fs_new_transfer_temp"), second = serve.value("fs_new_transfer_temp");
    EXPECT_NE(first, second);
    for (const auto& folder : {first, second}) {
      EXPECT_EQ(folder.rfind((t / "tmp/quarn-transfer-").string(), 0), 0u) << folder;
      // The name is the prefix plus exactly six characters, as in quarn-transfer-Ab12Cd.
      EXPECT_EQ(folder.size(), (t / "tmp/quarn-transfer-").string().size() + 6);
      struct stat st {};
      ASSERT_EQ(::stat(folder.c_str(), &st), 0);
      // Each folder is created with mode 0700, readable only by its owner.
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    EXPECT_EQ(serve.value("fs_is_dir", {{"path", (t / "home").string()}}), true);
    fs::create_symlink(t / "home", t / "link-to-home");
    // A symlink to a folder counts as a folder, while a file or a missing path answers false
    // rather than an error.
    EXPECT_EQ(serve.value("fs_is_dir", {{"path", (t / "link-to-home").string()}}), true);
    EXPECT_EQ(serve.value("fs_is_dir", {{"path", (t / "home/Dropbox").string()}}), false);
    EXPECT_EQ(serve.value("fs_is_dir", {{"path", (t / "missing").string()}}), false);
  }
  {
    // An empty TMPDIR counts as unset; an empty HOME falls back to the user database.
    ServeProcess serve(env_for(t, {{"TMPDIR", ""}, {"HOME", ""}}));
    EXPECT_EQ(serve.value("fs_get_temp_dir"), "/tmp");
    EXPECT_FALSE(serve.value("fs_get_home").get<std::string>().empty());
  }
  {
    ServeProcess serve(env_for(t, {{"TMPDIR", (t / "no-such-folder").string()}}));
    // TMPDIR names a missing folder, so creation fails with the OS error and the attempted path.
    // The random suffix is unknown, so only the prefix is checked.
    std::string error = serve.error("fs_new_transfer_temp");
    EXPECT_EQ(error.rfind("No such file or directory (os error 2) at path \"" + (t / "no-such-folder").string() +
                              "/quarn-transfer-",
                          0),
              0u)
        << error;
  }
}

TEST(LocalFilesServe, CopyMoveAndFinishMove) {
  TempDir t;
  fs::create_directories(t / "home");
  ServeProcess serve(env_for(t));
  write_file(t / "a.txt", "alpha");
  // Copy with options null uses the defaults; under "ask" an existing file is refused.
  EXPECT_TRUE(serve.value("fs_copy", {{"from", (t / "a.txt").string()}, {"to", (t / "b.txt").string()}, {"options", nullptr}})
                  .is_null());
  // Copying with null options succeeded and copied the content.
  EXPECT_EQ(read_file(t / "b.txt"), "alpha");
  // fs_copy_dir with "ask" refuses because b.txt already exists.
  EXPECT_EQ(serve.error("fs_copy_dir",
                        {{"from", (t / "a.txt").string()}, {"to", (t / "b.txt").string()}, {"options", options("ask")}}),
            "Destination already exists: " + (t / "b.txt").string());
  // An empty source path is refused, and the message ends with that empty path.
  EXPECT_EQ(serve.error("fs_copy", {{"from", ""}, {"to", (t / "c.txt").string()}}), "Invalid filesystem path: ");

  // fs_move needs its options.
  EXPECT_EQ(serve.error("fs_move", {{"from", (t / "a.txt").string()}, {"to", (t / "c.txt").string()}}),
            "invalid args `options` for command `fs_move`: command fs_move missing required key options");
  // The rejected move left the source in place.
  EXPECT_TRUE(fs::exists(t / "a.txt"));
  // Under "skip", an existing b.txt makes the move answer false and move nothing. Under "ask",
  // moving to the free name c.txt answers true.
  EXPECT_EQ(serve.value("fs_move", {{"from", (t / "a.txt").string()}, {"to", (t / "b.txt").string()},
                                    {"options", options("skip")}}),
            false);
  EXPECT_EQ(serve.value("fs_move", {{"from", (t / "a.txt").string()}, {"to", (t / "c.txt").string()},
                                    {"options", options("ask")}}),
            true);

  // Manifest, then a guarded removal.
  fs::create_directories(t / "tree/sub");
  write_file(t / "tree/sub/f", "f");
  // The manifest is keyed by relative path, with the root as "", and each entry carries a digest.
  Json manifest = serve.value("fs_move_manifest", {{"path", (t / "tree").string()}});
  std::vector<std::string> keys;
  for (const auto& [k, v] : manifest.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"", "sub", "sub/f"}));
  // An empty expected manifest does not match the tree, so the tree is kept.
  EXPECT_EQ(serve.error("fs_finish_move", {{"path", (t / "tree").string()}, {"expected", Json::object()}}),
            "Source changed and was kept: " + (t / "tree").string());
  Json broken = manifest;
  broken["sub"].erase("digest");
  // An entry without its digest is rejected while arguments are read, before anything is compared.
  EXPECT_EQ(serve.error("fs_finish_move", {{"path", (t / "tree").string()}, {"expected", broken}}),
            "invalid args `expected` for command `fs_finish_move`: missing field `digest`");
  // A path containing "..", even one naming the same folder, is refused.
  EXPECT_EQ(serve.error("fs_move_manifest", {{"path", (t / "tree/../tree").string()}}),
            "Path must not contain . or ..: " + (t / "tree/../tree").string());
  // With the untouched manifest the removal goes ahead, answers null, and the tree is gone.
  EXPECT_TRUE(serve.value("fs_finish_move", {{"path", (t / "tree").string()}, {"expected", manifest}}).is_null());
  EXPECT_FALSE(fs::exists(t / "tree"));
}
