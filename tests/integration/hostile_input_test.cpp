// Hostile input through the real loopback host: what a local program holding
// the token, or a damaged file, can send. Nothing may kill the host, act on
// another file than the one named, or pass damaged data as good.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/archive_fixtures.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"

using namespace quarn;
using namespace quarn::test;
namespace fs = std::filesystem;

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

namespace {

// Everything below `root` with its size, mode and modification time: any
// change a command makes shows here.
std::string disk_state(const fs::path& root) {
  std::vector<std::string> items;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    items.push_back(it->path().lexically_relative(root).string() + " " + std::to_string(st.st_size) + " " +
                    std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec));
  }
  std::sort(items.begin(), items.end());
  std::string out;
  for (const auto& i : items) out += i + "\n";
  return out;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

}  // namespace

// A NUL character in a file name would cut the name short where the system
// reads it ("victim.txt\0.bak" names victim.txt). Every path argument of every
// command refuses it before anything is touched.
TEST(HostileNames, NulInAnyPathArgumentIsRefusedAndTouchesNothing) {
  TempDir home;
  const fs::path w = home / "w";
  fs::create_directories(w / "dir");
  write_file(w / "victim.txt", "keep");
  write_file(w / "other.txt", "other");
  python(home, "import zipfile\nzipfile.ZipFile('w/victim.zip', 'w').writestr('a.txt', 'inside')\n");
  ServeProcess serve(isolated_env(home));

  const std::string victim = (w / "victim.txt").string();
  const std::string nul("\0", 1);
  const std::string local = victim + nul + ".bak";  // names victim.txt when cut
  const std::string zip = (w / "victim.zip").string() + nul + ".bak";
  const std::string name = std::string("victim.txt") + nul + ".bak";
  const std::string member = "a.txt" + nul + "/../x";
  const std::string remote = "/victim.txt" + nul + ".bak";
  const std::string opts =
      R"({"mode":"auto","overwrite":"overwrite","resume":false,"preserveTimestamps":false,"preservePermissions":false,"followSymlinks":false,"checksum":false,"createMissingDirs":true})";
  enum Kind { L, M, R };
  struct Case {
    const char* cmd;
    std::string args;  // $BAD: the bad text; $V victim, $O other, $W folder, $Z zip, $D a folder
    Kind kind;
    std::string bad;
  } cases[] = {
      {"fs_list", R"({"path":$BAD})", L, local},
      {"fs_is_dir", R"({"path":$BAD})", L, local},
      {"fs_mkdir", R"({"path":$BAD})", L, local},
      {"fs_chmod", R"({"path":$BAD,"mode":"777"})", L, local},
      {"fs_rename", R"({"from":$BAD,"to":"$W/renamed"})", L, local},
      {"fs_rename", R"({"from":"$O","to":$BAD})", L, local},
      {"fs_set_modified", R"({"path":$BAD,"modified":"2001-02-03 04:05"})", L, local},
      {"fs_delete", R"({"path":$BAD})", L, local},
      {"fs_delete_many", R"({"paths":["$O",$BAD]})", L, local},
      {"fs_remove", R"({"path":$BAD})", L, local},
      {"fs_trash_entry", R"({"path":$BAD,"revision":"r"})", L, local},
      {"fs_batch_rename", R"({"path":$BAD,"from":["victim.txt"],"to":["y"]})", L, local},
      {"fs_batch_rename", R"({"path":"$W","from":[$BAD],"to":["y"]})", L, name},
      {"fs_batch_rename", R"({"path":"$W","from":["other.txt"],"to":[$BAD]})", L, name},
      {"fs_copy", R"({"from":$BAD,"to":"$W/copy"})", L, local},
      {"fs_copy", R"({"from":"$O","to":$BAD,"options":)" + opts + "}", L, local},
      {"fs_copy_dir", R"({"from":"$O","to":$BAD})", L, local},
      {"fs_move", R"({"from":$BAD,"to":"$W/moved","options":)" + opts + "}", L, local},
      {"fs_move", R"({"from":"$O","to":$BAD,"options":)" + opts + "}", L, local},
      {"fs_move_manifest", R"({"path":$BAD})", L, local},
      {"fs_finish_move", R"({"path":$BAD,"expected":{}})", L, local},
      {"fs_checksum", R"({"path":$BAD,"algorithm":"sha256"})", L, local},
      {"fs_split_file", R"({"path":$BAD,"chunkSize":1})", L, local},
      {"fs_combine_files", R"({"parts":["$O",$BAD],"outputPath":"$W/joined"})", L, local},
      {"fs_combine_files", R"({"parts":["$O"],"outputPath":$BAD})", L, local},
      {"fs_search", R"({"path":$BAD,"options":{"namePattern":"*","recursive":true,"caseSensitive":false}})", L, local},
      {"fs_read_text", R"({"path":$BAD})", L, local},
      {"fs_read_hex", R"({"path":$BAD,"offset":0,"length":16})", L, local},
      {"fs_read_editable_text", R"({"path":$BAD})", L, local},
      {"fs_save_editable_text", R"({"path":$BAD,"content":"x","expectedVersion":"v"})", L, local},
      {"fs_create_file", R"({"path":$BAD})", L, local},
      {"archive_list", R"({"path":$BAD})", L, zip},
      {"archive_list_dir", R"({"path":$BAD})", L, zip},
      {"archive_list_dir", R"({"path":"$Z","innerPath":$BAD})", M, member},
      {"archive_read_text", R"({"archivePath":$BAD,"entryPath":"a.txt"})", L, zip},
      {"archive_read_text", R"({"archivePath":"$Z","entryPath":$BAD})", M, member},
      {"archive_read_hex", R"({"archivePath":"$Z","entryPath":$BAD,"offset":0,"length":16})", M, member},
      {"archive_extract", R"({"archivePath":$BAD,"targetDir":"$D"})", L, zip},
      {"archive_extract", R"({"archivePath":"$Z","targetDir":$BAD})", L, (w / "dir").string() + nul + "x"},
      {"archive_extract", R"({"archivePath":"$Z","targetDir":"$D","files":[$BAD]})", M, member},
      {"archive_extract", R"({"archivePath":"$Z","targetDir":"$D","stripPrefix":$BAD})", M, member},
      {"archive_create", R"({"outputPath":$BAD,"sourcePaths":["other.txt"],"baseDir":"$W"})", L,
       (w / "victim.zip").string() + nul + ".zip"},
      {"archive_create", R"({"outputPath":"$W/new.zip","sourcePaths":[$BAD],"baseDir":"$W"})", L, name},
      {"archive_create", R"({"outputPath":"$W/new.zip","sourcePaths":["other.txt"],"baseDir":$BAD})", L,
       w.string() + nul + "x"},
      {"ui_open_local_item", R"({"path":$BAD,"action":"open"})", L, local},
      {"ui_open_local_item", R"({"path":"$V","action":"chooseApplication","application":$BAD})", L,
       "/usr/share/applications/x.desktop" + nul + ".app"},
      {"ftp_list", R"({"hostingId":"h","path":$BAD})", R, remote},
      {"ftp_mkdir", R"({"hostingId":"h","path":$BAD})", R, remote},
      {"ftp_delete", R"({"hostingId":"h","path":$BAD,"isDir":false})", R, remote},
      {"ftp_rename", R"({"hostingId":"h","from":"/a","to":$BAD})", R, remote},
      {"ftp_upload", R"({"hostingId":"h","localPath":$BAD,"remotePath":"/x","transferId":"t"})", L, local},
      {"ftp_upload", R"({"hostingId":"h","localPath":"$O","remotePath":$BAD,"transferId":"t"})", R, remote},
      {"ftp_download", R"({"hostingId":"h","remotePath":"/x","localPath":$BAD,"transferId":"t"})", L, local},
      {"ftp_upload_dir", R"({"hostingId":"h","localDir":$BAD,"remoteDir":"/x","transferId":"t"})", L, local},
      {"ftp_download_dir", R"({"hostingId":"h","remoteDir":$BAD,"localDir":"$D","transferId":"t"})", R, remote},
      {"sftp_connect",
       R"({"hostingId":"h","host":"127.0.0.1","port":1,"username":"u","password":"p","sshKeyPath":$BAD})", L, local},
      {"sftp_list", R"({"hostingId":"h","path":$BAD})", R, remote},
      {"sftp_delete", R"({"hostingId":"h","path":$BAD,"isDir":true})", R, remote},
      {"sftp_rename", R"({"hostingId":"h","from":$BAD,"to":"/b"})", R, remote},
      {"sftp_download", R"({"hostingId":"h","remotePath":$BAD,"localPath":"$W/d","transferId":"t"})", R, remote},
      {"sftp_download_dir", R"({"hostingId":"h","remoteDir":"/x","localDir":$BAD,"transferId":"t"})", L, local},
      {"bunny_storage_delete", R"({"hostingId":"h","path":$BAD,"isDir":false})", R, remote},
      {"bunny_storage_upload", R"({"hostingId":"h","localPath":$BAD,"remotePath":"/x","transferId":"t"})", L, local},
      {"bunny_storage_download_dir", R"({"hostingId":"h","remoteDir":$BAD,"localDir":"$D","transferId":"t"})", R,
       remote},
  };
  // The work folder, and the Trash that a delete would fill.
  auto state = [&] { return disk_state(w) + tree(home / "data/Trash"); };
  const std::string before = state();
  for (const auto& c : cases) {
    std::string text = replace_all(c.args, "$BAD", to_json_text(Json(c.bad)));
    text = replace_all(text, "$V", victim);
    text = replace_all(text, "$O", (w / "other.txt").string());
    text = replace_all(text, "$W", w.string());
    text = replace_all(text, "$Z", (w / "victim.zip").string());
    text = replace_all(text, "$D", (w / "dir").string());
    const char* prefix = c.kind == L ? "Invalid filesystem path: " : c.kind == M ? "Invalid archive entry path: "
                                                                               : "Invalid remote path: ";
    EXPECT_EQ(serve.error(c.cmd, parse_json_strict(text)), prefix + c.bad) << c.cmd << " " << c.args;
    EXPECT_EQ(state(), before) << c.cmd << " " << c.args << " changed something on disk";
  }
  EXPECT_EQ(read_file(w / "victim.txt"), "keep");
}

