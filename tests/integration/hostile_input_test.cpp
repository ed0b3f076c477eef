// Hostile input through the real loopback host: what a local program holding
// the token, or a damaged file, can send. Nothing may kill the host, act on
// another file than the one named, or pass damaged data as good.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/archive_fixtures.h"
#include "support/process_stats.h"
#include "support/sanitizer.h"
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
      {"fs_list_head", R"({"path":$BAD,"count":50})", L, local},
      {"fs_list_page", R"({"path":$BAD,"listing":"","offset":0,"count":50})", L, local},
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

// Single-bit flips anywhere in a .tar.gz: each gzip member is checked against
// the CRC-32 and length of its trailer, so a damaged archive either fails to
// list and to extract (and the extraction leaves nothing behind), or decodes
// to exactly the original bytes (a flip in a field nothing reads).
TEST(HostileArchives, FlippedBitsInAGzipTarAreNeverExtractedAsGood) {
  TempDir home;
  python(home, R"(
import tarfile, io, gzip, random
random.seed(7)
files = [('docs/a.txt', ''.join('line %d of the text\n' % i for i in range(2500)).encode()),
         ('b.bin', bytes(random.getrandbits(8) for _ in range(3000)))]
buf = io.BytesIO()
with tarfile.open(fileobj=buf, mode='w', format=tarfile.USTAR_FORMAT) as t:
    for name, data in files:
        i = tarfile.TarInfo(name); i.size = len(data); i.mtime = 0
        t.addfile(i, io.BytesIO(data))
raw = buf.getvalue()
open('good.tar.gz', 'wb').write(gzip.compress(raw, mtime=0))
open('padded.tar.gz', 'wb').write(gzip.compress(raw, mtime=0) + bytes(4096))
open('garbage.tar.gz', 'wb').write(gzip.compress(raw, mtime=0) + bytes(100) + b'junk')
half = len(raw) // 2
open('two.tar.gz', 'wb').write(gzip.compress(raw[:half], mtime=0) + gzip.compress(raw[half:], mtime=0))
for name, data in files:
    import os; os.makedirs(os.path.dirname('want/' + name) or 'want', exist_ok=True)
    open('want/' + name, 'wb').write(data)
)");
  ServeProcess serve(isolated_env(home));
  const std::string good = read_file(home / "good.tar.gz");
  const Json catalogue = serve.value("archive_list", {{"path", (home / "good.tar.gz").string()}});
  ASSERT_EQ(catalogue.size(), 2u);

  // Zeros after the last member and a second member are read as before;
  // anything else after the padding is damage.
  for (const char* ok : {"padded.tar.gz", "two.tar.gz"}) {
    EXPECT_EQ(serve.value("archive_list", {{"path", (home / ok).string()}}), catalogue) << ok;
  }
  EXPECT_EQ(serve.error("archive_list", {{"path", (home / "garbage.tar.gz").string()}}),
            "Read TAR entry: corrupt gzip stream: data after the padding that follows the last member");

  struct Flip {
    size_t byte;
    int bit;
  };
  std::vector<Flip> flips;
  for (size_t i = 0; i < 10; ++i) flips.push_back({i, static_cast<int>(i % 8)});                      // header
  for (size_t i = 10; i + 8 < good.size(); i += good.size() / 40) flips.push_back({i, static_cast<int>(i % 8)});  // data
  for (size_t i = good.size() - 8; i < good.size(); ++i) flips.push_back({i, static_cast<int>(i % 8)});  // trailer
  size_t refused = 0;
  for (const Flip& f : flips) {
    std::string bad = good;
    bad[f.byte] = static_cast<char>(bad[f.byte] ^ (1 << f.bit));
    const fs::path archive = home / ("flip-" + std::to_string(f.byte) + ".tar.gz");
    write_file(archive, bad);
    const fs::path out = home / ("out-" + std::to_string(f.byte));
    const std::string where = "byte " + std::to_string(f.byte) + " of " + std::to_string(good.size());
    Json listed = serve.invoke("archive_list", {{"path", archive.string()}});
    Json extracted = serve.invoke("archive_extract", {{"archivePath", archive.string()}, {"targetDir", out.string()}});
    if (extracted["ok"] == true) {
      EXPECT_EQ(listed, (Json{{"ok", true}, {"value", catalogue}})) << where;
      EXPECT_EQ(tree(out), tree(home / "want")) << where;
      EXPECT_EQ(read_file(out / "docs/a.txt"), read_file(home / "want/docs/a.txt")) << where;
      EXPECT_EQ(read_file(out / "b.bin"), read_file(home / "want/b.bin")) << where;
    } else {
      ++refused;
      EXPECT_FALSE(listed["ok"].get<bool>()) << where << ": listed, but not extracted";
      EXPECT_FALSE(fs::exists(out)) << where << ": not rolled back: " << tree(out);
    }
    if (f.byte >= good.size() - 8) {
      const std::string check = f.byte < good.size() - 4 ? "incorrect data check" : "incorrect length check";
      EXPECT_EQ(extracted["error"], "Read TAR entry: corrupt gzip stream: " + check) << where;
    }
  }
  // Most flips in the compressed data change what it decodes to.
  EXPECT_GT(refused, flips.size() / 2);
}

