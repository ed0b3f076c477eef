// Verified move: same-volume rename, cross-volume copy with digest comparison
// (tmpfs under /dev/shm against the work folder), the guarded removal of the
// source, manifests, and policies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>

#include "commands/move_files/move.h"
#include "support/capture.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "util/error.h"
#include "util/json.h"

using namespace quarn;
using namespace quarn::commands::move_files;
using quarn::models::TransferOptions;
using quarn::test::read_file;
using quarn::test::TempDir;
using quarn::test::write_file;
namespace fs = std::filesystem;

namespace {

// A folder on another file system than the work folder, or none.
class OtherVolume {
 public:
  explicit OtherVolume(const fs::path& work) {
    std::string tmpl = "/dev/shm/quarn-test-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return;
    struct stat a {}, b {};
    if (::stat(tmpl.c_str(), &a) != 0 || ::stat(work.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
      ::rmdir(tmpl.c_str());
      return;
    }
    path_ = tmpl;
  }
  ~OtherVolume() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  bool available() const { return !path_.empty(); }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TransferOptions with_policy(const std::string& policy) {
  TransferOptions o;
  o.overwrite = policy;
  return o;
}

std::string move_result(const fs::path& from, const fs::path& to, const TransferOptions& o) {
  try {
    return fs_move(from.string(), to.string(), o) ? "true" : "false";
  } catch (const Error& e) {
    return e.text();
  }
}

std::string finish_error(const std::string& path, const Manifest& expected) {
  return quarn::test::error_of([&] { fs_finish_move(path, expected); });
}

ino_t inode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_ino;
}

void make_tree(const fs::path& root) {
  fs::create_directories(root / "a/b");
  write_file(root / "top.txt", "top");
  write_file(root / "a/b/deep.bin", std::string(300000, 'd'));
  fs::create_directories(root / "empty");
}

// Entries whose name starts with the staging or held prefixes.
std::vector<std::string> staging_left(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string n = e.path().filename().string();
    if (n.rfind(".tmp", 0) == 0 || n.rfind(".quarn-move-", 0) == 0) out.push_back(n);
  }
  return out;
}

}  // namespace

// The inode is read before the move and compared after it, so equality proves the data was renamed
// in place rather than copied.
TEST(LocalMove, SameVolumeIsOneRename) {
  TempDir t;
  make_tree(t / "src");
  ino_t before = inode_of(t / "src/a/b/deep.bin");
  EXPECT_EQ(move_result(t / "src", t / "moved", with_policy("ask")), "true");
  EXPECT_FALSE(fs::exists(t / "src"));
  EXPECT_EQ(inode_of(t / "moved/a/b/deep.bin"), before);
  // A tree holding a link moves on one volume.
  fs::create_symlink("top.txt", t / "moved/link");
  // A symlink inside the tree is accepted on one volume, unlike the cross-volume case further
  // down, which refuses the whole move.
  EXPECT_EQ(move_result(t / "moved", t / "again", with_policy("ask")), "true");
  EXPECT_TRUE(fs::is_symlink(t / "again/link"));
}

