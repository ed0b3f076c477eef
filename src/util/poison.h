#pragma once
// A mutex that remembers a failure of its holder. When a scope that holds the
// lock is left by an exception, the lock is poisoned for the rest of the
// process; every later `lock()` then throws the poisoned-lock error, and
// `try_lock_clean()` answers empty. Callers that must stay silent on poison
// (the transfer registry, cancellation) use the latter.
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "util/error.h"

namespace quarn {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Poisonable {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    T& get() const { return owner_->value_; }
    // Marks the lock poisoned explicitly (a failure that is not an exception).
    void poison() const { owner_->poisoned_ = true; }

   private:
    friend class Poisonable;
    explicit Guard(Poisonable* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    Poisonable* owner_;
    int exceptions_;
  };

  Poisonable() = default;
  template <class... A>
  explicit Poisonable(std::in_place_t, A&&... args) : value_(std::forward<A>(args)...) {}

  // Locks; throws Error(kPoisonedLock) when a former holder failed.
  Guard lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      throw Error(kPoisonedLock);
    }
    return Guard(this);
  }

  // Locks; answers empty instead of throwing when poisoned.
  std::optional<Guard> try_lock_clean() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      return std::nullopt;
    }
    return Guard(this);
  }

  bool is_poisoned() {
    std::lock_guard<std::mutex> l(mutex_);
    return poisoned_;
  }

  // For tests: poison the lock as a failed holder would.
  void poison_for_test() {
    std::lock_guard<std::mutex> l(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace quarn
