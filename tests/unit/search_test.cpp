#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "commands/search/glob.h"
#include "commands/search/search.h"
#include "services/local/local_ops_util.h"
#include "services/local/text.h"
#include "support/capture.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "util/error.h"

using namespace quarn;
using namespace quarn::commands::search;
using namespace quarn::services::local;
using quarn::test::run_unprivileged;
using quarn::test::error_of;
using quarn::test::TempDir;
using quarn::test::write_file;
namespace fs = std::filesystem;

namespace {

SearchOptions name_search(std::string pattern, bool recursive = true, bool case_sensitive = false) {
  SearchOptions o;
  o.name_pattern = std::move(pattern);
  o.recursive = recursive;
  o.case_sensitive = case_sensitive;
  return o;
}

SearchOptions content_search(std::string text, bool case_sensitive = false) {
  SearchOptions o = name_search("*", true, case_sensitive);
  o.content_pattern = std::move(text);
  return o;
}

std::set<std::string> names(const SearchResponse& r) {
  std::set<std::string> out;
  for (const auto& hit : r.results) out.insert(hit.name);
  return out;
}

}  // namespace

TEST(SearchGlob, PatternTable) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*", "anything", true},
      {"*", "", true},
      {"*.txt", "notes.txt", true},
      {"*.txt", "notes.txt.bak", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"?.md", "a.md", true},
      {"?.md", "ab.md", false},
      // `?` takes one byte: a two-byte letter needs two of them.
      {"?.txt", "\xC3\xA9.txt", false},
      {"??.txt", "\xC3\xA9.txt", true},
      {"*\xC3\xA9*", "caf\xC3\xA9.txt", true},
      {"[abc].log", "b.log", true},
      {"[a-c].log", "d.log", false},
      {"[!a-c].log", "d.log", true},
      {"[^a-c].log", "a.log", false},
      {"[]]x", "]x", true},
      {"[!]]x", "ax", true},
      {"[a-", "a-", false},          // unclosed set: matches nothing
      {"file[", "file[", false},
      {"trailing\\", "trailing\\", false},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"\\?\\[", "?[", true},
      {"a\\tb", "a\tb", true},     // \t is a tab
      {"a\\qb", "aqb", true},      // other escapes are literal
      {"{report}.pdf", "report.pdf", true},
      {"{*.txt}", "a.txt", true},
      {"*.{txt", "a.{txt", false},   // the half of "*.{txt,md}" before the comma
      {"md}", "md}", true},          // and the half after it
      {"{a}{b}", "ab", true},
      {"!*.txt", "a.md", true},
      {"!*.txt", "a.txt", false},
      {"!", "x", true},
      {"\\!x", "!x", true},
      {"!x", "!x", true},
      {"!*", "anything", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Glob(c.pattern).matches(c.name), c.matches) << c.pattern << " vs " << c.name;
}

TEST(SearchGlob, ListsCaseAndTrimming) {
  struct Case {
    const char* list;
    bool case_sensitive;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.TXT", false, "a.txt", true},
      {"*.TXT", true, "a.txt", false},
      {" *.md ,  *.txt ", true, "a.txt", true},
      {"*.md, *.txt", true, "a.rs", false},
      {"", true, "whatever", true},
      {" , ,", true, "whatever", true},
      {"\xC3\x89*", false, "\xC3\xA9" "cole", true},                  // É* finds école
      {"\xC3\x89*", true, "\xC3\xA9" "cole", false},
      {"*\xCE\xA3*", false, "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1", true},  // Σ inside a word: σ
      {"[A-Z]*", false, "readme", true},
      {"!*.LOG", false, "x.log", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NamePatterns(c.list, c.case_sensitive).matches(c.name), c.matches) << c.list << " vs " << c.name;
  }
}

