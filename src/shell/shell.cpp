// The window shell on GTK 3 and WebKitGTK: the main window, the
// quenvart://localhost/ scheme serving the embedded front end, the host of the
// command-call bridge (bridge.hpp: the "ipc" script message handler with
// reply, events, the plugins the page calls), the navigation lock, downloads
// and the automation mode.
//
// Threads: every GTK and WebKit call happens on the main thread. The bridge's
// FIFO of replies and events is drained from the main loop, so they reach the
// page in the order they were sent.
#include "shell/shell.hpp"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <csignal>

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "logging.hpp"
#include "platform/console.hpp"
#include "platform/open_url.hpp"
#include "platform/paths.hpp"
#include "shell/bridge.hpp"
#include "shell/context.hpp"
#include "shell/rendering.hpp"
#include "shell/web_process.hpp"

namespace quenvart::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kScheme = "quenvart";
constexpr const char* kOrigin = "quenvart://localhost";

// Asked of the page before its window closes: it stores what it has not
// stored yet (the canvas saves a change two seconds after it) and answers
// once that is done. A page that does not answer within the wait is not
// waited for any longer.
constexpr const char* kBeforeClose =
    "if (typeof globalThis.__quenvartBeforeClose === 'function') await globalThis.__quenvartBeforeClose(); return null;";
constexpr guint kCloseWaitMs = 10000;

// How long a script context that WebKit handed us may be used for a reply.
// WebKit deserialises the page's messages, and serialises our replies, in one
// shared context of its own, which it lets go after 10 s without use and makes
// anew on the next use. A reply value must be made in the context WebKit uses
// when the reply goes out: one made in a context WebKit has let go is read by
// another virtual machine, and the last reference to the old one (ours) then
// destroys it while the new one holds its strings. Every message and every
// script result renews WebKit's use, so a context seen within this time is
// still the one WebKit serialises with.
constexpr gint64 kScriptContextFreshUs = 3 * G_USEC_PER_SEC;

// The reply handle of one message; nothing of the page's script objects is
// kept with it. Answered once, on the main thread; a handle dropped
// unanswered elsewhere is let go on the main thread (WebKit answers it there).
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  WebKitScriptMessageReply* take() { return std::exchange(reply, nullptr); }
  ~PendingReply() {
    if (!reply) return;
    g_main_context_invoke(nullptr, +[](gpointer r) -> gboolean {
      webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(r));
      return G_SOURCE_REMOVE;
    }, reply);
  }
};

class Shell : public BridgeHost {
 public:
  Shell(std::shared_ptr<ApplicationContext> ctx, WindowEventHook hook, Options options)
      : ctx_(std::move(ctx)), hook_(std::move(hook)), options_(options) {
    origin_ = ctx_->dev_url ? origin_of(*ctx_->dev_url) : std::string(kOrigin);
  }

  // The web view and the window, the page loading; the window not yet shown.
  void start();
  // The command-call bridge, before the event loop delivers the first message.
  void attach(std::unique_ptr<Router> router, SharedState state) {
    bridge_ = std::make_unique<Bridge>(*this, ctx_->authority, std::move(router), std::move(state),
                                       BridgeOptions{origin_, options_.automation});
  }
  void show();

  AppHandle& app() { return bridge_->app(); }

  // ---- the bridge's host ----
  std::string current_uri() const override {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? uri : "";
  }

