// The window shell on GTK 3 and WebKitGTK: the web context and the web view
// that the concerns below share, the page's loading and its web process.
// A file per concern: the main window and its close (window.cpp), the view's
// navigation, new views and downloads (view_policy.cpp), the
// quenvart://localhost/ scheme serving the embedded front end (scheme.cpp),
// the "ipc" script message handler with reply that hosts the command-call
// bridge (ipc.cpp; bridge.hpp: events, the plugins the page calls), the
// folder picker (folder_picker.cpp) and the automation mode (automation.cpp).
//
// Threads: every GTK and WebKit call happens on the main thread.
#include "shell/shell.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/console.hpp"
#include "platform/paths.hpp"
#include "shell/automation.hpp"
#include "shell/bridge.hpp"
#include "shell/context.hpp"
#include "shell/folder_picker.hpp"
#include "shell/glib_handles.hpp"
#include "shell/ipc.hpp"
#include "shell/rendering.hpp"
#include "shell/scheme.hpp"
#include "shell/view_policy.hpp"
#include "shell/web_process.hpp"
#include "shell/window.hpp"

namespace quenvart::shell {

namespace fs = std::filesystem;

namespace {

// Website data (local storage among it) persists under the application data folder.
g_object_ptr<WebKitWebsiteDataManager> website_data() {
  auto data_dir = platform::app_data_dir();
  if (!data_dir) {
    platform::console::err("no user data folder: the page's local storage lasts only until the program ends\n");
    return g_object_ptr<WebKitWebsiteDataManager>(webkit_website_data_manager_new_ephemeral());
  }
  std::error_code ec;
  fs::create_directories(*data_dir / "webview", ec);
  std::string base = (*data_dir / "webview" / "data").string();
  std::string cache = (*data_dir / "webview" / "cache").string();
  return g_object_ptr<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
}

g_object_ptr<WebKitSettings> view_settings(bool developer_extras) {
  g_object_ptr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), TRUE);
  // window.open reaches the new-window policy, which hands web addresses to the browser.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
  webkit_settings_set_enable_developer_extras(settings.get(), developer_extras);
  return settings;
}

class Shell : public BridgeHost {
 public:
  Shell(std::shared_ptr<ApplicationContext> ctx, WindowEventHook hook, Options options)
      : ctx_(std::move(ctx)),
        options_(options),
        origin_(ctx_->dev_url ? origin_of(*ctx_->dev_url) : std::string(kOrigin)),
        window_(std::move(hook)),
        policy_(origin_, [this](const std::string& script) { evaluate_script(script); }),
        scheme_(ctx_->assets),
        automation_(*ctx_) {}

  // The web view and the window, the page loading; the window not yet shown.
  void start();
  // The command-call bridge, before the event loop delivers the first message.
  void attach(std::unique_ptr<Router> router, SharedState state) {
    bridge_ = std::make_unique<Bridge>(*this, ctx_->authority, std::move(router), std::move(state),
                                       BridgeOptions{origin_, options_.automation});
    ipc_.set_bridge(bridge_.get());
  }
  void show() { window_.show(*ctx_->window(window_.label())); }

  AppHandle& app() { return bridge_->app(); }

  // ---- the bridge's host ----
  std::string current_uri() const override {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? uri : "";
  }
  void evaluate_script(const std::string& script) override { ipc_.evaluate_script(script); }
  void schedule_drain() override { ipc_.schedule_drain(); }
  bool ready_to_reply() override { return ipc_.ready_to_reply(); }
  void pick_folder(const DialogOptions& o, std::function<void(std::optional<std::string>)> done) override {
    shell::pick_folder(window_.gtk(), o, std::move(done));
  }

 private:
  void make_web_context();
  void make_view();
  // The window is gone: nothing uses the view any more.
  void forget_view() {
    view_ = nullptr;
    ipc_.set_view(nullptr);
    automation_.set_view(nullptr);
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

  std::shared_ptr<ApplicationContext> ctx_;
  Options options_;
  std::string origin_;
  std::unique_ptr<Bridge> bridge_;
  Window window_;
  ViewPolicy policy_;
  Scheme scheme_;
  Ipc ipc_;
  Automation automation_;
  g_object_ptr<WebKitWebContext> web_context_;
  WebKitWebView* view_ = nullptr;  // the window's; null once it is gone
};

void Shell::make_web_context() {
  web_context_.reset(webkit_web_context_new_with_website_data_manager(website_data().get()));
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  scheme_.register_in(web_context_.get());
  policy_.watch_downloads(web_context_.get());
  if (options_.automation) automation_.allow(web_context_.get());
}

void Shell::make_view() {
  g_object_ptr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  ipc_.register_handler(content.get());
  auto settings = view_settings(ctx_->dev_url.has_value());
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                       "user-content-manager", content.get(), "settings", settings.get(),
                                       "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  ipc_.set_view(view_);
  automation_.set_view(view_);
  policy_.watch_view(view_);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&Shell::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&Shell::on_web_process_terminated), this);
}

void Shell::start() {
  const WindowConfig* wc = ctx_->window("main");
  if (!wc) throw std::runtime_error("the application context has no window \"main\"");
  make_web_context();
  make_view();
  window_.create(*wc, *ctx_, view_, [this] { forget_view(); });
  if (ctx_->dev_url) webkit_web_view_load_uri(view_, ctx_->dev_url->c_str());
  else scheme_.load_page(view_);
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