// Needs a second file system, so the test skips itself when /dev/shm shares a device with the work
// folder.
TEST(LocalMove, CrossVolumeCopiesVerifiesAndRemovesTheSource) {
  TempDir t;
  OtherVolume other(t.path());
  if (!other.available()) GTEST_SKIP() << "/dev/shm is not a separate file system here";
  make_tree(t / "src");
  // The name holds a 0xFF byte, which is never valid UTF-8, so this checks that the cross-volume
  // copy carries raw byte names through unchanged.
  std::string odd = "n\xE4me-\xFF";
  write_file(t.path() / "src" / odd, "odd name");
  write_file(t / "file.txt", "single");
  // fs_move reports "true" only after the copy has been compared by digest and the source removed,
  // which the next assertions check.
  EXPECT_EQ(move_result(t / "src", other / "tree", with_policy("ask")), "true");
  EXPECT_FALSE(fs::exists(t / "src"));
  EXPECT_EQ(read_file(other / "tree/a/b/deep.bin"), std::string(300000, 'd'));
  EXPECT_EQ(read_file(other.path() / "tree" / odd), "odd name");
  EXPECT_TRUE(fs::is_directory(other / "tree/empty"));
  // Here "overwrite" meets a destination that does not exist yet, so it behaves like a plain move.
  EXPECT_EQ(move_result(t / "file.txt", other / "file.txt", with_policy("overwrite")), "true");
  EXPECT_EQ(read_file(other / "file.txt"), "single");
  // Both the target side and the source side are scanned, because staging or held entries could be
  // left in either folder.
  EXPECT_TRUE(staging_left(other.path()).empty());
  EXPECT_TRUE(staging_left(t.path()).empty());

  // A tree holding a link cannot move across volumes; nothing changes.
  make_tree(t / "linked");
  fs::create_symlink("top.txt", t / "linked/a/link");
  // The link is found before anything is written: the source stays whole, the target is never
  // created and no staging entry remains.
  EXPECT_EQ(move_result(t / "linked", other / "linked", with_policy("ask")),
            "Move requires a regular file or directory: " + (t / "linked/a/link").string());
  EXPECT_TRUE(fs::exists(t / "linked/a/b/deep.bin"));
  EXPECT_FALSE(fs::exists(other / "linked"));
  EXPECT_TRUE(staging_left(other.path()).empty());
}

