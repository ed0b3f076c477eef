// The keyring on the Secret Service (gnome-keyring, KWallet, KeePassXC...),
// spoken to through libsecret over the session bus. Items are matched by the
// attributes `service` and `account` only, so items written by other tools
// with the same two attributes are found too.
//
// Every call runs on one worker thread of its own and is waited for at most
// kLimit: a session bus that accepts a connection and never speaks, or a
// Secret Service that never starts, costs its caller that long and no more,
// and while a call is stuck so, later calls fail at once. A bus on which no
// program owns or can start the Secret Service answers at once.
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/keyring.h"
#include "util/thread_start.h"
#include "util/utf8.h"

namespace quarn::platform::keyring {

namespace {

constexpr const char* kUnavailable = "Couldn't access platform secure storage: ";
constexpr const char* kFailure = "Platform secure storage failure: ";
constexpr const char* kNoService = "No keyring service is running on this session: ";
constexpr const char* kSecretsName = "org.freedesktop.secrets";

// How long a caller waits for one keyring call: 5 s (QUARN_KEYRING_TIMEOUT_MS
// in tests).
std::chrono::milliseconds limit() {
  static const std::chrono::milliseconds value = [] {
    if (const char* v = std::getenv("QUARN_KEYRING_TIMEOUT_MS"); v && *v) {
      char* end = nullptr;
      const long ms = std::strtol(v, &end, 10);
      if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
    }
    return std::chrono::milliseconds(5000);
  }();
  return value;
}

[[noreturn]] void raise_no_service(const std::string& detail) {
  throw KeyringError(KeyringError::Kind::Unavailable, std::string(kUnavailable) + kNoService + detail);
}

std::string limit_text() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit() + std::chrono::milliseconds(999));
  return std::to_string(seconds.count()) + (seconds.count() == 1 ? " second" : " seconds");
}

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

// True when the failure means the keyring cannot be used at all: no session
// bus, no Secret Service on it, or the keyring is locked.
bool means_unavailable(const GError* e) {
  if (e->domain == G_IO_ERROR) return e->code != G_IO_ERROR_DBUS_ERROR;
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_NO_NETWORK:
      case G_DBUS_ERROR_FILE_NOT_FOUND:
      case G_DBUS_ERROR_BAD_ADDRESS:
      case G_DBUS_ERROR_AUTH_FAILED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
      case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY: return true;
      default: return false;
    }
  }
  if (e->domain == SECRET_ERROR) return e->code == SECRET_ERROR_IS_LOCKED || e->code == SECRET_ERROR_NO_SUCH_OBJECT;
  return false;
}

[[noreturn]] void raise(GError* e) {
  if (!e) throw KeyringError(KeyringError::Kind::Failure, std::string(kFailure) + "unknown error");
  g_dbus_error_strip_remote_error(e);
  bool unavailable = means_unavailable(e);
  std::string text = (unavailable ? kUnavailable : kFailure) + std::string(e->message ? e->message : "unknown error");
  g_error_free(e);
  throw KeyringError(unavailable ? KeyringError::Kind::Unavailable : KeyringError::Kind::Failure, std::move(text));
}

// D-Bus carries valid UTF-8 without NUL bytes; anything else cannot name an item.
void check_address(const std::string& service, const std::string& account) {
  for (const std::string* s : {&service, &account}) {
    if (s->empty() || s->find('\0') != std::string::npos || !is_valid_utf8(*s)) {
      throw KeyringError(KeyringError::Kind::BadAddress,
                         "Keyring error: the item address \"" + utf8_lossy(*s) + "\" is not valid text");
    }
  }
}

std::unique_ptr<GHashTable, HashTableUnref> attributes(const std::string& service, const std::string& account) {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(t, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(t, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return std::unique_ptr<GHashTable, HashTableUnref>(t);
}

// Whether a program owns the Secret Service's name on the bus, or the bus
// can start one. A bus that does not answer within the limit is left to the
// caller's wait.
bool secret_service_reachable(GDBusConnection* bus) {
  const int timeout = static_cast<int>(limit().count());
  GError* err = nullptr;
  GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, timeout, nullptr, &err);
  if (!owned) {
    g_clear_error(&err);
    return true;  // libsecret's own call says what is wrong
  }
  gboolean has_owner = FALSE;
  g_variant_get(owned, "(b)", &has_owner);
  g_variant_unref(owned);
  if (has_owner) return true;
  GVariant* names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, timeout, nullptr,
                                                &err);
  if (!names) {
    g_clear_error(&err);
    return true;
  }
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  bool activatable = false;
  g_variant_get(names, "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &name)) activatable = activatable || g_strcmp0(name, kSecretsName) == 0;
  g_variant_iter_free(iter);
  g_variant_unref(names);
  return activatable;
}

// The Secret Service of the session bus. The process must survive the bus
// going away (a GLib connection would otherwise end the process), and a
// service whose connection closed is dropped so that the next call connects
// again. Runs on the keyring's worker only.
GRef<SecretService> open_service() {
  GError* err = nullptr;
  GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err));
  if (!bus) {
    g_dbus_error_strip_remote_error(err);
    const std::string detail = err && err->message ? err->message : "no session bus";
    g_clear_error(&err);
    raise_no_service(detail);
  }
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  if (!secret_service_reachable(bus.get())) {
    raise_no_service(std::string("no program provides ") + kSecretsName + " on the session bus");
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    GRef<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err));
    if (!service) raise(err);
    GDBusConnection* used = g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get()));
    if (!used || !g_dbus_connection_is_closed(used)) return service;
    secret_service_disconnect();
  }
  throw KeyringError(KeyringError::Kind::Unavailable, std::string(kUnavailable) + "the session bus connection is closed");
}

