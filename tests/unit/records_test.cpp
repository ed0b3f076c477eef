#include <gtest/gtest.h>

#include "models/file_item.h"
#include "models/transfer.h"
#include "util/error.h"
#include "util/json.h"

using namespace quarn;
using namespace quarn::models;

TEST(FileItemJson, WritesRequiredKeysThenPresentOptionals) {
  FileItem plain;
  plain.name = "a.txt";
  plain.size = 12;
  plain.modified = "2024-01-02 03:04";
  EXPECT_EQ(to_json_text(to_json(plain)), R"({"name":"a.txt","size":12,"modified":"2024-01-02 03:04","isDirectory":false})");

  FileItem link = plain;
  link.is_symlink = false;
  link.revision = "r1";
  link.permissions = "rw-r--r--";
  EXPECT_EQ(to_json_text(to_json(link)),
            R"({"name":"a.txt","size":12,"modified":"2024-01-02 03:04","isDirectory":false,"permissions":"rw-r--r--","isSymlink":false,"revision":"r1"})");
}

TEST(TransferProgressJson, WritesAllElevenKeysWithNulls) {
  TransferProgress p;
  p.transfer_id = "t1";
  p.file_name = "f";
  p.progress = 42;
  p.status = TransferStatus::Transferring;
  p.bytes_transferred = 5;
  p.total_bytes = 10;
  EXPECT_EQ(to_json_text(to_json(p)),
            R"({"transferId":"t1","fileName":"f","progress":42,"status":"transferring","bytesTransferred":5,"totalBytes":10,"currentFileName":null,"currentFileBytesTransferred":null,"currentFileTotalBytes":null,"completedFiles":null,"totalFiles":null})");
  p.current_file_name = "x";
  p.completed_files = 1;
  p.status = TransferStatus::Cancelled;
  auto j = to_json(p);
  EXPECT_EQ(j["currentFileName"], "x");
  EXPECT_EQ(j["completedFiles"], 1);
  EXPECT_EQ(j["status"], "cancelled");
}

namespace {
std::string options_error(const std::string& text) {
  try {
    read_transfer_options(parse_json_strict(text));
  } catch (const Error& e) {
    return e.text();
  }
  return "";
}
}  // namespace

TEST(TransferOptionsReader, ErrorsComeInReaderOrder) {
  const std::string full =
      R"("mode":"auto","overwrite":"skip","resume":true,"preserveTimestamps":true,"preservePermissions":false,"followSymlinks":true,"createDirs":true)";
  struct Case {
    std::string text, error;
  } cases[] = {
      {"{" + full + "}", "missing field `verifyAfterTransfer`"},
      {R"({"overwrite":"skip"})", "missing field `mode`"},
      {R"({"overwrite":"skip","mode":"a","mode":"b"})", "duplicate field `mode`"},
      {R"({"mode":1})", "invalid type: integer `1`, expected a string"},
      {"{" + full + R"(,"verifyAfterTransfer":"no"})", "invalid type: string \"no\", expected a boolean"},
      {R"(["auto","skip",true])", "invalid length 3, expected struct TransferOptions with 8 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct TransferOptions"},
      {"{" + full + R"(,"verifyAfterTransfer":false,"extra":[1,2]})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(options_error(c.text), c.error) << c.text;

  auto o = read_transfer_options(parse_json_strict(R"(["binary","rename",false,false,true,false,false,true])"));
  EXPECT_EQ(o.mode, "binary");
  EXPECT_EQ(o.overwrite, "rename");
  EXPECT_TRUE(o.verify_after_transfer);
  EXPECT_FALSE(o.create_dirs);
}

TEST(TransferOptions, MayReplaceOnlyForOverwritePolicies) {
  EXPECT_TRUE(may_replace(std::nullopt));
  for (const char* v : {"overwrite", "overwrite-older"}) {
    TransferOptions o;
    o.overwrite = v;
    EXPECT_TRUE(may_replace(o)) << v;
  }
  for (const char* v : {"skip", "rename", "ask", "Overwrite", "", "anything"}) {
    TransferOptions o;
    o.overwrite = v;
    EXPECT_FALSE(may_replace(o)) << v;
  }
  TransferOptions defaults;
  EXPECT_EQ(to_json_text(to_json(defaults)),
            R"({"mode":"auto","overwrite":"overwrite-older","resume":true,"preserveTimestamps":true,"preservePermissions":false,"followSymlinks":true,"createDirs":true,"verifyAfterTransfer":false})");
}