  void evaluate_script(const std::string& script) override {
    // The script's result comes back in WebKit's current script context,
    // which keeps that context known for the replies that follow.
    if (view_)
      webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, &Shell::script_done,
                                          this);
  }

  void schedule_drain() override { g_idle_add_full(G_PRIORITY_DEFAULT, &Shell::drain_cb, this, nullptr); }

  bool ready_to_reply() override {
    reply_in_context_ = script_context_ && g_get_monotonic_time() - script_context_seen_ < kScriptContextFreshUs;
    if (reply_in_context_ || !view_ || reply_without_value_) return true;
    // A script with a result makes WebKit hand over its current context.
    if (!probing_) {
      probing_ = true;
      webkit_web_view_evaluate_javascript(view_, "0", -1, nullptr, nullptr, nullptr, &Shell::probe_done, this);
    }
    return false;
  }

  void pick_folder(const DialogOptions& o, std::function<void(std::optional<std::string>)> done) override {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        o.title.empty() ? nullptr : o.title.c_str(), GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        "_Select", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    if (o.default_path) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), o.default_path->c_str());
    using Done = std::function<void(std::optional<std::string>)>;
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       std::unique_ptr<Done> done(static_cast<Done*>(data));
                       std::optional<std::string> folder;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                         if (path) folder = std::string(path);
                         g_free(path);
                       }
                       (*done)(std::move(folder));
                       g_object_unref(d);
                     }),
                     new Done(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

 private:
  static gboolean drain_cb(gpointer self) {
    static_cast<Shell*>(self)->bridge_->drain();
    return G_SOURCE_REMOVE;
  }

  // ---- script contexts ----
  // `context` is WebKit's current one: it just handed over a value made in it.
  void saw_script_context(JSCContext* context) {
    if (context != script_context_) {
      if (script_context_) g_object_unref(script_context_);
      script_context_ = JSC_CONTEXT(g_object_ref(context));
    }
    script_context_seen_ = g_get_monotonic_time();
    reply_without_value_ = false;
    if (!context_timer_)
      context_timer_ = g_timeout_add(static_cast<guint>(kScriptContextFreshUs / 1000), &Shell::context_timer_cb, this);
  }

  // Our reference goes some seconds after WebKit's last use, so that WebKit's
  // own is normally the last one and ends the context on its own terms. No
  // reply is made in the context after this time in any case.
  static gboolean context_timer_cb(gpointer self) {
    auto* s = static_cast<Shell*>(self);
    gint64 left = s->script_context_seen_ + kScriptContextFreshUs - g_get_monotonic_time();
    if (left > 0) {
      s->context_timer_ = g_timeout_add(static_cast<guint>(left / 1000) + 1, &Shell::context_timer_cb, s);
      return G_SOURCE_REMOVE;
    }
    s->context_timer_ = 0;
    if (s->script_context_) g_object_unref(std::exchange(s->script_context_, nullptr));
    return G_SOURCE_REMOVE;
  }

  static void script_done(GObject* view, GAsyncResult* result, gpointer self) {
    if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
      static_cast<Shell*>(self)->saw_script_context(jsc_value_get_context(v));
      g_object_unref(v);
    }
  }

  static void probe_done(GObject* view, GAsyncResult* result, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    s->probing_ = false;
    GError* error = nullptr;
    JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (v) {
      s->saw_script_context(jsc_value_get_context(v));
      g_object_unref(v);
      s->probe_failures_ = 0;
      s->schedule_drain();
      return;
    }
    // No document to run it in (a load in between): try again shortly. A
    // page that never answers gets its replies as error messages instead.
    platform::console::eprint("the page did not answer the reply probe: {}\n", error ? error->message : "?");
    if (error) g_error_free(error);
    if (++s->probe_failures_ >= kProbeAttempts) {
      s->probe_failures_ = 0;
      s->reply_without_value_ = true;
      s->schedule_drain();
      return;
    }
    g_timeout_add(50, +[](gpointer self) -> gboolean {
      static_cast<Shell*>(self)->schedule_drain();
      return G_SOURCE_REMOVE;
    }, s);
  }

  // Called right after ready_to_reply() said yes, in the same turn of the
  // main loop: the context we hold is still WebKit's (it is let go only by
  // context_timer_cb, well before WebKit would let it go).
  void send_reply(WebKitScriptMessageReply* reply, std::string text) {
    if (reply_in_context_ && script_context_) {
      // Made from the text's bytes with their length: a long reply is read
      // once, not measured and copied first.
      auto* owned = new std::string(std::move(text));
      GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                 [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
      JSCValue* v = jsc_value_new_string_from_bytes(script_context_, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
    } else {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
    }
    webkit_script_message_reply_unref(reply);
  }

  // ---- messages from the page ----
  static gboolean on_ipc(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer self) {
    auto* s = static_cast<Shell*>(self);
    s->saw_script_context(jsc_value_get_context(message));
    auto pending = std::make_shared<PendingReply>();
    pending->reply = webkit_script_message_reply_ref(reply);
    PageMessage page;
    page.is_string = jsc_value_is_string(message);
    if (page.is_string) {
      JSCValue* length = jsc_value_object_get_property(message, "length");
      page.utf16_length = length ? jsc_value_to_double(length) : 0;
      if (length) g_object_unref(length);
      // Called only while this handler runs. The text's bytes are handed
      // on as they are (a worker reads a long one), not copied again.
      page.text = [message] {
        GBytes* bytes = jsc_value_to_string_as_bytes(message);
        if (!bytes) return MessageText();
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        std::shared_ptr<const void> keep(bytes, [](const void* b) { g_bytes_unref(static_cast<GBytes*>(const_cast<void*>(b))); });
        return MessageText(std::string_view(data ? data : "", data ? size : 0), std::move(keep));
      };
    }
    s->bridge_->handle_message(page, [s, pending](std::string reply_text) {
      if (WebKitScriptMessageReply* r = pending->take()) s->send_reply(r, std::move(reply_text));
    });
    return TRUE;
  }

  // ---- navigation lock, new windows, downloads ----
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    return static_cast<Shell*>(self)->decide_policy(decision, type);
  }

  // Addresses the main frame may show. A frame's srcdoc ("about:srcdoc") is
  // none of them: no frame but the main one holds a document of its own.
  bool is_own(const std::string& uri) const {
    if (uri == "about:blank") return true;
    std::string u = uri.rfind("blob:", 0) == 0 ? uri.substr(5) : uri;
    return origin_of(u) == origin_;
  }

  gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Only the main frame shows a document: a frame's own document (a
      // blob: one, say) could post to the bridge as if it were the page.
      if (!webkit_response_policy_decision_is_main_frame_main_resource(r)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (!webkit_response_policy_decision_is_mime_type_supported(r)) {
        webkit_policy_decision_download(decision);
        return TRUE;
      }
      return FALSE;  // the default: show it
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Never leave our origin. Links and window.open to http(s) open in the
    // default browser; everything else is refused.
    bool link = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                webkit_navigation_action_is_user_gesture(action);
    if (link && is_web_url(uri)) open_in_browser(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // window.open: no second window; web addresses go to the default browser.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri && is_web_url(uri)) open_in_browser(uri);
    return nullptr;
  }

  static void open_in_browser(const std::string& uri) {
    try {
      platform::open_url(uri);
    } catch (const std::exception& e) {
      platform::console::eprint("cannot open {} in the browser: {}\n", uri, e.what());
    }
  }

  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    g_signal_connect(download, "created-destination", G_CALLBACK(+[](WebKitDownload* d, gchar*, gpointer) {
                       g_object_set_data(G_OBJECT(d), "quenvart-created", GINT_TO_POINTER(1));
                     }),
                     nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(&Shell::on_download_failed), self);
    g_signal_connect(download, "decide-destination",
                     G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer) -> gboolean {
                       auto dir = platform::download_dir();
                       if (!dir) return FALSE;
                       std::error_code ec;
                       fs::create_directories(*dir, ec);
                       fs::path target = unique_download_path(*dir, suggested ? suggested : "");
                       char* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
                       if (!uri) return FALSE;
                       webkit_download_set_allow_overwrite(d, FALSE);
                       webkit_download_set_destination(d, uri);
                       g_free(uri);
                       return TRUE;
                     }),
                     nullptr);
  }

  // A download that fails leaves nothing behind and says why, as the page
  // says why an export failed (an alert in the page).
  static void on_download_failed(WebKitDownload* d, GError* error, gpointer self) {
    const char* destination = webkit_download_get_destination(d);
    std::string name;
    if (char* path = destination ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr) {
      name = fs::path(path).filename().string();
      // Only a file this download made: never one that was there before.
      if (g_object_get_data(G_OBJECT(d), "quenvart-created")) {
        std::error_code ec;
        fs::remove(path, ec);
        fs::remove(std::string(path) + ".wkdownload", ec);
      }
      g_free(path);
    }
    std::string reason = error && error->message ? error->message : "unknown error";
    platform::console::eprint("download {} failed: {}\n", name.empty() ? "?" : name, reason);
    if (error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
    std::string text = name.empty() ? fmt::format("Failed to save the download: {}", reason)
                                    : fmt::format("Failed to save {}: {}", name, reason);
    static_cast<Shell*>(self)->evaluate_script(
        "window.alert(" + json(text).dump(-1, ' ', true, json::error_handler_t::replace) + ")");
  }

  // ---- the scheme ----
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<Shell*>(self)->serve(request);
  }

  void serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!uri || origin_of(uri) != kOrigin) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    std::optional<Asset> asset;
    if (auto early = early_.find(path ? path : ""); early != early_.end()) {
      if (!early->second.key.empty()) asset = std::move(early->second);  // decoded while the web process started
      early_.erase(early);  // asked for before it was decoded: decoded here
    }
    try {
      if (!asset) asset = ctx_->assets.resolve(path ? path : "/");
    } catch (const std::exception& e) {
      platform::console::eprint("asset {}: {}\n", path ? path : "/", e.what());
    }
    if (!asset) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    auto* owned = new std::string(std::move(asset->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->mime_type.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // The page comes with the first load, not through a round trip to the
  // scheme. Its address is the origin's root as before, so the page keeps
  // its origin (local storage, the scheme's secure registration, the
  // bridge's origin check) and its own requests still go to the scheme.
  void load_page() {
    const std::string root = std::string(kOrigin) + "/";
    std::optional<Asset> page;
    try {
      page = ctx_->assets.resolve("/");
    } catch (const std::exception& e) {
      platform::console::eprint("asset /: {}\n", e.what());
    }
    if (!page) {
      webkit_web_view_load_uri(view_, root.c_str());  // the scheme answers why
      return;
    }
    for (auto& path : linked_assets(page->bytes)) early_.emplace(std::move(path), Asset{});
    auto* owned = new std::string(std::move(page->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    webkit_web_view_load_bytes(view_, bytes, "text/html", "UTF-8", root.c_str());
    g_bytes_unref(bytes);
    // The scripts and style sheets the page links are decoded while the web
    // process starts, so that the scheme answers their requests at once.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &Shell::decode_early_cb, this, nullptr);
  }

  static gboolean decode_early_cb(gpointer self) {
    auto* s = static_cast<Shell*>(self);
    for (auto& [path, asset] : s->early_) {
      if (!asset.key.empty()) continue;
      try {
        if (auto decoded = s->ctx_->assets.resolve(path); decoded && decoded->key == path) asset = std::move(*decoded);
      } catch (const std::exception&) {
        // The scheme's request decodes it again and reports the failure.
      }
    }
    // Nothing left undecoded stays waiting: the request then decodes it.
    std::erase_if(s->early_, [](const auto& entry) { return entry.second.key.empty(); });
    return G_SOURCE_REMOVE;
  }

  // ---- window ----
  void window_event(WindowEventKind kind) {
    if (!hook_) return;
    try {
      hook_(label_, kind);
    } catch (...) {
    }
  }

  // ---- closing ----
  // Every way of closing (the window's close button, the view's "close",
  // SIGTERM, SIGINT) comes here: the close hook runs, the page finishes its
  // work (kBeforeClose), then the window goes and the event loop ends.
  void close_window() {
    if (closing_) return;
    closing_ = true;
    window_event(WindowEventKind::CloseRequested);
    if (!view_) {
      finish_close();
      return;
    }
    close_wait_ = g_timeout_add(kCloseWaitMs, &Shell::on_close_wait_over, this);
    webkit_web_view_call_async_javascript_function(view_, kBeforeClose, -1, nullptr, nullptr, nullptr, nullptr,
                                                   &Shell::on_page_ready_to_close, this);
  }

  void finish_close() {
    if (closed_) return;
    closed_ = true;
    if (close_wait_) g_source_remove(close_wait_);
    close_wait_ = 0;
    if (window_) gtk_widget_destroy(window_);
    else gtk_main_quit();
  }

  static void on_page_ready_to_close(GObject* view, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    if (error) {
      platform::console::eprint("the page did not finish its work before closing: {}\n", error->message);
      g_error_free(error);
    }
    static_cast<Shell*>(self)->finish_close();
  }

  static gboolean on_close_wait_over(gpointer self) {
    auto* s = static_cast<Shell*>(self);
    s->close_wait_ = 0;
    platform::console::eprint("the page did not answer within {} s; the window closes\n", kCloseWaitMs / 1000);
    s->finish_close();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<Shell*>(self)->close_window();
    return TRUE;  // the window goes once the page has finished
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<Shell*>(self)->window_event(WindowEventKind::Focused);
    return FALSE;
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    if (e->width != s->last_w_ || e->height != s->last_h_) s->window_event(WindowEventKind::Resized);
    if (e->x != s->last_x_ || e->y != s->last_y_) s->window_event(WindowEventKind::Moved);
    s->last_w_ = e->width;
    s->last_h_ = e->height;
    s->last_x_ = e->x;
    s->last_y_ = e->y;
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    s->window_event(WindowEventKind::Destroyed);
    s->view_ = nullptr;
    s->window_ = nullptr;
    gtk_main_quit();
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // A new document in the main frame: its listeners are gone with the old one.
    auto* s = static_cast<Shell*>(self);
    if (event == WEBKIT_LOAD_STARTED && s->bridge_) s->bridge_->drop_listeners();
    // The page is committed, so its web process runs: the programs started
    // from now on (the page's commands among them) get the user's own
    // GLIBC_TUNABLES. The start-up's threads are done by now.
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) restore_user_environment();
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
    platform::console::eprint("the web process ended ({}); reloading the page\n",
                             reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
    if (auto* s = static_cast<Shell*>(self); s->bridge_) s->bridge_->drop_listeners();
    webkit_web_view_reload(view);
  }

  static gboolean on_end_signal(gpointer self) {
    static_cast<Shell*>(self)->close_window();
    return G_SOURCE_CONTINUE;
  }

  // The view's "close" (window.close() or the automation session closing the window).
  static void on_view_close(WebKitWebView*, gpointer self) { static_cast<Shell*>(self)->close_window(); }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, s->ctx_->product_name.c_str());
    unsigned maj = 0, min = 0, mic = 0;
    std::sscanf(s->ctx_->version.c_str(), "%u.%u.%u", &maj, &min, &mic);
    webkit_application_info_set_version(info, maj, min, mic);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                       return static_cast<Shell*>(self)->view_;
                     }),
                     s);
  }

  std::shared_ptr<ApplicationContext> ctx_;
  WindowEventHook hook_;
  Options options_;
  std::string origin_;
  std::unique_ptr<Bridge> bridge_;
  std::string label_ = "main";
  // WebKit's script context as last seen, and when (see kScriptContextFreshUs).
  JSCContext* script_context_ = nullptr;
  gint64 script_context_seen_ = 0;
  guint context_timer_ = 0;
  bool probing_ = false;
  int probe_failures_ = 0;
  static constexpr int kProbeAttempts = 100;
  bool reply_without_value_ = false;
  // What the last ready_to_reply() found: replies of this drain are made in script_context_.
  bool reply_in_context_ = false;
  int last_x_ = -1, last_y_ = -1, last_w_ = -1, last_h_ = -1;
  bool closing_ = false;
  bool closed_ = false;
  guint close_wait_ = 0;

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  // Assets decoded ahead of their first request, by request path; each is
  // handed out once.
  std::unordered_map<std::string, Asset> early_;
};

