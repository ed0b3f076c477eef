#pragma once
// The asynchronous runtime: a pool of worker threads for task commands, a
// separate pool for blocking file work of the HTTP-based transfers, and one
// event loop for socket servers (started on first use). Workers
// grow on demand (up to a cap) so that a command blocked on a protocol's
// session lock never starves unrelated commands. A thread the system refuses
// (a process limit) costs the job a wait for a running worker, or, with no
// worker at all, an answer: never the process.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/error.h"

namespace quarn {

class IoLoop;

class WorkerPool {
 public:
  WorkerPool(std::string name, size_t max_threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job for a worker: an idle one, a new one, or, when the system
  // refuses a new thread, the first of the running ones to be free. False,
  // and the job is dropped unrun, when it cannot run: no worker runs and
  // none can be started, or the pool is stopping. Jobs must not throw
  // (exceptions are swallowed and logged).
  [[nodiscard]] bool post(std::function<void()> job);
  // Waits for every queued and running job, then stops the threads.
  void shutdown();

 private:
  void worker_loop();
  std::string name_;
  size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

class Runtime {
 public:
  Runtime();
  ~Runtime();
  WorkerPool& workers() { return workers_; }
  WorkerPool& blocking() { return blocking_; }
  // As WorkerPool::post: false when the job cannot run.
  [[nodiscard]] bool spawn(std::function<void()> job) { return workers_.post(std::move(job)); }
  [[nodiscard]] bool spawn_blocking(std::function<void()> job) { return blocking_.post(std::move(job)); }
  // The event loop for socket servers; its thread starts on the first call.
  IoLoop& io();
  // Stops the event loop first (no handler runs afterwards), then waits for
  // the workers' jobs.
  void shutdown();

 private:
  WorkerPool workers_;
  WorkerPool blocking_;
  std::mutex io_mutex_;
  std::unique_ptr<IoLoop> io_;
  bool shut_down_ = false;
};

}  // namespace quarn
