#pragma once
// An event sink that keeps every event an application emits, its payload
// parsed, for tests to read back.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/app.h"
#include "util/json.h"

namespace quarn::test {

class EventLog : public EventSink {
 public:
  void deliver(const std::string& event, const std::string& payload) override {
    std::lock_guard<std::mutex> l(mutex_);
    events_.emplace_back(event, parse_json_strict(payload));
  }
  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard<std::mutex> l(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace quarn::test