TEST(SearchText, FinderAgreesWithAPlainSearch) {
  // Every needle position in texts of many lengths, so that matches fall at
  // both ends and across the vector blocks.
  const std::string needles[] = {"x", "ab", "Needle", "zq", "a-b c", "\xC3\xA9t\xC3\xA9"};
  for (const auto& needle : needles) {
    for (size_t len = 0; len < 70; ++len) {
      for (size_t at = 0; at + needle.size() <= len; at += 7) {
        std::string hay(len, '.');
        hay.replace(at, needle.size(), needle);
        EXPECT_EQ(TextFinder(needle, false).find(hay), hay.find(needle)) << needle << " " << len << " " << at;
        std::string upper = hay;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string lower_needle = needle;
        for (auto& c : lower_needle) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(TextFinder(lower_needle, true).find(upper), hay.find(needle)) << needle << " folded " << len;
      }
    }
  }
  EXPECT_EQ(TextFinder("abc", false).find("abcabc", 1), 3u);
  EXPECT_EQ(TextFinder("abc", false).find("ab"), std::string_view::npos);
  EXPECT_EQ(TextFinder("needle", true).find(std::string(40, 'n') + "NEEDLE"), 40u);
  EXPECT_EQ(TextFinder("@", true).find("`@"), 1u);  // folding touches letters only
}

TEST(SearchText, Utf8CheckAndTrimming) {
  struct Case {
    std::string text;
    bool valid, ascii, fold_exact;
  };
  const Case cases[] = {
      {"", true, true, true},
      {std::string(40, 'a'), true, true, true},
      {std::string(20, 'a') + "\xC3\xA9" + std::string(20, 'b'), true, false, true},
      {"a\xE2\x84\xAA", true, false, false},   // KELVIN SIGN
      {"\xC4\xB0x", true, false, false},        // I WITH DOT ABOVE
      {std::string(31, 'a') + "\xE2\x82", false, false, false},
      {"\xED\xA0\x80", false, false, false},   // a surrogate
      {"\xF0\x9F\x98\x80", true, false, true},
      {"a\xFF", false, false, false},
  };
  for (const auto& c : cases) {
    const Utf8Check r = check_utf8(c.text.data(), c.text.size());
    EXPECT_EQ(r.valid, c.valid) << c.text;
    if (!c.valid) continue;
    EXPECT_EQ(r.ascii, c.ascii) << c.text;
    EXPECT_EQ(r.ascii_fold_exact, c.fold_exact) << c.text;
  }
  EXPECT_EQ(quarn::services::local::trim_unicode_space("\xE3\x80\x80 \tx y\xC2\xA0\n"), "x y");
  EXPECT_EQ(first_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
}

TEST(SearchOptionsReader, ObjectArrayAndErrors) {
  SearchOptions o = read_search_options(Json::parse(
      R"({"namePattern":"*.c","contentPattern":null,"recursive":true,"caseSensitive":false,"showHidden":null,"extra":1})"));
  EXPECT_EQ(o.name_pattern, "*.c");
  EXPECT_FALSE(o.content_pattern);
  EXPECT_FALSE(o.show_hidden);
  o = read_search_options(Json::parse(R"(["x","t",false,true,false,1,9])"));
  EXPECT_EQ(o.content_pattern, std::optional<std::string>("t"));
  EXPECT_EQ(o.show_hidden, std::optional<bool>(false));
  EXPECT_EQ(o.min_size, std::optional<uint64_t>(1));
  EXPECT_EQ(o.max_size, std::optional<uint64_t>(9));

  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"recursive":true,"caseSensitive":true})", "missing field `namePattern`"},
      {R"({"namePattern":"*","caseSensitive":true})", "missing field `recursive`"},
      {R"({"namePattern":"*","recursive":true})", "missing field `caseSensitive`"},
      {R"({"namePattern":null,"recursive":true,"caseSensitive":true})", "invalid type: null, expected a string"},
      {R"({"namePattern":"*","recursive":1,"caseSensitive":true})", "invalid type: integer `1`, expected a boolean"},
      {R"({"namePattern":"*","recursive":true,"caseSensitive":true,"minSize":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"(["*",null,true])", "invalid length 3, expected struct SearchOptions with 7 elements"},
      {R"("*")", "invalid type: string \"*\", expected struct SearchOptions"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { read_search_options(Json::parse(c.json)); }), c.error) << c.json;
  }
  EXPECT_EQ(error_of([] {
              read_search_options(
                  parse_json_strict(R"({"namePattern":"*","recursive":true,"caseSensitive":true,"recursive":false})"));
            }),
            "duplicate field `recursive`");
}