void Shell::start() {
  const WindowConfig* wc = ctx_->window("main");
  if (!wc) throw std::runtime_error("the application context has no window \"main\"");
  label_ = wc->label;

  // Website data (local storage among it) persists under the application data folder.
  auto data_dir = platform::app_data_dir();
  WebKitWebsiteDataManager* data = nullptr;
  if (data_dir) {
    std::error_code ec;
    fs::create_directories(*data_dir / "webview", ec);
    std::string base = (*data_dir / "webview" / "data").string();
    std::string cache = (*data_dir / "webview" / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  } else {
    platform::console::err("no user data folder: the page's local storage lasts only until the program ends\n");
    data = webkit_website_data_manager_new_ephemeral();
  }
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  webkit_web_context_register_uri_scheme(web_context_, kScheme, &Shell::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  g_signal_connect(web_context_, "download-started", G_CALLBACK(&Shell::on_download_started), this);

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(&Shell::on_automation_started), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(&Shell::on_ipc), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr))
    throw std::runtime_error("cannot register the script message handler \"ipc\"");

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  // window.open reaches the new-window policy below, which hands web addresses to the browser.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, ctx_->dev_url.has_value());

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content, "settings", settings, "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&Shell::on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&Shell::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&Shell::on_web_process_terminated), this);
  g_signal_connect(view_, "close", G_CALLBACK(&Shell::on_view_close), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), wc->title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), wc->width, wc->height);
  if (wc->min_width || wc->min_height) {
    GdkGeometry hints{};
    hints.min_width = wc->min_width.value_or(1);
    hints.min_height = wc->min_height.value_or(1);
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(window_), wc->resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), wc->decorations);
  if (wc->center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  if (ctx_->icon_width > 0 && ctx_->icon_rgba.size() == size_t(ctx_->icon_width) * ctx_->icon_height * 4) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(ctx_->icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, ctx_->icon_width,
                                               ctx_->icon_height, ctx_->icon_width * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&Shell::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&Shell::on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&Shell::on_focus_in), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&Shell::on_configure), this);

  // SIGTERM and SIGINT end the program as closing the window does.
  for (int signal : {SIGTERM, SIGINT})
    g_unix_signal_add(signal, &Shell::on_end_signal, this);

  if (ctx_->dev_url) webkit_web_view_load_uri(view_, ctx_->dev_url->c_str());
  else load_page();
}

