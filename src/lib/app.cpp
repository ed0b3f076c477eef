/*
 * Implements the application handle. emit serializes a payload once and hands the text to every
 * sink under events_mutex_. The main-thread poster and exit handler are copied under hooks_mutex_
 * and called only after it is released, so a hook runs without that lock held. The destructor
 * stops the runtime before any member is destroyed.
 */
#include "lib/app.h"

#include <algorithm>

namespace quarn {

App::App() : runtime_(std::make_unique<Runtime>()) {}

// Runs before the members' destructors, so task threads stop while the sinks and states still
// exist.
App::~App() { runtime_->shutdown(); }

void App::emit(std::string_view event, const Json& payload) {
  std::string name(event);
  // Serialized outside the lock, once for all sinks.
  std::string text = to_json_text(payload);
  std::lock_guard<std::mutex> l(events_mutex_);
  // Delivering under the lock keeps one event order for every sink and excludes concurrent add or
  // remove.
  for (auto& sink : sinks_) sink->deliver(name, text);
}

void App::emit_lazily(std::string_view event, const std::function<Json()>& make) {
  {
    std::lock_guard<std::mutex> l(events_mutex_);
    // With no sink, make is never called. The lock is released before make runs.
    if (sinks_.empty()) return;
  }
  emit(event, make());
}

void App::add_sink(std::shared_ptr<EventSink> sink) {
  std::lock_guard<std::mutex> l(events_mutex_);
  sinks_.push_back(std::move(sink));
}

void App::remove_sink(const std::shared_ptr<EventSink>& sink) {
  std::lock_guard<std::mutex> l(events_mutex_);
  // Removes by pointer equality, every copy of that sink.
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

void App::post_main(std::function<void()> fn) {
  std::function<void(std::function<void()>)> poster;
  {
    std::lock_guard<std::mutex> l(hooks_mutex_);
    poster = main_poster_;
  }
  if (poster) {
    poster(std::move(fn));
  } else {
    // Without a poster, fn runs at once on the calling thread.
    fn();
  }
}

void App::set_main_poster(std::function<void(std::function<void()>)> poster) {
  std::lock_guard<std::mutex> l(hooks_mutex_);
  main_poster_ = std::move(poster);
}

void App::request_exit(int code) {
  std::function<void(int)> handler;
  {
    std::lock_guard<std::mutex> l(hooks_mutex_);
    handler = exit_handler_;
  }
  // Without a handler the request has no effect.
  if (handler) handler(code);
}

void App::set_exit_handler(std::function<void(int)> handler) {
  std::lock_guard<std::mutex> l(hooks_mutex_);
  exit_handler_ = std::move(handler);
}

}  // namespace quarn
