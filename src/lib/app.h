#pragma once
// The application handle: the shared-state registry, the event channel to
// every host (window and loopback host), and the runtime. One per process;
// commands receive it by reference.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "lib/runtime.h"
#include "util/json.h"

namespace quarn {

// Receives every back-end event, in emission order. Called with the channel's
// lock held: implementations only queue the event.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void deliver(const std::string& event, const std::string& payload_json) = 0;
};

class StateRegistry {
 public:
  // Registers the one instance of T; a second registration of a type is a
  // programming fault.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard<std::mutex> l(mutex_);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(state));
    if (!inserted) throw std::logic_error(std::string("state registered twice: ") + typeid(T).name());
    order_.push_back(std::type_index(typeid(T)));
  }
  template <class T>
  T& get() {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) throw std::logic_error(std::string("state not registered: ") + typeid(T).name());
    return *static_cast<T*>(it->second.get());
  }
  template <class T>
  bool has() {
    std::lock_guard<std::mutex> l(mutex_);
    return states_.count(std::type_index(typeid(T))) != 0;
  }
  std::vector<std::type_index> order() {
    std::lock_guard<std::mutex> l(mutex_);
    return order_;
  }

 private:
  std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::type_index> order_;
};

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  StateRegistry& states() { return states_; }
  template <class T>
  T& state() {
    return states_.get<T>();
  }
  Runtime& runtime() { return *runtime_; }

  // Sends an event to every listener of every host, in emission order.
  void emit(std::string_view event, const Json& payload);
  // The same, with the payload built by `make` only when a listener is
  // there to receive it.
  void emit_lazily(std::string_view event, const std::function<Json()>& make);
  void add_sink(std::shared_ptr<EventSink> sink);
  void remove_sink(const std::shared_ptr<EventSink>& sink);

  // Runs fn on the host's main thread (set by the host that owns the loop).
  void post_main(std::function<void()> fn);
  void set_main_poster(std::function<void(std::function<void()>)> poster);

  // Ends the host's event loop (restart after an update, or quit).
  void request_exit(int code);
  void set_exit_handler(std::function<void(int)> handler);

 private:
  StateRegistry states_;
  std::unique_ptr<Runtime> runtime_;
  std::mutex events_mutex_;
  std::vector<std::shared_ptr<EventSink>> sinks_;
  std::mutex hooks_mutex_;
  std::function<void(std::function<void()>)> main_poster_;
  std::function<void(int)> exit_handler_;
};

}  // namespace quarn
