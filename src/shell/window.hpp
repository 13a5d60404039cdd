// The main window: the GTK top-level around the web view, its events for the
// window hook, and the close sequence that every way of closing goes through.
#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/context.hpp"
#include "shell/events.hpp"

namespace quenvart::shell {

class Window {
 public:
  explicit Window(WindowEventHook hook) : hook_(std::move(hook)) {}
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The top-level window of `config` around `view`, with the context's icon;
  // not shown yet. `gone` runs once the window is destroyed, before the
  // event loop ends. The view's "close", SIGTERM and SIGINT close it.
  void create(const WindowConfig& config, const ApplicationContext& ctx, WebKitWebView* view,
              std::function<void()> gone);
  void show(const WindowConfig& config);
  const std::string& label() const { return label_; }
  GtkWindow* gtk() const { return GTK_WINDOW(window_); }

  // Every way of closing (the window's close button, the view's "close",
  // SIGTERM, SIGINT) comes here: the close hook runs, the page finishes its
  // work (kBeforeClose), then the window goes and the event loop ends.
  void close();

 private:
  void set_icon(const ApplicationContext& ctx);
  void event(WindowEventKind kind);
  void finish_close();
  static void on_page_ready_to_close(GObject* view, GAsyncResult* result, gpointer self);
  static gboolean on_close_wait_over(gpointer self);
  static gboolean on_second_close_wait_over(gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static gboolean on_end_signal(gpointer self);

  WindowEventHook hook_;
  std::function<void()> gone_;
  std::string label_ = "main";
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int last_x_ = -1, last_y_ = -1, last_w_ = -1, last_h_ = -1;
  bool closing_ = false;
  bool closed_ = false;
  guint close_wait_ = 0;
};

}  // namespace quenvart::shell