// A zip whose central directory names the same compressed bytes for many
// members (a few kilobytes that would extract to hundreds of megabytes), or
// whose member data run into the central directory, is refused as damaged
// before anything is written.
TEST(HostileArchives, OverlappingZipMembersAreRefused) {
  TempDir home;
  python(home, R"(
raw = bytes(1 << 20)
data = deflate(raw)
def local(name, method, data, csize, size, crc):
    return struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, method, 0, 0x21, crc, csize, size, len(name), 0) + name + data
def central(name, method, csize, size, crc, off):
    return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, (3 << 8) | 20, 20, 0, method, 0, 0x21, crc, csize, size,
                       len(name), 0, 0, 0, 0, 0o100644 << 16, off) + name
def finish(path, body, cd, count):
    open(path, 'wb').write(body + cd + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, len(cd), len(body), 0))
body = local(b'z.bin', 8, data, len(data), len(raw), zlib.crc32(raw))
finish('bomb.zip', body, b''.join(central(b'z%03d.bin' % i, 8, len(data), len(raw), zlib.crc32(raw), 0) for i in range(300)), 300)
# A stored member whose recorded size reaches 30 bytes into the directory.
body = local(b'a.txt', 0, b'hello', 35, 35, 0)
finish('into-directory.zip', body, central(b'a.txt', 0, 35, 35, 0, 0), 1)
# The same member twice, under the same local header.
body = local(b'a.txt', 0, b'hello', 5, 5, zlib.crc32(b'hello'))
finish('twice.zip', body, central(b'a.txt', 0, 5, 5, zlib.crc32(b'hello'), 0) + central(b'b.txt', 0, 5, 5, zlib.crc32(b'hello'), 0), 2)
)");
  ServeProcess serve(isolated_env(home));
  const std::string refusal = "Read ZIP: invalid Zip archive: Member data overlap another member or the central directory";
  for (const char* name : {"bomb.zip", "into-directory.zip", "twice.zip"}) {
    const std::string archive = (home / name).string();
    EXPECT_LT(fs::file_size(archive), 20000u) << name;  // the bomb would write 300 MiB
    EXPECT_EQ(serve.error("archive_list", {{"path", archive}}), refusal) << name;
    EXPECT_EQ(serve.error("archive_read_hex", {{"archivePath", archive}, {"entryPath", "a.txt"}, {"offset", 0}, {"length", 16}}),
              refusal)
        << name;
    const fs::path out = home / (std::string("out-") + name);
    EXPECT_EQ(serve.error("archive_extract", {{"archivePath", archive}, {"targetDir", out.string()}}), refusal) << name;
    EXPECT_FALSE(fs::exists(out)) << name << ": " << tree(out);
  }
}

