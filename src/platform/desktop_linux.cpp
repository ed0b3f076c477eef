/*
 * Hands local files to other applications and fills the clipboard through GIO, D-Bus and child
 * processes. Revealing an item first asks a running file manager over the session bus and
 * otherwise opens the item's parent folder with its default application. GIO failures arrive as
 * GError values, which throw_gerror frees and turns into Error. The editor and the clipboard tools
 * run as Child processes, whose exit status decides success.
 */
#include "platform/desktop.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/process.h"
#include "util/error.h"
#include "util/utf8.h"

namespace quarn::platform {

namespace {

// How long a launcher may take to fail before we take it as started.
constexpr std::chrono::milliseconds kLauncherGrace{1000};

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Takes ownership of `error`: the message is copied into the Error before unwinding frees the
// GError. A null error gives the generic text.
[[noreturn]] void throw_gerror(GError* error) {
  GErrorPtr owned(error);
  throw Error(utf8_lossy(owned ? owned->message : "The application could not be started."));
}

// Strips ASCII whitespace at both ends: "  no such file\n" gives "no such file", and an all-blank
// text gives "".
std::string trimmed(std::string text) {
  const char* blanks = " \t\r\n\v\f";
  size_t start = text.find_first_not_of(blanks);
  if (start == std::string::npos) return {};
  size_t end = text.find_last_not_of(blanks);
  return text.substr(start, end - start + 1);
}

std::string file_uri(const std::string& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) throw_gerror(error);
  std::string out(uri);
  g_free(uri);
  return out;
}

bool session_bus_configured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address && *address;
}

// org.freedesktop.FileManager1.ShowItems; false when no file manager answers.
bool show_items_over_dbus(const std::string& uri) {
  if (!session_bus_configured()) return false;  // never autolaunch a bus
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  const gchar* uris[] = {uri.c_str(), nullptr};
  // NO_AUTO_START means only a file manager that is already running can answer, within 2000 ms;
  // any failure returns false so the caller falls back.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
      &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

void open_with_default_application(const std::string& path) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(file_uri(path).c_str(), nullptr, &error)) return;
  // GIO's own words for a missing handler are about registrations; say what
  // the user meets instead.
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) {
    g_error_free(error);
    throw Error(kNoHandlerText);
  }
  throw_gerror(error);
}

void reveal_in_file_manager(const std::string& path) {
  if (show_items_over_dbus(file_uri(path))) return;
  // "/home/u/a.txt" opens "/home/u"; a bare relative name has an empty parent, so "/" opens
  // instead.
  std::string parent = std::filesystem::path(path).parent_path().string();
  open_with_default_application(parent.empty() ? "/" : parent);
}

void open_with_code_editor(const std::string& path) {
  // Looked up first so a missing editor gives kCodeMissingText rather than a spawn failure; the
  // found path only serves this check.
  gchar* found = g_find_program_in_path("code");
  if (!found) throw Error(kCodeMissingText);
  g_free(found);
  ChildSpec spec;
  spec.program = "code";
  spec.args = {path};
  Child child(spec);
  // No status means the launcher still runs after kLauncherGrace: it is detached and treated as
  // started. A failed exit reports its trimmed standard error.
  auto status = child.wait_for(kLauncherGrace);
  if (!status) {
    child.detach();
    return;
  }
  if (!exited_successfully(*status)) throw Error(trimmed(utf8_lossy(child.stderr_text())));
}

bool is_application_entry(const std::string& application) {
  std::filesystem::path p(application);
  // Accepts "/usr/share/applications/x.desktop" only when it exists as a regular file; a relative
  // "x.desktop" is refused.
  if (!p.is_absolute() || p.extension() != ".desktop") return false;
  struct stat st {};
  return ::stat(application.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void open_with_application(const std::string& application, const std::string& path) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(application.c_str());
  if (!info) throw Error(kSelectApplicationText);
  GFile* file = g_file_new_for_path(path.c_str());
  GList* files = g_list_append(nullptr, file);
  GError* error = nullptr;
  gboolean ok = g_app_info_launch(G_APP_INFO(info), files, nullptr, &error);
  // The list, the file and the app info are released before any throw, so a failed launch leaks
  // nothing.
  g_list_free(files);
  g_object_unref(file);
  g_object_unref(info);
  if (!ok) throw_gerror(error);
}

void write_clipboard_text(const std::string& text) {
  ChildSpec spec;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) {
    spec.program = "wl-copy";
  } else {
    spec.program = "xclip";
    spec.args = {"-selection", "clipboard"};
  }
  spec.extra_env["LC_ALL"] = "en_US.UTF-8";
  spec.pipe_stdin = true;
  spec.capture_stderr = false;
  std::unique_ptr<Child> child;
  try {
    child = std::make_unique<Child>(spec);
  } catch (const Error&) {
    throw Error("Could not open the clipboard.");
  }
  std::string noted;
  // Write failures are only noted here, so the child is still given end of input and waited for
  // before anything is thrown.
  if (child->stdin_fd() < 0) {
    noted = "Clipboard input is unavailable.";
  } else if (!child->write_stdin(text)) {
    noted = "Could not write to the clipboard.";
  }
  // Closing stdin lets the tool see the end of the text; waiting before that could block forever.
  child->close_stdin();
  auto status = child->wait();
  // Failures are reported in this order: no exit status, then a noted write failure, then a
  // non-zero exit.
  if (!status) throw Error("Could not finish copying.");
  if (!noted.empty()) throw Error(noted);
  if (!exited_successfully(*status)) throw Error("Could not write to the clipboard.");
}

}  // namespace quarn::platform
