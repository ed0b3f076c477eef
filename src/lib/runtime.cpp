/*
 * Implements the worker pools and the runtime. A WorkerPool keeps a FIFO queue and grows its
 * threads on demand, up to its maximum. Idle workers wait on one condition variable, and shutdown
 * lets them drain the queue before joining. Runtime owns two pools (64 and 32 threads) and an
 * IoLoop it creates on first use; its shutdown stops the loop first, then both pools.
 */
#include "lib/runtime.h"

#include <cstdio>
#include <exception>

#include "lib/io_loop.h"
#include "util/thread_start.h"

namespace quarn {

WorkerPool::WorkerPool(std::string name, size_t max_threads)
    : name_(std::move(name)), max_threads_(max_threads ? max_threads : 1) {}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::post(std::function<void()> job) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) return false;
  queue_.push_back(std::move(job));
  // An idle worker or the cap means no new thread. At the cap with none idle, the job waits in the
  // queue.
  if (idle_ > 0 || threads_.size() >= max_threads_) {
    cv_.notify_one();
    return true;
  }
  // A thread the system refuses (a process limit): a running worker takes
  // the job when it is free; with none, the job cannot run.
  if (util::try_add_thread(threads_, [this] { worker_loop(); }) || !threads_.empty()) return true;
  // Reached only with no worker at all. The job is removed, and destroyed only after the lock is
  // released.
  std::function<void()> dropped = std::move(queue_.back());
  queue_.pop_back();
  lock.unlock();
  std::fprintf(stderr, "%s: %s\n", name_.c_str(), kNoThreadText);
  return false;
}

void WorkerPool::worker_loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // post reads idle_ to decide whether a new thread is needed.
    ++idle_;
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    // When stopping, a worker still takes queued jobs and returns only once the queue is empty.
    if (queue_.empty()) return;  // stopping and drained
    auto job = std::move(queue_.front());
    queue_.pop_front();
    // The job runs unlocked, so post and the other workers proceed meanwhile.
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: a task failed: %s\n", name_.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "%s: a task failed\n", name_.c_str());
    }
    lock.lock();
  }
}

void WorkerPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Taking the threads out under the lock makes a second shutdown find none to join.
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads) {
    // A worker that shuts down its own pool cannot join itself.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

Runtime::Runtime() : workers_("quarn-worker", 64), blocking_("quarn-blocking", 32) {}

Runtime::~Runtime() { shutdown(); }

IoLoop& Runtime::io() {
  std::lock_guard<std::mutex> l(io_mutex_);
  // After shutdown this creates a loop that never starts, so its run_and_wait answers false.
  if (!io_) io_ = std::make_unique<IoLoop>(!shut_down_);
  return *io_;
}

void Runtime::shutdown() {
  {
    std::lock_guard<std::mutex> l(io_mutex_);
    shut_down_ = true;
    // The loop is shut down while io_mutex_ is held, before the pools drain and join.
    if (io_) io_->shutdown();
  }
  workers_.shutdown();
  blocking_.shutdown();
}

}  // namespace quarn
