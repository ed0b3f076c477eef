#pragma once
// One Asio event loop on its own thread, for the runtime's socket servers
// (the coding agent's bridge). Handlers run on that thread only; long work is
// handed to the runtime's workers and its answer posted back.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <mutex>
#include <thread>

namespace quarn {

// Runs `ioc` until it stops: a handler that throws costs its own work,
// logged as `who`'s, and the loop goes on with the others.
void run_through_failures(boost::asio::io_context& ioc, const char* who);

class IoLoop {
 public:
  // start: run the loop's thread now (false gives a loop that never runs).
  // Throws Error(kNoThreadText) when the system refuses the thread.
  explicit IoLoop(bool start = true);
  ~IoLoop();
  IoLoop(const IoLoop&) = delete;
  IoLoop& operator=(const IoLoop&) = delete;

  boost::asio::io_context& context() { return ioc_; }

  // Runs fn on the loop's thread and waits for it (runs it at once when
  // called from that thread). False, without running it, once the loop has
  // been shut down.
  bool run_and_wait(const std::function<void()>& fn);

  // Stops the loop and joins its thread; pending handlers are destroyed with
  // the loop itself.
  void shutdown();

 private:
  boost::asio::io_context ioc_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
  std::mutex mutex_;
  bool stopped_ = false;
};

}  // namespace quarn