// Each case rebuilds the source and destination, then checks the return value, whether the source
// is gone and which content ended up where.
TEST(LocalMove, PoliciesOnAnExistingDestination) {
  TempDir t;
  OtherVolume other(t.path());
  const time_t now = ::time(nullptr);
  // Sets the access and modification times together to whole seconds, so an age difference is
  // exact.
  auto set_mtime = [](const fs::path& p, time_t sec) {
    struct timespec times[2] = {{sec, 0}, {sec, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
  };
  // One row per policy and destination shape; a folder destination is refused by "overwrite" and
  // "ask", and an unknown policy behaves like "ask".
  struct Case {
    const char* policy;
    bool dest_folder;
    int dest_age;  // seconds the destination is older than the source (negative: newer)
    const char* expect;  // "true", "false" or an error with {dst}
    bool cross;
  } cases[] = {
      {"overwrite", true, 0, "Destination exists: {dst}", false},
      {"skip", true, 0, "false", false},
      {"rename", true, 0, "true", false},
      {"ask", true, 0, "Destination exists: {dst}", false},
      {"ask", false, 10, "Destination exists: {dst}", false},
      {"something-else", false, 10, "Destination exists: {dst}", false},
      {"overwrite", false, -10, "true", false},
      {"overwrite-older", false, 10, "true", false},
      {"overwrite-older", false, 0, "false", false},
      {"overwrite-older", false, -10, "false", false},
      {"overwrite-older", false, 10, "true", true},
      {"rename", false, 10, "true", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.policy) + (c.dest_folder ? " folder" : " file") + " age " + std::to_string(c.dest_age) +
                 (c.cross ? " cross" : ""));
    // Cross-volume rows are skipped without failing when no separate volume exists.
    if (c.cross && !other.available()) continue;
    fs::path dir = c.cross ? other.path() : t.path();
    // All three names are cleared first, so a row never sees leftovers from the previous row,
    // whatever that row's outcome was.
    fs::remove_all(t / "src.txt");
    fs::remove_all(dir / "dst.txt");
    fs::remove_all(dir / "dst_copy1.txt");
    write_file(t / "src.txt", "source");
    // The source is 100 seconds old and the destination 100 + dest_age, so dest_age 10 makes the
    // destination older and "overwrite-older" replaces it, while 0 (equal) and -10 (newer) keep it
    // and return "false".
    set_mtime(t / "src.txt", now - 100);
    if (c.dest_folder) {
      fs::create_directories(dir / "dst.txt");
    } else {
      write_file(dir / "dst.txt", "destination");
      set_mtime(dir / "dst.txt", now - 100 - c.dest_age);
    }
    std::string expect = c.expect;
    // 5 is the length of "{dst}", which is swapped for the real destination path of this row.
    if (auto p = expect.find("{dst}"); p != std::string::npos) expect.replace(p, 5, (dir / "dst.txt").string());
    EXPECT_EQ(move_result(t / "src.txt", dir / "dst.txt", with_policy(c.policy)), expect);
    bool moved = expect == "true";
    EXPECT_EQ(fs::exists(t / "src.txt"), !moved);
    // "rename" leaves dst.txt in place and writes the source to dst_copy1.txt instead.
    if (moved && std::string(c.policy) == "rename") {
      EXPECT_EQ(read_file(dir / "dst_copy1.txt"), "source");
    } else if (moved) {
      EXPECT_EQ(read_file(dir / "dst.txt"), "source");
    } else if (!c.dest_folder) {
      EXPECT_EQ(read_file(dir / "dst.txt"), "destination");
    }
    EXPECT_TRUE(staging_left(dir).empty());
    EXPECT_TRUE(staging_left(t.path()).empty());
  }
}

TEST(LocalMove, ManifestsAndTheirJson) {
  TempDir t;
  write_file(t / "file", "abc");
  Manifest file = fs_move_manifest((t / "file").string());
  ASSERT_EQ(file.size(), 1u);
  // The digest is the SHA-256 of "abc", the same value the checksum test uses.
  EXPECT_EQ(file.at("").digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A file identity has three colons (four fields) and a directory identity has one (two fields).
  EXPECT_EQ(std::count(file.at("").identity.begin(), file.at("").identity.end(), ':'), 3);
  fs::create_directories(t / "empty");
  Manifest empty = snapshot((t / "empty").string());
  EXPECT_TRUE(empty.at("").directory);
  // Directories carry an empty digest.
  EXPECT_EQ(empty.at("").digest, "");
  EXPECT_EQ(std::count(empty.at("").identity.begin(), empty.at("").identity.end(), ':'), 1);

  fs::create_directories(t / "tree/a");
  write_file(t / "tree/a/b", "1");
  write_file(t / "tree/a-c", "2");
  write_file(t / "tree/a0", "3");
  Json json = manifest_to_json(snapshot((t / "tree").string()));
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  // Keys are ordered by path component, so "a/b" follows its folder "a" even though the bytes '-'
  // and '0' would sort around '/' in plain byte order.
  EXPECT_EQ(keys, (std::vector<std::string>{"", "a", "a/b", "a-c", "a0"}));
  // The JSON object for an entry lists directory, digest and identity in that order.
  EXPECT_EQ(json["a/b"].dump(), R"({"directory":false,"digest":")" + snapshot((t / "tree/a/b").string()).at("").digest +
                                    R"(","identity":")" + snapshot((t / "tree/a/b").string()).at("").identity + R"("})");
  // Converting to JSON and reading it back gives a manifest equal to a fresh snapshot.
  EXPECT_EQ(read_manifest(json), snapshot((t / "tree").string()));
  // An entry may also be a three-element array of directory, digest and identity.
  EXPECT_EQ(read_manifest(Json::parse(R"({"x":[true,"","1:2"]})")).at("x").identity, "1:2");
  // The strict parser keeps duplicate keys, so read_manifest can report them alongside missing
  // fields.
  for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
           {R"({"x":{"directory":true,"identity":"1:2"}})", "missing field `digest`"},
           {R"({"x":{"directory":true,"digest":"","digest":"","identity":"1:2"}})", "duplicate field `digest`"},
       }) {
    try {
      read_manifest(parse_json_strict(text));
      ADD_FAILURE() << text;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), message);
    }
  }

  // Snapshotting accepts the non-UTF-8 name; only the conversion to JSON refuses it.
  write_file(t.path() / "tree" / std::string("\xFF"), "x");
  try {
    manifest_to_json(snapshot((t / "tree").string()));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "path contains invalid UTF-8 characters");
  }
  fs::create_symlink("a0", t / "tree/link");
  // A symlink anywhere in the tree makes the snapshot itself throw.
  EXPECT_THROW(snapshot((t / "tree").string()), Error);
}

