/*
 * Runs the desktop window: GtkHost::Impl builds a WebKitGTK view inside a top-level window, serves
 * the page from the asset table through the application's scheme on a web context shared per data
 * folder, and sends each page message either to the command table or to the allow-listed shell
 * facilities. Answers are held in PageReply objects and handed to the page on the main loop, which
 * other threads reach through post_to_main; application events go through PageEventSink, which
 * queues scripts and evaluates them there. open() comes before run(); destroying the window while
 * the loop runs ends it, run() then runs the closing hook and waits briefly for commands, and the
 * destructor's close() detaches the host from the App.
 */
#include <glib-unix.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "lib/command_drain.h"
#include "platform/paths.h"
#include "shell/assets.h"
#include "shell/facilities.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/gtk_host.h"
#include "shell/gtk/native_menu.h"
#include "shell/host.h"
#include "util/error.h"

namespace quarn::shell::gtk {

namespace {

// Runs fn on the GTK main loop.
void post_to_main(std::function<void()> fn) {
  // The job lives on the heap until GLib's destroy notify deletes it, right after its single run.
  auto* job = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* f = static_cast<std::function<void()>*>(data);
        // An exception cannot pass through GLib's C frames, so it is dropped here.
        try {
          (*f)();
        } catch (...) {
        }
        // Removing the source makes the job run once.
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// One pending answer to the page.
class PageReply {
 public:
  // Takes its own references on the message's JavaScript context and on the reply, so both outlive
  // the signal handler; answers to commands arrive later, from other threads.
  PageReply(JSCValue* value, WebKitScriptMessageReply* reply)
      : context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))),
        reply_(webkit_script_message_reply_ref(reply)) {}
  ~PageReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  // Main thread only.
  void send(const std::string& text) {
    // The answer is a JavaScript string made in the message's context; the bridge script parses it
    // and reads its ok, value and error fields.
    JSCValue* v = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
  }
  void ok(const Json& value) { send(reply_text(Outcome::success(value))); }
  void fail(const std::string& error) { send(reply_text(Outcome::failure(error))); }

 private:
  JSCContext* context_;
  WebKitScriptMessageReply* reply_;
};

bool uri_is_app(const char* uri) {
  std::string_view u(uri ? uri : "");
  std::string origin = std::string(kOrigin) + "/";
  return u.substr(0, origin.size()) == origin;
}

bool uri_is_allowed_data(const char* uri) {
  std::string_view u(uri ? uri : "");
  // Only PDF and image data URLs, the kinds the content security policy lets frames and images
  // load.
  return u.rfind("data:application/pdf", 0) == 0 || u.rfind("data:image/", 0) == 0;
}

// The page's files on the application's scheme, from the asset table, each
// answered with the content security policy.
struct AssetServer {
  // Set by open() from the context; a context shared by several windows serves the policy set
  // last.
  std::string policy;
  // Decompressed bytes per asset path, made on the first request for that path, so each asset is
  // decompressed once per server.
  std::map<std::string, GBytes*> cache;

  // GLib trampoline: data is the AssetServer registered with the scheme.
  static void on_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<AssetServer*>(data)->serve(request);
  }

  void serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const Asset* asset = uri_is_app(uri) || std::string_view(uri ? uri : "") == kOrigin
                             ? find_asset(path && *path ? path : "/")
                             : nullptr;
    // An unknown path or another host fails with G_IO_ERROR_NOT_FOUND.
    if (!asset) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", uri ? uri : "");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    std::string key(asset->path);
    // A reference to the map slot: a new key starts as nullptr, and the slot is filled below.
    GBytes*& bytes = cache[key];
    if (!bytes) {
      std::string data = asset_bytes(*asset);
      bytes = g_bytes_new(data.data(), data.size());
    }
    // Every response reads from the cached bytes, and its length is their size.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The headers replace the response's own: the type goes in here too.
    soup_message_headers_append(headers, "Content-Type", std::string(asset->mime).c_str());
    // The policy, no type sniffing, no caching (the view asks again on every load) and the
    // application's origin as the one allowed for cross-origin reads.
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }
};

// One web context per website-data folder (or in memory), made on first use
// and kept for the life of the process. A window opened again shares the
// local storage of the one before it; tearing a context down instead would
// end WebKit's process pool while its network process may still be writing
// that storage, and a context made beside it on the same folder would read
// the folder before those writes land.
struct SharedWebContext {
  // Both are made once by shared_web_context and kept for the life of the process.
  WebKitWebContext* context = nullptr;
  AssetServer* assets = nullptr;
};

