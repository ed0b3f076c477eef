#pragma once
// The masking tests' cases, handed on to the differential check of the
// masking (bench/masking_diff.sh): where QUARN_MASK_CASE_LOG names a file,
// each case a table of these tests masks is appended to it as one JSON line,
// {"file": the file it stands in ("" for a line alone), "set": the test that
// masks it, "text": the text}. Without the variable nothing is written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "util/json.h"

namespace quarn::test {

inline void log_mask_case(std::string_view file, std::string_view text) {
  static const char* const path = std::getenv("QUARN_MASK_CASE_LOG");
  if (!path || !*path) return;
  static std::mutex mutex;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  Json record = Json::object();
  record["file"] = std::string(file);
  record["set"] = info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
  record["text"] = std::string(text);
  const std::string line = record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::lock_guard<std::mutex> lock(mutex);
  if (std::FILE* out = std::fopen(path, "ab")) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fclose(out);
  }
}

}  // namespace quarn::test