TEST(LocalMove, FinishMoveRemovesOnlyAnUnchangedSource) {
  TempDir t;
  make_tree(t / "src");
  // Taken from the first tree; later checks rebuild the tree, and this stale manifest is used only
  // where the path is refused first.
  Manifest expected = fs_move_manifest((t / "src").string());
  std::string src = (t / "src").string();
  // Changed, added and removed entries, and an empty manifest, all keep the source.
  auto changes = std::vector<std::function<void()>>{
      [&] { write_file(t / "src/top.txt", "tip"); },
      [&] { write_file(t / "src/a/new", ""); },
      [&] { fs::remove(t / "src/a/b/deep.bin"); },
  };
  for (auto& change : changes) {
    // The tree is rebuilt and snapshotted before each change, so exactly one difference separates
    // it from the manifest.
    fs::remove_all(t / "src");
    make_tree(t / "src");
    Manifest fresh = snapshot(src);
    change();
    EXPECT_EQ(finish_error(src, fresh), "Source changed and was kept: " + src);
    EXPECT_TRUE(fs::exists(t / "src/a"));
  }
  // An empty manifest never matches an existing source.
  EXPECT_EQ(finish_error(src, Manifest{}), "Source changed and was kept: " + src);
  EXPECT_EQ(finish_error("/", expected), "Invalid move source");
  // The path is refused as written, not normalised, and the error shows it unchanged.
  EXPECT_EQ(finish_error((t / "src/../src").string(), expected), "Path must not contain . or ..: " + src + "/../src");

  fs::remove_all(t / "src");
  make_tree(t / "src");
  // With a matching manifest the source is removed and no held entry stays beside it.
  EXPECT_EQ(finish_error(src, snapshot(src)), "(no error)");
  EXPECT_FALSE(fs::exists(t / "src"));
  EXPECT_TRUE(staging_left(t.path()).empty());
}

TEST(LocalMove, RemovalRefusedByPermissionsKeepsTheSource) {
  TempDir t;
  OtherVolume other(t.path());
  if (!other.available()) GTEST_SKIP() << "/dev/shm is not a separate file system here";
  ::chmod(t.path().c_str(), 0755);
  fs::create_directories(t / "locked");
  write_file(t / "locked/file", "precious");
  ::chmod((t / "locked/file").c_str(), 0644);
  ::chmod((t / "locked").c_str(), 0555);  // the unprivileged user may read but not remove
  ::chmod(other.path().c_str(), 0777);
  std::string from = (t / "locked/file").string(), to = (other / "file").string();
  std::string result = quarn::test::run_unprivileged([&] { return move_result(from, to, with_policy("ask")); });
  EXPECT_EQ(result, "Permission denied (os error 13)");
  EXPECT_EQ(read_file(t / "locked/file"), "precious");
  // The source and the verified copy now both exist, because the failed removal does not undo the
  // copy.
  EXPECT_EQ(read_file(other / "file"), "precious");  // the verified copy stays at the target
  EXPECT_TRUE(staging_left(t / "locked").empty());
  EXPECT_TRUE(staging_left(other.path()).empty());
}

TEST(LocalMove, FailedRemovalPutsTheHeldSourceBack) {
  TempDir t;
  ::chmod(t.path().c_str(), 0777);
  fs::create_directories(t / "src/locked");
  write_file(t / "src/a.txt", "a");
  write_file(t / "src/locked/f", "kept");
  write_file(t / "src/z.txt", "z");
  for (const char* f : {"src/a.txt", "src/locked/f", "src/z.txt"}) ::chmod((t / f).c_str(), 0644);
  ::chmod((t / "src").c_str(), 0777);
  ::chmod((t / "src/locked").c_str(), 0555);  // the unprivileged user cannot remove what it holds
  std::string src = (t / "src").string();
  Manifest expected = snapshot(src);
  std::string result = quarn::test::run_unprivileged([&] { return finish_error(src, expected); });
  // Deepest and last first: z.txt goes, locked/f is refused, and the held item returns.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(result, m, std::regex("(.*)/\\.quarn-move-[0-9a-f-]{36}/locked/f: Permission denied \\(os error 13\\)")))
      << result;
  EXPECT_EQ(m[1].str(), t.path().string());
  EXPECT_FALSE(fs::exists(t / "src/z.txt"));
  // After the refusal the held folder is renamed back to src with whatever removal had not
  // reached.
  EXPECT_EQ(read_file(t / "src/locked/f"), "kept");
  EXPECT_EQ(read_file(t / "src/a.txt"), "a");
  EXPECT_TRUE(staging_left(t.path()).empty());
}