// The website-data folder, made when missing; a folder that cannot be made
// or written (left to another user by an earlier run, say) stops the start.
void prepare_data_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  // The error-code form reports failure instead of throwing; a folder that already exists is no
  // error.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    throw StartupFailure("The folder for the window's data cannot be created: " + dir.string() + ": " +
                         ec.message() + "\n\nCheck that the folders above it are yours and writable, then start " +
                         "Quarn again.");
  }
  // Write and search permission are both needed to make the data and cache folders inside it.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    throw StartupFailure("The folder for the window's data is not writable: " + dir.string() + ": " +
                         std::strerror(errno) + "\n\nAn earlier run as another user may have left it: make it " +
                         "yours again (or remove it), then start Quarn again.");
  }
}

// Main thread only.
SharedWebContext& shared_web_context(const std::optional<std::filesystem::path>& data_dir) {
  // Keyed by the folder's path, or by "" for the in-memory context; the map is static, so every
  // window of the process shares it.
  static std::map<std::string, SharedWebContext> contexts;
  SharedWebContext& shared = contexts[data_dir ? data_dir->string() : std::string()];
  // A second window on the same folder reuses the context and its asset server.
  if (shared.context) return shared;
  WebKitWebsiteDataManager* data = nullptr;
  if (data_dir) {
    prepare_data_dir(*data_dir);
    // Website data goes to "data" and WebKit's cache to "cache" inside the folder.
    std::string base = (*data_dir / "data").string();
    std::string cache = (*data_dir / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  shared.context = webkit_web_context_new_with_website_data_manager(data);
  // The context keeps the manager from here on, so the local reference is dropped.
  g_object_unref(data);
  shared.assets = new AssetServer();
  // Every request on the scheme goes to this context's AssetServer.
  webkit_web_context_register_uri_scheme(shared.context, kScheme, AssetServer::on_request, shared.assets, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shared.context);
  // The scheme is registered as secure and as CORS-enabled, which the Access-Control-Allow-Origin
  // header in serve answers.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  return shared;
}

}  // namespace

// Events to the page, evaluated on the main loop in emission order.
class PageEventSink : public EventSink, public std::enable_shared_from_this<PageEventSink> {
 public:
  // host_ is cleared by detach() before the host goes, and it is read only under the mutex.
  explicit PageEventSink(GtkHost::Impl* host) : host_(host) {}
  void deliver(const std::string& event, const std::string& payload) override;
  void detach() {
    std::lock_guard<std::mutex> l(mutex_);
    host_ = nullptr;
  }
  // Main loop only: evaluates every queued script in the view.
  void drain();

 private:
  // Guards host_ and queue_, since deliver may be called from any thread.
  std::mutex mutex_;
  GtkHost::Impl* host_;
  // Scripts waiting for the next drain, in emission order.
  std::deque<std::string> queue_;
};

class GtkShellWindow : public Window {
 public:
  // The handle that commands receive as their window; its calls forward to the host's Impl.
  explicit GtkShellWindow(GtkHost::Impl* host) : host_(host) {}
  std::string label() const override;
  std::string popup_context_menu(const Json& menu, double x, double y) override;

 private:
  GtkHost::Impl* host_;
};

// The host's state; app, table and context are held by reference and must outlive the host.
struct GtkHost::Impl {
  App& app;
  const CommandTable& table;
  const AppContext& context;
  GtkHostOptions options;
  HostHooks hooks;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkMenu* last_menu = nullptr;
  // A copy of the latest button press on the view, consumed by the next menu_trigger.
  GdkEvent* last_press = nullptr;
  std::shared_ptr<PageEventSink> sink;
  std::shared_ptr<GtkShellWindow> shell_window;
  // Listener ids handed out by "plugin:event|listen": 1, 2, 3… for this host.
  uint64_t next_listener = 1;
  int exit_code = 0;
  // True only while run() is in the main loop; the window's destroy handler ends the loop only
  // then.
  bool running = false;
  // Set once a load has finished and never cleared; from then on the web process's end is no
  // startup failure.
  bool loaded = false;

  Impl(App& a, const CommandTable& t, const AppContext& c, GtkHostOptions o, HostHooks h)
      : app(a), table(t), context(c), options(std::move(o)), hooks(std::move(h)) {}

  ~Impl() {
    if (last_press) gdk_event_free(last_press);
  }

  // --- Navigation ----------------------------------------------------------

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    // Requests for new windows are refused outright.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* req = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(req);
      if (uri_is_app(uri) || uri_is_allowed_data(uri) || std::string_view(uri ? uri : "") == "about:blank") {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    // Other decisions, such as responses, are left to WebKit's default.
    return FALSE;
  }

  // No view is given, so the page cannot create windows.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // The page's first load ended: from then on the window stands.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<Impl*>(data)->loaded = true;
  }

  // WebKit's web process ended before the page ever loaded (it could not
  // start): said in a message box, and the application ends with an error.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // After the first load, an ended web process is not handled here.
    if (self->loaded) return;
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it ran out of memory" : "it ended";
    // Set before posting, so run() answers 1 even if the loop ends first.
    self->exit_code = 1;
    // The message box runs from the main loop once this handler returns; destroying the window
    // afterwards ends run().
    post_to_main([self, text = std::string("The web view could not start: its process (WebKitWebProcess) ") + why +
                               " before the page loaded."] {
      show_startup_failure(text, self->window ? GTK_WINDOW(self->window) : nullptr);
      if (self->window) gtk_widget_destroy(self->window);
    });
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer data) {
    // The page draws its own menus; WebKit's (Reload, Back…) only for developers.
    return static_cast<Impl*>(data)->options.developer_tools ? FALSE : TRUE;
  }

  // --- Theme ---------------------------------------------------------------

  // GTK draws the window's own widgets and the native menus from the dark
  // variant of its theme while the page shows its dark palette.
  static void on_theme_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Only strings count; any text other than "dark" means light.
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    gboolean dark = g_strcmp0(text, "dark") == 0;
    g_free(text);
    GtkSettings* settings = gtk_settings_get_default();
    gboolean current = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
    // Written only on a change, so repeated reports of the same palette cause no restyling.
    if (current != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  }

  // --- Command channel -----------------------------------------------------

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    // The reply is made first, so an exception from handle_message is still answered through the
    // catch below.
    auto page_reply = std::make_shared<PageReply>(value, reply);
    auto* self = static_cast<Impl*>(data);
    gchar* text = jsc_value_to_string(value);
    std::string message_text = text ? text : "";
    g_free(text);
    try {
      self->handle_message(message_text, page_reply);
    } catch (const std::exception& e) {
      page_reply->fail(e.what());
    }
    // TRUE tells WebKit the reply will be answered, possibly later.
    return TRUE;
  }

  void handle_message(const std::string& text, const std::shared_ptr<PageReply>& reply) {
    Json msg;
    try {
      msg = parse_json_strict(text);
    } catch (const Error& e) {
      return reply->fail(std::string("invalid request: ") + e.text());
    }
    // cmd must be a string; kind defaults to "invoke", and a missing or null args becomes {}.
    if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
      return reply->fail("invalid request: expected {\"kind\", \"cmd\", \"args\"}");
    }
    std::string kind = msg.value("kind", "invoke");
    std::string cmd = msg["cmd"].get<std::string>();
    Json args = msg.contains("args") && !msg["args"].is_null() ? msg["args"] : Json::object();
    // Facilities are answered here on the main loop, never by the command table.
    if (kind == "plugin") return facility(cmd, args, reply);
    if (kind != "invoke") return reply->fail("invalid request: unknown kind " + kind);

    Invocation inv;
    inv.cmd = std::move(cmd);
    inv.args = std::move(args);
    // The command receives this host's window handle.
    inv.window = shell_window;
    // The reply moves to the main loop with the answer, so that its last
    // reference (and WebKit's objects with it) goes away there.
    // The answer's text is written on the thread that ran the command; the
    // main loop only hands it to the page.
    inv.respond = [reply](Outcome out) mutable {
      // The closure is mutable so the reply can be moved into the posted job.
      std::string text = reply_text(std::move(out));
      post_to_main([reply = std::move(reply), text = std::move(text)] { reply->send(text); });
    };
    // The invocation, with its respond callback, goes to dispatch_or_reject.
    dispatch_or_reject(app, table, std::move(inv));
  }

  // --- Shell facilities ----------------------------------------------------

  void facility(const std::string& name, const Json& args, const std::shared_ptr<PageReply>& reply) {
    // The allow-list is checked first; an allowed name not handled below falls through to the same
    // refusal.
    if (!facility_allowed(name)) return reply->fail(facility_refusal(name));
    if (name == "plugin:app|name") return reply->ok(context.product_name);
    if (name == "plugin:app|version") return reply->ok(context.version);
    // The page's bridge keeps the id-to-handler map: the first listen answers 1 and the next 2,
    // and the host keeps no list.
    if (name == "plugin:event|listen") return reply->ok(next_listener++);
    // Nothing to undo here: the bridge has already dropped the handler.
    if (name == "plugin:event|unlisten") return reply->ok(nullptr);
    if (name == "plugin:window|start_dragging") {
      start_dragging();
      return reply->ok(nullptr);
    }
    if (name == "plugin:dialog|confirm") return confirm(args, reply);
    if (name == "plugin:dialog|open") return open_dialog(args.value("options", Json::object()), reply);
    if (name == "plugin:shell|open") return shell_open(args, reply);
    reply->fail(facility_refusal(name));
  }

  void start_dragging() {
    // Starts a move with button 1 from the pointer's current position; without a pointer nothing
    // happens, and the page still gets null.
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window), 1, x, y, GDK_CURRENT_TIME);
  }

  static std::string text_arg(const Json& args, const char* key, const char* fallback) {
    auto it = args.find(key);
    // The fallback is used when the key is missing or is not a string.
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
  }

  void confirm(const Json& args, const std::shared_ptr<PageReply>& reply) {
    std::string kind = text_arg(args, "kind", "info");
    // "warning" and "error" map to their types; anything else, the default "info" included, shows
    // a question.
    GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                          : kind == "error" ? GTK_MESSAGE_ERROR
                                            : GTK_MESSAGE_QUESTION;
    std::string title = text_arg(args, "title", context.product_name.c_str());
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               type, GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             text_arg(args, "message", "").c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_arg(args, "cancelLabel", "Cancel").c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_arg(args, "okLabel", "OK").c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // A heap copy of the shared reply keeps it alive until the response; the closure's destroy
    // notify deletes it when the signal goes with the dialog.
    auto* holder = new std::shared_ptr<PageReply>(reply);
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          auto* r = static_cast<std::shared_ptr<PageReply>*>(data);
          (*r)->ok(response == GTK_RESPONSE_OK);
          // The dialog is destroyed on any response.
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        holder, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PageReply>*>(data); },
        GConnectFlags(0));
    gtk_widget_show_all(dialog);
  }

  void open_dialog(const Json& options, const std::shared_ptr<PageReply>& reply) {
    bool directory = options.value("directory", false);
    bool multiple = options.value("multiple", false);
    std::string title = text_arg(options, "title", directory ? "Choose a folder" : "Choose a file");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(window),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, multiple);
    std::string default_path = text_arg(options, "defaultPath", "");
    if (!default_path.empty()) {
      // An existing folder becomes the folder shown; any other path is given as the file to
      // select.
      if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(fc, default_path.c_str());
      } else {
        gtk_file_chooser_set_filename(fc, default_path.c_str());
      }
    }
    auto filters = options.find("filters");
    if (filters != options.end() && filters->is_array()) {
      for (const auto& f : *filters) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.value("name", "").c_str());
        auto exts = f.find("extensions");
        if (exts != f.end() && exts->is_array()) {
          for (const auto& e : *exts) {
            // Each extension becomes a glob: "pdf" gives "*.pdf".
            if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
          }
        }
        gtk_file_chooser_add_filter(fc, filter);
      }
    }
    // The reply lives as the chooser's data and is deleted with it.
    auto* holder = new std::shared_ptr<PageReply>(reply);
    g_object_set_data_full(G_OBJECT(chooser), "quarn-reply", holder,
                           [](gpointer data) { delete static_cast<std::shared_ptr<PageReply>*>(data); });
    // Accepted: an array of paths when several may be chosen, else the first path or null; any
    // other response answers null.
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer) {
                       auto* r = static_cast<std::shared_ptr<PageReply>*>(g_object_get_data(G_OBJECT(d), "quarn-reply"));
                       GtkFileChooser* c = GTK_FILE_CHOOSER(d);
                       Json result = nullptr;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* names = gtk_file_chooser_get_filenames(c);
                         Json list = Json::array();
                         for (GSList* n = names; n; n = n->next) {
                           list.push_back(std::string(static_cast<char*>(n->data)));
                         }
                         g_slist_free_full(names, g_free);
                         if (gtk_file_chooser_get_select_multiple(c)) {
                           result = list;
                         } else if (!list.empty()) {
                           result = list[0];
                         }
                       }
                       (*r)->ok(result);
                       // Releases the reference from gtk_file_chooser_native_new; the reply held
                       // in the chooser's data goes with it.
                       g_object_unref(d);
                     }),
                     nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  void shell_open(const Json& args, const std::shared_ptr<PageReply>& reply) {
    std::string target = text_arg(args, "path", "");
    bool web = target.rfind("https://", 0) == 0 || target.rfind("http://", 0) == 0 || target.rfind("mailto:", 0) == 0;
    if (!web) return reply->fail("Only web and mail addresses can be opened this way.");
    GError* error = nullptr;
    // The system's default handler opens the address; its error text becomes the page's error.
    if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error)) {
      std::string text = error ? error->message : "The address could not be opened.";
      g_clear_error(&error);
      return reply->fail(text);
    }
    reply->ok(nullptr);
  }

  // --- Context menus -------------------------------------------------------

  std::string popup(const Json& menu, double x, double y) {
    // Answers an error text, or an empty string once the menu is shown.
    if (!view) return "The window is not open.";
    // The click handler holds pointers to the App and to the hook, so both must outlive the menu.
    App* app_ptr = &app;
    const auto* listener = &hooks.menu_event;
    GtkWidget* widget = build_native_menu(menu["items"], [app_ptr, listener](const std::string& id) {
      if (*listener) (*listener)(*app_ptr, id);
    });
    gtk_menu_attach_to_widget(GTK_MENU(widget), GTK_WIDGET(view), nullptr);
    // Gone once closed (after the chosen item's activation has run).
    g_signal_connect(widget, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer data) {
                       auto* self = static_cast<Impl*>(data);
                       g_idle_add(
                           [](gpointer w) -> gboolean {
                             gtk_widget_destroy(GTK_WIDGET(w));
                             return G_SOURCE_REMOVE;
                           },
                           shell);
                       // A closed menu is no longer the one last shown.
                       if (self->last_menu == GTK_MENU(shell)) self->last_menu = nullptr;
                     }),
                     this);
    GtkAllocation alloc;
    gtk_widget_get_allocation(GTK_WIDGET(view), &alloc);
    GdkRectangle rect{static_cast<int>(x), static_cast<int>(y), 1, 1};
    // A view without its own GdkWindow draws in its parent's, so the point moves by the view's
    // allocation: a click at (10, 20) in a view placed at (0, 40) becomes (10, 60).
    if (!gtk_widget_get_has_window(GTK_WIDGET(view))) {
      rect.x += alloc.x;
      rect.y += alloc.y;
    }
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view));
    GdkEvent* trigger = menu_trigger(target, rect);
    gtk_menu_popup_at_rect(GTK_MENU(widget), target, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
    // The popup keeps what it needs from the trigger, which is freed here.
    gdk_event_free(trigger);
    // Kept for last_menu() until the menu closes.
    last_menu = GTK_MENU(widget);
    return {};
  }

  // The event a menu pops up for: the pointer press that the page answered
  // with its request (so the menu grabs the pointer and closes on a click
  // elsewhere), else one made for the pointer now (a menu from the keyboard).
  GdkEvent* menu_trigger(GdkWindow* target, const GdkRectangle& rect) {
    // A recorded press is used once, then forgotten.
    if (last_press) {
      GdkEvent* copy = gdk_event_copy(last_press);
      gdk_event_free(last_press);
      last_press = nullptr;
      return copy;
    }
    // The made-up press names the secondary button at the menu's point, the current event time and
    // the seat's pointer.
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.window = GDK_WINDOW(g_object_ref(target));
    event->button.send_event = TRUE;
    event->button.time = gtk_get_current_event_time();
    event->button.button = GDK_BUTTON_SECONDARY;
    event->button.x = rect.x;
    event->button.y = rect.y;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(target));
    if (seat && gdk_seat_get_pointer(seat)) gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    return event;
  }

  static gboolean on_button_press(GtkWidget*, GdkEvent* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Each press replaces the one before.
    if (self->last_press) gdk_event_free(self->last_press);
    self->last_press = gdk_event_copy(event);
    return FALSE;  // the page still gets the press
  }

  // --- Window --------------------------------------------------------------

  GtkWidget* window_buttons() {
    // A small row of buttons floating at the window's top-right corner.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    gtk_widget_set_halign(box, GTK_ALIGN_END);
    gtk_widget_set_valign(box, GTK_ALIGN_START);
    gtk_widget_set_margin_top(box, 6);
    gtk_widget_set_margin_end(box, 8);
    struct Spec {
      const char* icon;
      const char* tooltip;
      void (*act)(GtkWindow*);
    };
    static const Spec specs[] = {
        {"window-minimize-symbolic", "Minimise", [](GtkWindow* w) { gtk_window_iconify(w); }},
        {"window-maximize-symbolic", "Zoom",
         [](GtkWindow* w) {
           if (gtk_window_is_maximized(w)) {
             gtk_window_unmaximize(w);
           } else {
             gtk_window_maximize(w);
           }
         }},
        {"window-close-symbolic", "Close", [](GtkWindow* w) { gtk_window_close(w); }},
    };
    for (const auto& spec : specs) {
      GtkWidget* button = gtk_button_new_from_icon_name(spec.icon, GTK_ICON_SIZE_MENU);
      gtk_widget_set_tooltip_text(button, spec.tooltip);
      gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
      gtk_widget_set_can_focus(button, FALSE);
      gtk_style_context_add_class(gtk_widget_get_style_context(button), "titlebutton");
      // Each button carries its action as data; the window comes in as the signal's user data.
      g_object_set_data(G_OBJECT(button), "quarn-act", reinterpret_cast<gpointer>(spec.act));
      g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer w) {
                         auto act = reinterpret_cast<void (*)(GtkWindow*)>(g_object_get_data(G_OBJECT(b), "quarn-act"));
                         act(GTK_WINDOW(w));
                       }),
                       window);
      gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
    }
    return box;
  }

  // The document's icon, from the asset table, is the window's icon too.
  void set_window_icon() {
    // Without an icon asset the window keeps the default.
    const Asset* icon = find_asset("/app-icon.png");
    if (!icon) return;
    std::string bytes = asset_bytes(*icon);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // Both the write and the close must succeed; on failure the loader is closed anyway to end it.
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }

  // The page's channel: the bridge script and its message handler, and the
  // theme script with its own.
  void create_content_manager() {
    content = webkit_user_content_manager_new();
    // Injected at document start in the top frame, so window.__QUARN_SHELL__ exists before any
    // page script runs.
    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Connected to the detailed signal before the handler is registered; "quarn" is the name the
    // bridge posts to.
    g_signal_connect(content, "script-message-with-reply-received::quarn", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "quarn", nullptr);
    // The theme script waits for document end, when the root element and its class are in place.
    WebKitUserScript* theme = webkit_user_script_new(kThemeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, theme);
    webkit_user_script_unref(theme);
    g_signal_connect(content, "script-message-received::quarnTheme", G_CALLBACK(on_theme_message), this);
    webkit_user_content_manager_register_script_message_handler(content, "quarnTheme");
  }

  // The web view with its settings and the handlers of navigation, new
  // windows, context menus and mouse buttons.
  void create_view() {
    // The view is built on the shared web context and this host's content manager.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                        content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Scripts may not open windows, the inspector follows the option, and file URLs cannot reach
    // each other or other origins.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, options.developer_tools);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
    // Presses are recorded, not consumed, for the menus' trigger.
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this);
  }

  // Client-side decorations without a drawn title bar: the page draws its
  // own, and the window buttons float over its top-right corner.
  static GtkWidget* empty_titlebar() {
    GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkCssProvider* css = gtk_css_provider_new();
    // Collapses the title bar to nothing, so only the page's own bar shows.
    gtk_css_provider_load_from_data(
        css, "box.titlebar { min-height: 0; padding: 0; margin: 0; border: none; background: none; box-shadow: none; }",
        -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(titlebar), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    return titlebar;
  }

  // The top-level window as the description says, holding the view.
  void create_window() {
    const WindowDescription& d = context.window;
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), d.title.c_str());
    gtk_window_set_role(GTK_WINDOW(window), d.label.c_str());
    gtk_widget_set_name(window, d.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), d.width, d.height);
    GdkGeometry hints{};
    hints.min_width = d.min_width;
    hints.min_height = d.min_height;
    // The minimum size is a geometry hint; the overlay's size request below enforces it as well.
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_titlebar(GTK_WINDOW(window), empty_titlebar());
    GtkWidget* overlay = gtk_overlay_new();
    gtk_widget_set_size_request(overlay, d.min_width, d.min_height);
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
    // The window buttons lie over the view rather than beside it.
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), window_buttons());
    gtk_container_add(GTK_CONTAINER(window), overlay);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* self = static_cast<Impl*>(data);
                       // Nulled first, so nothing touches the destroyed widgets afterwards.
                       self->window = nullptr;
                       self->view = nullptr;
                       if (self->running) {
                         // The application ends with its window: running
                         // commands stop now, not once WebKit has gone.
                         if (self->hooks.closing) self->hooks.closing(self->app);
                         gtk_main_quit();
                       }
                     }),
                     this);
  }

  // The application's events reach the page; its work and its exit are
  // posted to the main loop.
  void attach_to_app() {
    // Both hold this Impl; close() detaches the sink before the host goes.
    shell_window = std::make_shared<GtkShellWindow>(this);
    sink = std::make_shared<PageEventSink>(this);
    app.add_sink(sink);
    // The application's main-thread work and exit both go through the GTK loop; an exit records
    // its code and destroys the window, which ends run().
    app.set_main_poster(post_to_main);
    app.set_exit_handler([this](int code) {
      post_to_main([this, code] {
        exit_code = code;
        if (window) gtk_widget_destroy(window);
      });
    });
  }

  void open() {
    // Website data that survives restarts (local storage: theme, language…).
    SharedWebContext& shared = shared_web_context(options.data_dir);
    // The policy is set before the page's first request.
    shared.assets->policy = context.content_security_policy;
    web_context = shared.context;

    // Order matters: the view is made with the content manager, the window packs the view, and the
    // App is attached before the page starts loading.
    create_content_manager();
    create_view();
    create_window();
    attach_to_app();

    set_window_icon();
    webkit_web_view_load_uri(view, (std::string(kOrigin) + "/index.html").c_str());
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(window));

    // The hook is posted, so it runs once the loop runs, after open() has returned.
    if (hooks.setup) {
      App* app_ptr = &app;
      const auto* setup = &hooks.setup;
      post_to_main([app_ptr, setup] { (*setup)(*app_ptr); });
    }
  }

  void close() {
    // The sink leaves the App and is detached, so events emitted later are dropped.
    if (sink) {
      app.remove_sink(sink);
      sink->detach();
    }
    // Later posts and exit requests no longer reach this host.
    app.set_main_poster(nullptr);
    app.set_exit_handler(nullptr);
    // Nothing the view or its content manager still emits reaches this host
    // once it is gone (either may outlive it while WebKit holds a reference).
    if (view) g_signal_handlers_disconnect_by_data(view, this);
    // The window is destroyed after the view's handlers are gone, so its destruction calls none of
    // them.
    if (window) gtk_widget_destroy(window);
    if (content) {
      g_signal_handlers_disconnect_by_data(content, this);
      // Drops the reference that create_content_manager made.
      g_object_unref(content);
    }
    content = nullptr;
    web_context = nullptr;  // shared, kept for the next window
  }
};