void Shell::show() {
  const WindowConfig* wc = ctx_->window(label_);
  if (wc->maximized) gtk_window_maximize(GTK_WINDOW(window_));
  if (wc->fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
  if (wc->visible) gtk_widget_show_all(window_);
  if (wc->focus) gtk_window_present(GTK_WINDOW(window_));
}

}  // namespace

struct Builder::Impl {
  Options options;
  std::vector<Plugin> plugins;
  SharedState state;
  std::unique_ptr<Router> router;
  WindowEventHook hook;
  std::function<void()> before_window;
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
Builder& Builder::options(Options o) {
  impl_->options = o;
  return *this;
}
Builder& Builder::plugin(Plugin p) {
  impl_->plugins.push_back(p);
  return *this;
}
Builder& Builder::manage(SharedState s) {
  impl_->state = std::move(s);
  return *this;
}
Builder& Builder::invoke_handler(Router r) {
  impl_->router = std::make_unique<Router>(std::move(r));
  return *this;
}
Builder& Builder::on_window_event(WindowEventHook h) {
  impl_->hook = std::move(h);
  return *this;
}
Builder& Builder::before_window(std::function<void()> ready) {
  impl_->before_window = std::move(ready);
  return *this;
}

void Builder::run(std::shared_ptr<ApplicationContext> context) {
  if (!context) throw std::runtime_error("no application context");
  if (!impl_->router && !impl_->before_window) throw std::runtime_error("no command router installed");
  // Before GTK and WebKit read the environment (a no-op when the program
  // settled it already, before its first thread).
  settle_rendering_path();
  prepare_web_process_environment();
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display (is DISPLAY set?)");
  // Lives until the process ends: worker threads may still hold its handle.
  auto* shell = new Shell(std::move(context), std::move(impl_->hook), impl_->options);
  // The web process starts and loads the page while the start-up's own work
  // finishes; the window is shown, and messages are taken, only after it.
  shell->start();
  if (impl_->before_window) impl_->before_window();
  if (!impl_->router) throw std::runtime_error("no command router installed");
  shell->attach(std::move(impl_->router), impl_->state);
  shell->show();
  gtk_main();
}

}  // namespace quenvart::shell