std::unique_ptr<GList, ItemListFree> search(SecretService* service, GHashTable* attrs) {
  GError* err = nullptr;
  GList* items = secret_service_search_sync(service, nullptr, attrs,
                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                            nullptr, &err);
  if (err) {
    g_list_free_full(items, g_object_unref);
    raise(err);
  }
  return std::unique_ptr<GList, ItemListFree>(items);
}

[[noreturn]] void raise_locked() {
  throw KeyringError(KeyringError::Kind::Unavailable, std::string(kUnavailable) + "the keyring is locked");
}

// The one thread that runs keyring calls, in order. Its state is never
// freed: a call stuck on a silent bus may outlive everything else.
class Worker {
 public:
  static Worker& get() {
    static Worker* worker = new Worker();
    return *worker;
  }

  template <class R>
  R run(std::function<R()> work) {
    auto job = std::make_shared<Job>();
    auto result = std::make_shared<std::optional<R>>();
    job->work = [work = std::move(work), result] { result->emplace(work()); };
    {
      std::unique_lock<std::mutex> lock(m_);
      const auto now = std::chrono::steady_clock::now();
      // A call still running past its own caller's limit: this one would only
      // queue behind it.
      if (running_ && now >= running_->deadline) timed_out();
      job->deadline = now + limit();
      queue_.push_back(job);
      if (!thread_started_) {
        std::thread server = util::try_start_thread([this] { serve(); });
        if (!server.joinable()) {
          // No thread for it (a process limit): the call is not left queued
          // to run later, unasked.
          queue_.pop_back();
          throw KeyringError(KeyringError::Kind::Unavailable,
                             std::string(kUnavailable) + "the system refused a new thread");
        }
        server.detach();
        thread_started_ = true;
      }
      cv_.notify_all();
      if (!cv_.wait_until(lock, job->deadline, [&] { return job->done; })) {
        // Not started yet: it never will be. Started: it ends unheard.
        job->abandoned = true;
        timed_out();
      }
    }
    if (job->error) std::rethrow_exception(job->error);
    return std::move(**result);
  }

 private:
  struct Job {
    std::function<void()> work;
    // When its caller stops waiting: the limit from when it was asked for.
    std::chrono::steady_clock::time_point deadline;
    bool done = false;
    bool abandoned = false;
    std::exception_ptr error;
  };

  [[noreturn]] static void timed_out() {
    raise_no_service("nothing answered on the session bus within " + limit_text());
  }

  void serve() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      std::shared_ptr<Job> job = queue_.front();
      queue_.pop_front();
      if (job->abandoned) continue;
      running_ = job;
      lock.unlock();
      std::exception_ptr error;
      try {
        job->work();
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      running_.reset();
      job->error = error;
      job->done = true;
      cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool thread_started_ = false;
  // The call the worker is in, if any.
  std::shared_ptr<Job> running_;
};

std::optional<std::string> find_secret_here(const std::string& service, const std::string& account) {
  auto svc = open_service();
  auto attrs = attributes(service, account);
  GError* err = nullptr;
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_service_lookup_sync(svc.get(), nullptr, attrs.get(), nullptr, &err));
  if (err) raise(err);
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  return std::string(data ? data : "", data ? length : 0);
}

void store_secret_here(const std::string& service, const std::string& account, const std::string& secret) {
  auto svc = open_service();
  auto attrs = attributes(service, account);
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* err = nullptr;
  auto items = search(svc.get(), attrs.get());
  if (items) {
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) raise_locked();
    if (!secret_item_set_secret_sync(item, value.get(), nullptr, &err)) raise(err);
    return;
  }
  std::string label = service + ": " + account;
  if (!secret_service_store_sync(svc.get(), nullptr, attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                 value.get(), nullptr, &err)) {
    raise(err);
  }
}

bool delete_secret_here(const std::string& service, const std::string& account) {
  auto svc = open_service();
  auto attrs = attributes(service, account);
  auto items = search(svc.get(), attrs.get());
  if (!items) return false;
  for (GList* l = items.get(); l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(item)) raise_locked();
    GError* err = nullptr;
    if (!secret_item_delete_sync(item, nullptr, &err)) raise(err);
  }
  return true;
}

}  // namespace

std::optional<std::string> find_secret(const std::string& service, const std::string& account) {
  check_address(service, account);
  return Worker::get().run<std::optional<std::string>>([=] { return find_secret_here(service, account); });
}

void store_secret(const std::string& service, const std::string& account, const std::string& secret) {
  check_address(service, account);
  Worker::get().run<bool>([=] {
    store_secret_here(service, account, secret);
    return true;
  });
}

bool delete_secret(const std::string& service, const std::string& account) {
  check_address(service, account);
  return Worker::get().run<bool>([=] { return delete_secret_here(service, account); });
}

}  // namespace quarn::platform::keyring
