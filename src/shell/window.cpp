#include "shell/window.hpp"

#include <csignal>
#include <utility>

#include <glib-unix.h>

#include "platform/console.hpp"
#include "shell/glib_handles.hpp"

namespace quenvart::shell {

namespace {

// Asked of the page before its window closes: it stores what it has not
// stored yet (the canvas saves a change two seconds after it) and answers
// once that is done. A page that does not answer within the wait is not
// waited for any longer.
constexpr const char* kBeforeClose =
    "if (typeof globalThis.__quenvartBeforeClose === 'function') await globalThis.__quenvartBeforeClose(); return null;";
constexpr guint kCloseWaitMs = 10000;
constexpr guint kSecondCloseWaitMs = 2000;

}  // namespace

void Window::create(const WindowConfig& wc, const ApplicationContext& ctx, WebKitWebView* view,
                    std::function<void()> gone) {
  label_ = wc.label;
  view_ = view;
  gone_ = std::move(gone);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), wc.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), wc.width, wc.height);
  if (wc.min_width || wc.min_height) {
    GdkGeometry hints{};
    hints.min_width = wc.min_width.value_or(1);
    hints.min_height = wc.min_height.value_or(1);
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(window_), wc.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), wc.decorations);
  if (wc.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  set_icon(ctx);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&Window::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&Window::on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&Window::on_focus_in), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&Window::on_configure), this);
  // The view's "close" (window.close() or the automation session closing the window).
  g_signal_connect(view_, "close", G_CALLBACK(&Window::on_view_close), this);
  // SIGTERM and SIGINT end the program as closing the window does.
  for (int signal : {SIGTERM, SIGINT}) g_unix_signal_add(signal, &Window::on_end_signal, this);
}

void Window::set_icon(const ApplicationContext& ctx) {
  if (ctx.icon_width <= 0 || ctx.icon_rgba.size() != size_t(ctx.icon_width) * ctx.icon_height * 4) return;
  g_object_ptr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(ctx.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                        ctx.icon_width, ctx.icon_height, ctx.icon_width * 4,
                                                        nullptr, nullptr));
  gtk_window_set_icon(GTK_WINDOW(window_), icon.get());
}

void Window::show(const WindowConfig& wc) {
  if (wc.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  if (wc.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
  if (wc.visible) gtk_widget_show_all(window_);
  if (wc.focus) gtk_window_present(GTK_WINDOW(window_));
}

void Window::event(WindowEventKind kind) {
  if (!hook_) return;
  try {
    hook_(label_, kind);
  } catch (...) {
  }
}

// ---- closing ----

void Window::close() {
  if (closed_) return;
  if (closing_) {
    // A second request (the close button again, another SIGTERM) does not
    // wait out the first: the page, asked again, stores what still waits
    // and answers at once, and the window goes then, or after a short wait.
    if (!view_) return finish_close();
    if (close_wait_) g_source_remove(close_wait_);
    close_wait_ = g_timeout_add(kSecondCloseWaitMs, &Window::on_second_close_wait_over, this);
    webkit_web_view_call_async_javascript_function(view_, kBeforeClose, -1, nullptr, nullptr, nullptr, nullptr,
                                                   &Window::on_page_ready_to_close, this);
    return;
  }
  closing_ = true;
  event(WindowEventKind::CloseRequested);
  if (!view_) {
    finish_close();
    return;
  }
  close_wait_ = g_timeout_add(kCloseWaitMs, &Window::on_close_wait_over, this);
  webkit_web_view_call_async_javascript_function(view_, kBeforeClose, -1, nullptr, nullptr, nullptr, nullptr,
                                                 &Window::on_page_ready_to_close, this);
}

void Window::finish_close() {
  if (closed_) return;
  closed_ = true;
  if (close_wait_) g_source_remove(close_wait_);
  close_wait_ = 0;
  if (window_) gtk_widget_destroy(window_);
  else gtk_main_quit();
}

void Window::on_page_ready_to_close(GObject* view, GAsyncResult* result, gpointer self) {
  g_error_ptr error;
  g_object_ptr<JSCValue> value(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
  if (error) platform::console::eprint("the page did not finish its work before closing: {}\n", error->message);
  static_cast<Window*>(self)->finish_close();
}

gboolean Window::on_close_wait_over(gpointer self) {
  auto* w = static_cast<Window*>(self);
  w->close_wait_ = 0;
  platform::console::eprint("the page did not answer within {} s; the window closes\n", kCloseWaitMs / 1000);
  w->finish_close();
  return G_SOURCE_REMOVE;
}

gboolean Window::on_second_close_wait_over(gpointer self) {
  auto* w = static_cast<Window*>(self);
  w->close_wait_ = 0;
  platform::console::eprint("the page did not answer the second close request in time; the window closes\n");
  w->finish_close();
  return G_SOURCE_REMOVE;
}

gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<Window*>(self)->close();
  return TRUE;  // the window goes once the page has finished
}

void Window::on_view_close(WebKitWebView*, gpointer self) { static_cast<Window*>(self)->close(); }

gboolean Window::on_end_signal(gpointer self) {
  static_cast<Window*>(self)->close();
  return G_SOURCE_CONTINUE;
}

// ---- window events ----

gboolean Window::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<Window*>(self)->event(WindowEventKind::Focused);
  return FALSE;
}

gboolean Window::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
  auto* w = static_cast<Window*>(self);
  if (e->width != w->last_w_ || e->height != w->last_h_) w->event(WindowEventKind::Resized);
  if (e->x != w->last_x_ || e->y != w->last_y_) w->event(WindowEventKind::Moved);
  w->last_w_ = e->width;
  w->last_h_ = e->height;
  w->last_x_ = e->x;
  w->last_y_ = e->y;
  return FALSE;
}

void Window::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<Window*>(self);
  w->event(WindowEventKind::Destroyed);
  w->view_ = nullptr;
  w->window_ = nullptr;
  if (w->gone_) w->gone_();
  gtk_main_quit();
}

}  // namespace quenvart::shell