TEST(SearchWalk, PreconditionsAndRecursion) {
  TempDir dir;
  write_file(dir / "top.txt", "x");
  fs::create_directories(dir / "sub/deeper");
  write_file(dir / "sub/inner.txt", "x");
  write_file(dir / "sub/deeper/deep.TXT", "x");
  fs::create_symlink(dir / "sub", dir / "link-to-sub");

  EXPECT_EQ(error_of([] { fs_search("relative/dir", name_search("*")); }), "Local directory not found: relative/dir");
  const std::string file = (dir / "top.txt").string();
  EXPECT_EQ(error_of([&] { fs_search(file, name_search("*")); }), "Local directory not found: " + file);

  SearchResponse all = fs_search(dir.path().string(), name_search("*.txt"));
  EXPECT_EQ(names(all), (std::set<std::string>{"top.txt", "inner.txt", "deep.TXT"}));  // the link is not walked
  EXPECT_EQ(all.skipped, 0u);
  EXPECT_FALSE(all.first_error);
  for (const auto& hit : all.results) {
    EXPECT_EQ(hit.path.rfind(dir.path().string() + "/", 0), 0u) << hit.path;
    EXPECT_EQ(hit.modified.size(), 16u) << hit.modified;
    EXPECT_FALSE(hit.match_line);
  }

  SearchResponse flat = fs_search(dir.path().string() + "/", name_search("*", false));
  EXPECT_EQ(names(flat), (std::set<std::string>{"top.txt", "sub", "link-to-sub"}));
  for (const auto& hit : flat.results) {
    EXPECT_EQ(hit.path, dir.path().string() + "/" + hit.name);  // no doubled slash
    if (hit.name == "sub") {
      EXPECT_TRUE(hit.is_directory && !hit.is_symlink && hit.size == 0);
    }
    if (hit.name == "link-to-sub") {
      EXPECT_TRUE(!hit.is_directory && hit.is_symlink);
    }
  }
  // A folder before its contents.
  SearchResponse ordered = fs_search(dir.path().string(), name_search("*"));
  std::vector<std::string> paths;
  for (const auto& hit : ordered.results) paths.push_back(hit.name);
  auto pos = [&](const std::string& n) { return std::find(paths.begin(), paths.end(), n) - paths.begin(); };
  EXPECT_LT(pos("sub"), pos("inner.txt"));
  EXPECT_LT(pos("deeper"), pos("deep.TXT"));

  // Case-sensitive names; size bounds leave out folders at minSize 1.
  EXPECT_EQ(names(fs_search(dir.path().string(), name_search("*.txt", true, true))),
            (std::set<std::string>{"top.txt", "inner.txt"}));
  SearchOptions sized = name_search("*");
  sized.min_size = 1;
  sized.max_size = 1;
  EXPECT_EQ(names(fs_search(dir.path().string(), sized)), (std::set<std::string>{"top.txt", "inner.txt", "deep.TXT"}));
}

TEST(SearchWalk, HiddenEntries) {
  TempDir dir;
  fs::create_directories(dir / ".hidden-root/.git/objects");
  fs::create_directories(dir / ".hidden-root/src");
  write_file(dir / ".hidden-root/.git/objects/pack", "x");
  write_file(dir / ".hidden-root/src/main.c", "x");
  write_file(dir / ".hidden-root/.env", "x");
  const std::string root = (dir / ".hidden-root").string();

  SearchOptions hide = name_search("*");
  hide.show_hidden = false;
  EXPECT_EQ(names(fs_search(root, hide)), (std::set<std::string>{"src", "main.c"}));
  SearchOptions absent = name_search("*");
  EXPECT_EQ(names(fs_search(root, absent)), (std::set<std::string>{".git", "objects", "pack", "src", "main.c", ".env"}));
  absent.show_hidden = true;
  EXPECT_EQ(fs_search(root, absent).results.size(), 6u);

  EXPECT_TRUE(keep_search_entry(0, ".root", false));
  EXPECT_FALSE(keep_search_entry(1, ".x", false));
  EXPECT_TRUE(keep_search_entry(1, ".x", std::nullopt));
}

