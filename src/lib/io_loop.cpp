/*
 * Implements IoLoop. An io_context is kept alive by a work guard, so its thread's run() does not
 * return while idle. run_and_wait posts a function and blocks on a future until it has run.
 * shutdown marks the loop stopped, drops the guard, stops the context and joins or detaches the
 * thread.
 */
#include "lib/io_loop.h"

#include <boost/asio/post.hpp>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>

#include "util/error.h"
#include "util/thread_start.h"

namespace quarn {

void run_through_failures(boost::asio::io_context& ioc, const char* who) {
  // A handler's exception leaves run(); calling run() again continues with the remaining handlers.
  // The loop ends only when run() returns normally.
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: a handler failed: %s\n", who, e.what());
    } catch (...) {
      std::fprintf(stderr, "%s: a handler failed\n", who);
    }
  }
}

IoLoop::IoLoop(bool start) : guard_(boost::asio::make_work_guard(ioc_)) {
  if (!start) {
    // Marked stopped so run_and_wait answers false instead of waiting forever on a loop that never
    // runs.
    stopped_ = true;
    return;
  }
  thread_ = util::try_start_thread([this] { run_through_failures(ioc_, "quarn-io"); });
  if (!thread_.joinable()) throw Error(kNoThreadText);  // the server that wanted the loop says so
}

IoLoop::~IoLoop() { shutdown(); }

bool IoLoop::run_and_wait(const std::function<void()>& fn) {
  // On the loop's own thread, waiting would block the very thread that must run the handler.
  if (ioc_.get_executor().running_in_this_thread()) {
    fn();
    return true;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // Fulfilled when the handler has run, or when it is destroyed unrun.
  struct Fulfil {
    explicit Fulfil(std::shared_ptr<std::promise<void>> p) : promise(std::move(p)) {}
    Fulfil(const Fulfil&) = delete;
    Fulfil& operator=(const Fulfil&) = delete;
    std::shared_ptr<std::promise<void>> promise;
    // The last copy's destruction fulfils the promise whether the handler ran or was destroyed
    // unrun at shutdown, so the wait below always ends. A second set_value is swallowed.
    ~Fulfil() {
      try {
        promise->set_value();
      } catch (...) {
      }
    }
  };
  {
    std::lock_guard<std::mutex> l(mutex_);
    // Checked and posted under the mutex shutdown uses, so nothing is posted once shutdown has
    // marked the loop stopped.
    if (stopped_) return false;
    boost::asio::post(ioc_, [fn, fulfil = std::make_shared<Fulfil>(done)] { fn(); });
  }
  finished.wait();
  return true;
}

void IoLoop::shutdown() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    stopped_ = true;
  }
  guard_.reset();
  ioc_.stop();
  if (thread_.joinable()) {
    // Joining its own thread would throw, so a shutdown from the loop thread detaches instead.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

}  // namespace quarn