// A member name holding a NUL, from a zip's central directory or a tar's
// extended header, is refused like a ".." name: the archive cannot be listed
// or extracted, and nothing is written.
TEST(HostileNames, ArchiveMembersWithNulAreRefused) {
  TempDir home;
  python(home, R"(
craft('nul.zip', [{'name': 'a.txt', 'raw': b'a'}, {'name': b'evil\x00/../../x', 'raw': b'x'}])
import tarfile, io
with tarfile.open('nul.tar', 'w', format=tarfile.PAX_FORMAT) as t:
    for n in ['a.txt', 'evil\x00.txt']:
        i = tarfile.TarInfo('placeholder'); i.size = 1; i.pax_headers = {'path': n}
        t.addfile(i, io.BytesIO(b'x'))
)");
  ServeProcess serve(isolated_env(home));
  const std::string nul("\0", 1);
  struct Case {
    const char* archive;
    std::string member;
  } cases[] = {{"nul.zip", "evil" + nul + "/../../x"}, {"nul.tar", "evil" + nul + ".txt"}};
  for (const auto& c : cases) {
    const std::string archive = (home / c.archive).string();
    const std::string refusal = "Invalid archive entry path: " + c.member;
    EXPECT_EQ(serve.error("archive_list", {{"path", archive}}), refusal) << c.archive;
    EXPECT_EQ(serve.error("archive_list_dir", {{"path", archive}}), refusal) << c.archive;
    const fs::path out = home / (std::string("out-") + c.archive);
    EXPECT_EQ(serve.error("archive_extract", {{"archivePath", archive}, {"targetDir", out.string()}}), refusal)
        << c.archive;
    EXPECT_FALSE(fs::exists(out)) << c.archive << ": " << tree(out);
    EXPECT_FALSE(fs::exists(home / "evil")) << c.archive;
  }
}