TEST(SearchWalk, HitLimitAndDeepTrees) {
  TempDir dir;
  fs::create_directories(dir / "a");
  for (int i = 0; i < 1000; ++i) write_file(dir / "a" / ("f" + std::to_string(i)), "");
  SearchResponse exact = fs_search(dir.path().string(), name_search("f*"));
  EXPECT_EQ(exact.results.size(), 1000u);
  EXPECT_FALSE(exact.limited);
  write_file(dir / "a/f1000", "");
  SearchResponse over = fs_search(dir.path().string(), name_search("f*"));
  EXPECT_EQ(over.results.size(), 1000u);
  EXPECT_TRUE(over.limited);

  // A tree deeper than the open-handle limit, with siblings at every level
  // that are found after the handles were read ahead and closed.
  fs::path p = dir / "deep";
  for (int level = 0; level < 25; ++level) {
    fs::create_directories(p);
    for (int k = 0; k < 3; ++k) write_file(p / ("leaf" + std::to_string(level) + "_" + std::to_string(k)), "");
    p /= "d" + std::to_string(level);
  }
  SearchResponse deep = fs_search((dir / "deep").string(), name_search("leaf*"));
  EXPECT_EQ(deep.results.size(), 75u);
  EXPECT_EQ(deep.skipped, 0u);
}

TEST(SearchContent, MatchLinesAndWhatIsLeftOut) {
  TempDir dir;
  write_file(dir / "third.txt", "one\ntwo\n   Hello World  \t\nfour\nhello again\n");
  write_file(dir / "crlf.txt", "alpha\r\nbeta needle\r\n");
  write_file(dir / "long.txt", std::string(300, 'n') + "\n");
  write_file(dir / "nul.txt", std::string("needle\0", 7));
  write_file(dir / "bad-utf8.txt", "needle \xFF");
  fs::create_directories(dir / "needle-folder");
  fs::create_symlink(dir / "third.txt", dir / "link.txt");
  // Lower-casing changes this line's length (U+023A is 2 bytes, its lower
  // case 3): the line found must still be the original one.
  write_file(dir / "shift.txt", "\xC8\xBA\xC8\xBA\xC8\xBA\nsecond\nA HELLO B\n");
  // Characters whose lower case is ASCII: KELVIN SIGN is a "k".
  write_file(dir / "kelvin.txt", "zero\n 300 \xE2\x84\xAA \n");

  SearchResponse r = fs_search(dir.path().string(), content_search("HELLO"));
  std::map<std::string, std::string> lines;
  for (const auto& hit : r.results) lines[hit.name] = hit.match_line.value_or("<null>");
  EXPECT_EQ(lines, (std::map<std::string, std::string>{{"third.txt", "Hello World"}, {"shift.txt", "A HELLO B"}}));
  EXPECT_EQ(r.skipped, 0u);

  SearchResponse kelvin = fs_search(dir.path().string(), content_search("300 K"));
  ASSERT_EQ(kelvin.results.size(), 1u);
  EXPECT_EQ(*kelvin.results[0].match_line, "300 \xE2\x84\xAA");
  EXPECT_TRUE(fs_search(dir.path().string(), content_search("300 K", true)).results.empty());

  // A text sought through the full lower case, in a file whose lower case has
  // its own length but shifted lines (U+023A grows by a byte, U+1E9E shrinks).
  TempDir other;
  write_file(other / "same-size.txt", "\xC8\xBA\n\xC3\x89" "COLE libre\n\xE1\xBA\x9E\n");
  SearchResponse ecole = fs_search(other.path().string(), content_search("\xC3\xA9" "cole"));
  ASSERT_EQ(ecole.results.size(), 1u);
  EXPECT_EQ(*ecole.results[0].match_line, "\xC3\x89" "COLE libre");

  EXPECT_EQ(names(fs_search(dir.path().string(), content_search("HELLO", true))), (std::set<std::string>{"shift.txt"}));
  EXPECT_EQ(names(fs_search(dir.path().string(), content_search("needle"))), (std::set<std::string>{"crlf.txt"}));
  // The carriage return before a line feed belongs to the break, not the line.
  EXPECT_TRUE(fs_search(dir.path().string(), content_search("needle\r")).results.empty());
  EXPECT_TRUE(fs_search(dir.path().string(), content_search("alpha\r\nbeta")).results.empty());

  SearchResponse longest = fs_search(dir.path().string(), content_search("nnn"));
  ASSERT_EQ(longest.results.size(), 1u);
  EXPECT_EQ(*longest.results[0].match_line, std::string(200, 'n'));

  // An empty content text is a name-only search.
  SearchResponse empty = fs_search(dir.path().string(), content_search(""));
  EXPECT_EQ(empty.results.size(), 9u);
  EXPECT_FALSE(empty.results[0].match_line);
}