void PageEventSink::deliver(const std::string& event, const std::string& payload) {
  std::lock_guard<std::mutex> l(mutex_);
  if (!host_) return;
  // Only the event that finds the queue empty posts a drain: three events before a drain give one
  // post and three scripts, run in order.
  bool idle = queue_.empty();
  // The event name is quoted as JSON, and the payload is inserted as the JSON text it already is.
  queue_.push_back("window.__QUARN_SHELL__&&window.__QUARN_SHELL__.deliver(" + to_json_text(Json(event)) + "," +
                   payload + ");");
  if (idle) {
    // The job holds the sink itself, so it stays valid even after the host has dropped it.
    post_to_main([self = shared_from_this()] { self->drain(); });
  }
}

void PageEventSink::drain() {
  std::deque<std::string> scripts;
  WebKitWebView* view = nullptr;
  {
    std::lock_guard<std::mutex> l(mutex_);
    // The queue is taken under the lock and evaluated outside it, so deliver can keep queueing
    // meanwhile.
    scripts.swap(queue_);
    view = host_ ? host_->view : nullptr;
  }
  // Without a view (closed or detached) the scripts are dropped.
  if (!view) return;
  for (const auto& script : scripts) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

std::string GtkShellWindow::label() const { return host_->context.window.label; }

std::string GtkShellWindow::popup_context_menu(const Json& menu, double x, double y) { return host_->popup(menu, x, y); }

GtkHost::GtkHost(App& app, const CommandTable& table, const AppContext& context, GtkHostOptions options,
                 HostHooks hooks)
    : impl_(std::make_unique<Impl>(app, table, context, std::move(options), std::move(hooks))) {}

// Closing detaches the host from the App and WebKit before Impl goes.
GtkHost::~GtkHost() { impl_->close(); }

void GtkHost::open() { impl_->open(); }

int GtkHost::run() {
  auto& im = *impl_;
  im.running = true;
  // SIGTERM and SIGINT end the application as its quit does (the handlers
  // run on this loop, not inside the signal).
  auto on_signal = +[](gpointer data) -> gboolean {
    auto* self = static_cast<Impl*>(data);
    if (self->window) gtk_widget_destroy(self->window);
    // Destroying the window takes the same path as closing it; the handler stays installed until
    // removed below.
    return G_SOURCE_CONTINUE;
  };
  const guint term = g_unix_signal_add(SIGTERM, on_signal, &im);
  const guint interrupt = g_unix_signal_add(SIGINT, on_signal, &im);
  // No window (open() failed, or the web process ended first) means no loop.
  if (im.window) gtk_main();
  g_source_remove(term);
  g_source_remove(interrupt);
  im.running = false;
  // Running commands were cancelled when the window went; they get a short
  // while to end and remove their staging files. Their answers and events
  // reach nothing any more (the loop no longer runs). One that waits on a
  // server beyond that does not hold the process.
  if (im.hooks.closing) {
    // The closing hook runs here as well; then commands get until kCommandsEndWithin to finish.
    im.hooks.closing(im.app);
    if (!wait_for_commands(std::chrono::steady_clock::now() + kCommandsEndWithin)) {
      std::fflush(nullptr);
      // On timeout the process ends at once with the exit code, after output is flushed, running
      // no destructors.
      std::_Exit(im.exit_code);
    }
  }
  return im.exit_code;
}

GtkWindow* GtkHost::window() const { return impl_->window ? GTK_WINDOW(impl_->window) : nullptr; }
WebKitWebView* GtkHost::view() const { return impl_->view; }
GtkMenu* GtkHost::last_menu() const { return impl_->last_menu; }

int show_startup_failure(const std::string& text, GtkWindow* parent) {
  // Written to standard error first, so the text remains even when no box can be shown.
  std::fprintf(stderr, "quarn: %s\n", text.c_str());
  std::fflush(stderr);
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                          "Quarn cannot start");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), "Quarn");
  // Blocks in a nested loop until the box is closed.
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return 1;
}

GtkHostOptions default_host_options() {
  GtkHostOptions o;
  // Without an application data folder the options leave data_dir empty, and the web context keeps
  // its data in memory.
  if (auto dir = platform::app_data_dir()) o.data_dir = *dir / "webview";
  const char* devtools = std::getenv("QUARN_DEVTOOLS");
  // Only the exact value "1" turns the inspector on.
  o.developer_tools = devtools && std::string_view(devtools) == "1";
  return o;
}

}  // namespace quarn::shell::gtk

namespace quarn::shell {

int run_window_host(App& app, const CommandTable& table, const AppContext& context, const HostHooks& hooks) {
  // A write to a closed pipe or socket then fails with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Fails when no display can be opened.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr,
                 "quarn: cannot open a display for the window; run `quarn --serve` and open the printed address in "
                 "a browser.\n");
    return 1;
  }
  gtk::GtkHost host(app, table, context, gtk::default_host_options(), hooks);
  try {
    host.open();
  } catch (const gtk::StartupFailure& failure) {
    // A data folder that cannot be used ends the start with the message box.
    return gtk::show_startup_failure(failure.text());
  }
  return host.run();
}

}  // namespace quarn::shell