// Archive commands refuse what is not a regular file before opening it, and
// open without waiting: FIFOs named like archives, more of them at once than
// the runtime has workers, answer at once and leave the workers free.
TEST(HostileArchives, FifosAndDevicesNamedLikeArchivesAreRefusedAtOnce) {
  TempDir home;
  ServeProcess serve(isolated_env(home));
  std::vector<std::pair<std::string, Json>> calls;
  for (const char* name : {"pipe.zip", "pipe.tar.gz", "pipe.tar", "dir.zip", "zero.tar"}) {
    const std::string path = (home / name).string();
    if (std::string(name).rfind("pipe", 0) == 0) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    }
    if (std::string(name) == "dir.zip") fs::create_directory(path);
    if (std::string(name) == "zero.tar") fs::create_symlink("/dev/zero", path);
    calls.push_back({"archive_list", {{"path", path}}});
    calls.push_back({"archive_list_dir", {{"path", path}, {"innerPath", "a"}}});
    calls.push_back({"archive_read_text", {{"archivePath", path}, {"entryPath", "a.txt"}}});
    calls.push_back({"archive_read_hex", {{"archivePath", path}, {"entryPath", "a.txt"}, {"offset", 0}, {"length", 16}}});
    calls.push_back({"archive_extract", {{"archivePath", path}, {"targetDir", (home / "out").string()}}});
  }
  // Three rounds at once: far more than the workers, if any of them waited.
  std::vector<std::future<Json>> answers;
  for (int round = 0; round < 3; ++round) {
    for (const auto& [cmd, args] : calls) {
      answers.push_back(std::async(std::launch::async, [&serve, cmd = cmd, args = args] { return serve.invoke(cmd, args); }));
    }
  }
  for (size_t i = 0; i < answers.size(); ++i) {
    ASSERT_EQ(answers[i].wait_for(std::chrono::seconds(60)), std::future_status::ready) << "call " << i << " waits";
    const auto& [cmd, args] = calls[i % calls.size()];
    const std::string path = args.contains("path") ? args["path"] : args["archivePath"];
    EXPECT_EQ(answers[i].get(), (Json{{"ok", false}, {"error", "Open archive " + path + ": Not a regular file"}}))
        << cmd << " " << path;
  }
  EXPECT_FALSE(fs::exists(home / "out"));
  EXPECT_TRUE(serve.value("fs_list", {{"path", home.path().string()}}).is_array());  // the workers are free
}