TEST(SearchContent, SizeLimitAndSpecialFiles) {
  TempDir dir;
  std::string big(10 * 1024 * 1024, 'a');
  big.replace(big.size() - 7, 6, "needle");
  write_file(dir / "exact.txt", big);
  write_file(dir / "over.txt", big + "a");
  ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0644), 0);
  SearchResponse r = fs_search(dir.path().string(), content_search("needle"));
  EXPECT_EQ(names(r), (std::set<std::string>{"exact.txt"}));
  EXPECT_EQ(r.skipped, 0u);
  // A name search lists the FIFO without reading it.
  EXPECT_EQ(names(fs_search(dir.path().string(), name_search("pipe*"))), (std::set<std::string>{"pipe.txt"}));
}

TEST(SearchContent, UnreadableEntriesAreCountedNotFatal) {
  TempDir dir;
  fs::create_directories(dir / "open");
  fs::create_directories(dir / "locked");
  write_file(dir / "open/a.txt", "needle");
  write_file(dir / "locked/b.txt", "needle");
  write_file(dir / "secret.txt", "needle");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir / "open").c_str(), 0755);
  ::chmod((dir / "open/a.txt").c_str(), 0644);
  ::chmod((dir / "locked").c_str(), 0);
  ::chmod((dir / "secret.txt").c_str(), 0200);
  // TempDir's parent may be closed to others: search from inside it.
  std::string parent = dir.path().parent_path().string();
  struct stat pst {};
  ::stat(parent.c_str(), &pst);
  if (::geteuid() == 0 && (pst.st_mode & 0001) == 0) GTEST_SKIP() << "the temporary folder is not open to other users";

  const std::string root = dir.path().string();
  const std::string names_out = run_unprivileged([&] {
    SearchResponse r = fs_search(root, name_search("*.txt"));
    return std::to_string(r.skipped) + "|" + r.first_error.value_or("") + "|" + std::to_string(r.results.size());
  });
  EXPECT_EQ(names_out, "1|IO error for operation on " + root + "/locked: Permission denied (os error 13)|2");

  const std::string content_out = run_unprivileged([&] {
    SearchResponse r = fs_search(root, content_search("needle"));
    std::string hits;
    for (const auto& h : r.results) hits += h.name;
    return std::to_string(r.skipped) + "|" + hits;
  });
  EXPECT_EQ(content_out, "2|a.txt");
  const std::string first = run_unprivileged([&] {
    SearchOptions o = content_search("needle");
    o.recursive = false;
    return fs_search(root, o).first_error.value_or("");
  });
  EXPECT_EQ(first, root + "/secret.txt: Permission denied (os error 13)");
}
