// The staging name of an upload: hidden, beside its destination, new each
// time, and never longer than a file name may be.
#include <gtest/gtest.h>

#include <string>

#include "services/transfer/staged_upload.h"

using quarn::services::transfer::kUploadStagingPrefix;
using quarn::services::transfer::upload_staging_path;

namespace {

TEST(StagedUploadNames, HiddenBesideTheDestinationAndBounded) {
  const std::string prefix(kUploadStagingPrefix);
  const std::string long_ascii(300, 'a');
  // One byte, then two-byte characters: a cut at 224 bytes would split one.
  std::string long_utf8;
  for (int i = 0; i < 150; ++i) long_utf8 += "\xC3\xA9";
  struct Case {
    std::string path;
    std::string folder;  // what comes before the staging name
    std::string kept;    // the end of the name that is kept
  } cases[] = {
      {"/d/e/report.pdf", "/d/e/", "report.pdf"},
      {"/top.txt", "/", "top.txt"},
      {"bare.txt", "", "bare.txt"},
      {"/d/" + long_ascii, "/d/", std::string(224, 'a')},
      {"/d/x" + long_utf8, "/d/", "x" + long_utf8.substr(0, 222)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    const std::string staged = upload_staging_path(c.path);
    ASSERT_EQ(staged.rfind(c.folder + prefix, 0), 0u) << staged;
    const std::string name = staged.substr(c.folder.size());
    EXPECT_LE(name.size(), 255u);
    // "{prefix}{16 hex}-{kept}"
    const std::string random = name.substr(prefix.size(), 16);
    EXPECT_EQ(random.find_first_not_of("0123456789abcdef"), std::string::npos) << random;
    EXPECT_EQ(name.substr(prefix.size() + 16), "-" + c.kept);
    EXPECT_NE(upload_staging_path(c.path), staged);
  }
}

}  // namespace