// The largest hex view (8 MiB of bytes, about 50 MB of lines) takes memory in
// proportion to its answer while it is made, and gives it back afterwards.
TEST(HostileMemory, HexViewsUseMemoryInProportionToTheirAnswer) {
  TempDir home;
  python(home, R"(
import random
random.seed(3)
data = bytes(random.getrandbits(8) for _ in range(8 << 20))
open('big.bin', 'wb').write(data)
zipfile.ZipFile('big.zip', 'w', zipfile.ZIP_STORED).writestr('big.bin', data)
)");
  ServeProcess serve(isolated_env(home));
  const Json views[] = {
      Json{{"cmd", "fs_read_hex"}, {"args", {{"path", (home / "big.bin").string()}, {"offset", 0}, {"length", 8 << 20}}}},
      Json{{"cmd", "archive_read_hex"},
           {"args", {{"archivePath", (home / "big.zip").string()}, {"entryPath", "big.bin"}, {"offset", 0}, {"length", 8 << 20}}}},
  };
  for (const Json& view : views) {
    const uint64_t before = status_kb(serve.pid(), "VmRSS");
    write_file("/proc/" + std::to_string(serve.pid()) + "/clear_refs", "5");  // restart the peak from here
    HttpReply r = post_invoke(serve, to_json_text(view));
    ASSERT_EQ(r.status, 200);
    const uint64_t answer_kb = r.body.size() / 1024;
    ASSERT_GT(answer_kb, 45000u) << view["cmd"];
    EXPECT_EQ(r.body.rfind(R"({"ok":true,"value":[{"offset":0,"hex":")", 0), 0u) << view["cmd"];
    const uint64_t peak = status_kb(serve.pid(), "VmHWM") - before;
    const uint64_t after = status_kb(serve.pid(), "VmRSS");
    if (kSanitizedBuild) continue;  // shadow memory: no threshold holds
    EXPECT_LT(peak, 3 * answer_kb) << view["cmd"] << ": peak " << peak << " kB for " << answer_kb << " kB";
    EXPECT_LT(after, before + answer_kb / 3) << view["cmd"] << ": kept " << after - before << " kB";
  }
}

namespace {

// A raw connection to the host, for requests no well-behaved client sends.
class RawConnection {
 public:
  explicit RawConnection(uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  void send(const std::string& data) {
    for (size_t off = 0; off < data.size();) {
      ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  // Everything the host sends until it closes the connection; nullopt when
  // it is still open after the time-out.
  std::optional<std::string> read_to_end(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[65536];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

int status_of(const std::string& reply) {
  return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(reply.substr(9, 3)) : 0;
}


}  // namespace

// Requests the parser refuses are answered, not dropped: 400 for a malformed
// one or two Host headers, 431 for a head over 64 KiB, 413 for a body over the
// limit; then the connection is closed.
TEST(HostileHost, MalformedAndOversizedRequestsAreAnswered) {
  TempDir home;
  ServeProcess serve(isolated_env(home));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(serve.port()) + "\r\n";
  const std::string token = "x-quarn-ipc-token: " + serve.token() + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"not HTTP", "GARBAGE\r\n\r\n", 400},
      {"a header line without a colon", "GET / HTTP/1.1\r\n" + host + "No colon here\r\n\r\n", 400},
      {"a length that is no number", "POST /ipc/invoke HTTP/1.1\r\n" + host + token + "Content-Length: ten\r\n\r\n", 400},
      {"a damaged chunk", "POST /ipc/invoke HTTP/1.1\r\n" + host + token + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"two Host headers", "POST /ipc/invoke HTTP/1.1\r\n" + host + host + token + "Content-Length: 2\r\n\r\n{}", 400},
      {"a head over 64 KiB", "GET /?token=" + serve.token() + " HTTP/1.1\r\n" + host + "X-Big: " + std::string(70000, 'a') + "\r\n\r\n", 431},
      {"a body over the limit", "POST /ipc/invoke HTTP/1.1\r\n" + host + token + "Content-Length: 600000000\r\n\r\n{", 413},
  };
  for (const auto& c : cases) {
    RawConnection conn(serve.port());
    conn.send(c.request);
    auto reply = conn.read_to_end();
    ASSERT_TRUE(reply.has_value()) << c.what << ": the connection stayed open";
    EXPECT_EQ(status_of(*reply), c.status) << c.what << ": " << reply->substr(0, 200);
    EXPECT_NE(reply->find("Connection: close"), std::string::npos) << c.what;
  }
  expect_alive(serve, "after the malformed requests");
}

// A connection that sends nothing, or only part of a request, is closed once
// the request time-out passes; one that is served in time is not.
TEST(HostileHost, SlowRequestsTimeOut) {
  TempDir home;
  auto env = isolated_env(home);
  env["QUARN_REQUEST_TIMEOUT_MS"] = "1500";
  ServeProcess serve(env);
  const std::string head = "POST /ipc/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(serve.port()) +
                           "\r\nx-quarn-ipc-token: " + serve.token() + "\r\n";
  struct Case {
    const char* what;
    std::string sent;
  } cases[] = {
      {"nothing sent", ""},
      {"half a head", head},
      {"half a body", head + "Content-Length: 60\r\n\r\n{\"cmd\":"},
  };
  std::vector<std::unique_ptr<RawConnection>> conns;
  for (const auto& c : cases) {
    conns.push_back(std::make_unique<RawConnection>(serve.port()));
    conns.back()->send(c.sent);
  }
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < conns.size(); ++i) {
    auto rest = conns[i]->read_to_end(std::chrono::seconds(30));
    EXPECT_TRUE(rest.has_value()) << cases[i].what << ": still open";
    EXPECT_EQ(rest.value_or("?"), "") << cases[i].what;
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  expect_alive(serve, "after the time-outs");
}

// Idle and half-sent connections far beyond what the host may hold (its
// descriptor limit lowered while it runs) neither stop it answering nor make
// it spin: it closes the connections that waited longest, and when it is out
// of descriptors it pauses before accepting again.
TEST(HostileHost, IdleConnectionsBeyondTheDescriptorLimit) {
  struct Case {
    const char* what;
    size_t spare;  // descriptors allowed beyond those open at the start
  } cases[] = {{"out of descriptors", 6}, {"at the connection cap", 100}};
  for (const auto& c : cases) {
    TempDir home;
    ServeProcess serve(isolated_env(home));
    expect_alive(serve, c.what);
    const size_t limit = open_descriptors(serve.pid()) + c.spare;
    must("prlimit --pid " + std::to_string(serve.pid()) + " --nofile=" + std::to_string(limit) + ":" +
         std::to_string(limit));
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 300; ++i) {
      idle.push_back(std::make_unique<RawConnection>(serve.port()));
      ASSERT_TRUE(idle.back()->connected()) << c.what << " " << i;
      if (i % 2) idle.back()->send("POST /ipc/invoke HTTP/1.1\r\n");
    }
    // Once the queue of connections is worked off, the host rests.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const uint64_t before = cpu_ticks(serve.pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(cpu_ticks(serve.pid()) - before, 20u) << c.what << ": the host spins";
    // A real request is served in its turn.
    auto served = std::async(std::launch::async, [&] {
      return post_invoke(serve, R"({"cmd":"cancel_transfer","args":{"transferId":"x"}})").body;
    });
    ASSERT_EQ(served.wait_for(std::chrono::seconds(60)), std::future_status::ready) << c.what;
    EXPECT_EQ(served.get(), R"({"ok":true,"value":false})") << c.what;
    EXPECT_LE(open_descriptors(serve.pid()), limit) << c.what;
  }
}

// An event-stream client that never reads is disconnected once it falls too
// far behind, instead of having every event queued for it (75 MB of events
// here); a new stream works.
TEST(HostileHost, EventStreamClientThatNeverReads) {
  TempDir home;
  ServeProcess serve(isolated_env(home));
  RawConnection stuck(serve.port(), 4096);
  stuck.send("GET /ipc/events?token=" + serve.token() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
             std::to_string(serve.port()) + "\r\n\r\n");
  const uint64_t before = status_kb(serve.pid(), "VmRSS");
  // Each menu reaches every stream as an event of about 256 KB.
  const Json payload{{"id", "m"}, {"items", Json::array({Json{{"kind", "action"}, {"action", "a"},
                                                               {"label", std::string(256 << 10, 'x')},
                                                               {"enabled", true}}})}, {"x", 0}, {"y", 0}};
  const std::string body = to_json_text(Json{{"cmd", "ui_show_context_menu"}, {"args", {{"payload", payload}}}});
  uint64_t peak = 0;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(post_invoke(serve, body).body, R"({"ok":true,"value":null})") << i;
    peak = std::max(peak, status_kb(serve.pid(), "VmRSS"));
  }
  if (!kSanitizedBuild) {  // shadow memory: no threshold holds
    EXPECT_LT(peak - before, 32u * 1024) << "the host queued " << (peak - before) << " kB for a client that never reads";
  }
  // The stuck client was disconnected: what its buffers hold, then the end.
  auto rest = stuck.read_to_end(std::chrono::seconds(30));
  ASSERT_TRUE(rest.has_value()) << "the stuck client is still connected";
  EXPECT_LT(rest->size(), 40u << 20);
  auto fresh = serve.events();
  serve.value("ui_show_context_menu", {{"payload", {{"id", "n"}, {"items", Json::array()}, {"x", 1}, {"y", 2}}}});
  auto ev = fresh->next();
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->payload["menu"]["id"], "n");
}
