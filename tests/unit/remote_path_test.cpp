#include <gtest/gtest.h>

#include "models/remote_path.h"
#include "models/transfer.h"
#include "util/error.h"

using namespace quarn;
using namespace quarn::models;

namespace {
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.text();
  }
  return "";
}
}  // namespace

TEST(RemotePathRules, ValidateRemoteName) {
  for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"), std::string("a\\b"),
                          std::string("a\tb"), std::string("x\xC2\x85y"), std::string("nul\0x", 5), std::string("del\x7F")}) {
    EXPECT_EQ(error_of([&] { validate_remote_name(bad); }), "Invalid remote entry name: " + bad) << bad.size();
  }
  for (std::string ok : {"...", ".hidden", "a b", "\xC3\xA9.txt", "\xC2\xA0nbsp"}) {
    EXPECT_EQ(error_of([&] { validate_remote_name(ok); }), "") << ok;
  }
}

TEST(RemotePathRules, JoinRemotePath) {
  struct Case {
    const char *base, *rel, *out;
  } cases[] = {{"/", "a", "/a"},   {"/x/", "/y", "/x/y"}, {"/x", "", "/x/"},         {"", "", "/"},
               {"x", "y", "x/y"}, {"//", "//a", "/a"},   {"/x", "a//b", "/x/a//b"}, {"/x", "../y", "/x/../y"}};
  for (const auto& c : cases) EXPECT_EQ(join_remote_path(c.base, c.rel), c.out) << c.base << " + " << c.rel;
}

TEST(RemotePathRules, NormalizeRemotePathStaysBelowTheRootAndInsideByWholeComponents) {
  struct Case {
    const char *path, *base, *out;
  } cases[] = {{"/site/../outside/x", "/site", "/outside/x"},
               {"sub/../../x", "/site", "/x"},
               {"sub/./a//b/", "/site", "/site/sub/a/b"},
               {"/../../x", "/site", "/x"},
               {"..", "/", "/"},
               {"", "/site/", "/site"},
               {"a/..", "/site", "/site"},
               {"/", "/site", "/"}};
  for (const auto& c : cases) EXPECT_EQ(normalize_remote_path(c.path, c.base), c.out) << c.path << " in " << c.base;

  struct Within {
    const char *path, *folder;
    bool inside;
  } within[] = {{"/site", "/site", true},     {"/site/a", "/site/", true}, {"/sites/a", "/site", false},
                {"/outside/x", "/site", false}, {"/x", "/", true},          {"/", "/site", false}};
  for (const auto& c : within) EXPECT_EQ(remote_path_within(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST(RemotePathRules, ValidateRemoteDeletePath) {
  for (const char* root : {"/", "", "///"}) {
    EXPECT_EQ(error_of([&] { validate_remote_delete_path(root); }), "Refusing to delete the remote root directory.");
  }
  for (const char* bad : {"/a//b", "/a/./b", "/a/../b", "..", "/x/.."}) {
    EXPECT_EQ(error_of([&] { validate_remote_delete_path(bad); }), std::string("Invalid remote delete path: ") + bad);
  }
  for (const char* ok : {"/a/b/", "a", "/a/...", "/.hidden"}) {
    EXPECT_EQ(error_of([&] { validate_remote_delete_path(ok); }), "") << ok;
  }
}
