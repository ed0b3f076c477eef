// The differential check of the agent's masking (bench/masking_diff.sh) on
// a small fixture: a stand-in BASE, a measuring command that masks lines of
// its own, against the built quarn through its bridge. A line BASE masked
// that the working tree shows fails the check and is listed with its file,
// unless the allow-list says why it is public; a line the working tree
// masks and BASE showed is listed as newly masked and fails nothing.
#include <gtest/gtest.h>

#include <string>

#include "support/capture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using quarn::test::TempDir;
using quarn::test::write_file;

namespace {

// BASE's stand-in: previews a file line by line, masking the lines that
// hold "retries" (as BASE once took them for secrets) and showing the
// others as written, the floor's lines included ("token" shows); a file
// named "parser.c" it withholds whole.
constexpr const char* kStandIn = R"PY(
import json, sys
for request in sys.stdin:
    request = json.loads(request)
    if request.get("path", "").endswith("parser.c"):
        print(json.dumps({"error": "holds credentials"}), flush=True)
        continue
    text = open(request["path"], encoding="utf-8").read() if request["tool"] == "preview" else request["text"]
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    shown = [line.split("=")[0] + "= [masked]" if "retries" in line else line for line in lines]
    print(json.dumps({"text": "\n".join(shown)}), flush=True)
)PY";

struct CheckRun {
  int status = -1;
  std::string out;
};

CheckRun check(const TempDir& dir, const std::string& allowed) {
  write_file(dir / "allowed.txt", allowed);
  const std::string command = "bash " QUARN_SOURCE_DIR "/bench/masking_diff.sh --inputs '' --no-shapes"
                              " --base-command 'python3 " + (dir / "stand_in.py").string() +
                              "' --head-quarn " QUARN_BINARY " --tree fixture=" + (dir / "list.txt").string() +
                              " --allowed " + (dir / "allowed.txt").string() + " 2>&1; echo \"exit=$?\"";
  CheckRun run;
  run.out = quarn::test::command_output(command);
  const size_t at = run.out.rfind("exit=");
  if (at != std::string::npos) run.status = std::stoi(run.out.substr(at + 5));
  return run;
}

// The stand-in and one file of the given text at `relative` under the
// folder, listed as the fixture's tree; answers the file's path.
fs::path fixture(const TempDir& dir, const std::string& relative, const std::string& text) {
  write_file(dir / "stand_in.py", kStandIn);
  const fs::path file = dir / relative;
  fs::create_directories(file.parent_path());
  write_file(file, text);
  write_file(dir / "list.txt", file.string() + "\n");
  return file;
}

}  // namespace

TEST(MaskingDiff, ALineBaseMaskedThatComesBackFailsUnlessAllowedAndNewMasksAreListed) {
  TempDir dir("quarn-masking-diff-");
  const fs::path settings = fixture(dir, "site/settings.ini", "color = blue\nretries = 3\ntoken = kept-by-base\n");

  const CheckRun failed = check(dir, "");
  EXPECT_EQ(failed.status, 1) << failed.out;
  const size_t back = failed.out.find("lines BASE masked that come back: 1");
  const size_t fresh = failed.out.find("lines newly masked: 1");
  ASSERT_NE(back, std::string::npos) << failed.out;
  ASSERT_NE(fresh, std::string::npos) << failed.out;
  // The line that came back, with its file and both answers.
  const std::string came_back = failed.out.substr(back, fresh - back);
  EXPECT_NE(came_back.find(settings.string() + ":2\n"), std::string::npos) << came_back;
  EXPECT_NE(came_back.find("line: retries = 3\n"), std::string::npos) << came_back;
  EXPECT_NE(came_back.find("base: retries = [masked]\n"), std::string::npos) << came_back;
  EXPECT_NE(came_back.find("now:  retries = 3\n"), std::string::npos) << came_back;
  // The line the working tree masks (the floor's word) and BASE showed.
  const std::string newly = failed.out.substr(fresh);
  EXPECT_NE(newly.find(settings.string() + ":3\n"), std::string::npos) << newly;
  EXPECT_NE(newly.find("now:  token=[masked]\n"), std::string::npos) << newly;
  EXPECT_EQ(newly.find("color = blue"), std::string::npos) << newly;
  EXPECT_NE(failed.out.find("lines that come back unexplained: 1"), std::string::npos) << failed.out;

  // Listed with why it is public: the check passes and says so.
  const CheckRun passed = check(dir, "# made up\na count, no secret\tretries = 3\n");
  EXPECT_EQ(passed.status, 0) << passed.out;
  EXPECT_NE(passed.out.find(settings.string() + ":2 (allowed: a count, no secret)"), std::string::npos) << passed.out;
  EXPECT_NE(passed.out.find("lines that come back unexplained: 0"), std::string::npos) << passed.out;
  // An entry must hold the line as written: another line allows nothing.
  EXPECT_EQ(check(dir, "a count\tretries = 4\n").status, 1);
}

TEST(MaskingDiff, AFileBaseWithheldWholeComesBackOnlyByItsOwnEntry) {
  TempDir dir("quarn-masking-diff-");
  const fs::path parser = fixture(dir, "src/parser.c", "static int armoured(const char* text);\nstatic const int kLimit = 80;\n");

  const CheckRun failed = check(dir, "");
  EXPECT_EQ(failed.status, 1) << failed.out;
  EXPECT_NE(failed.out.find("lines BASE masked that come back: 2"), std::string::npos) << failed.out;
  EXPECT_NE(failed.out.find("base: (not shown)"), std::string::npos) << failed.out;

  // The file's entry explains every line BASE withheld with it; another
  // file's entry explains none.
  const CheckRun passed = check(dir, "a parser's source, no key\tfile:" + parser.string() + "\n");
  EXPECT_EQ(passed.status, 0) << passed.out;
  EXPECT_NE(passed.out.find(parser.string() + ":1 (allowed: a parser's source, no key)"), std::string::npos) << passed.out;
  EXPECT_EQ(check(dir, "a parser\tfile:" + (dir / "src" / "other.c").string() + "\n").status, 1);
}
