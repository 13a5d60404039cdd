// The page's side of the command-call bridge in WebKit: the "ipc" script
// message handler with reply, the replies made in WebKit's script context,
// the probe that finds that context, and the scripts run in the page.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "shell/bridge.hpp"
#include "shell/glib_handles.hpp"

namespace quenvart::shell {

// The reply handle of one message.
using script_reply_ptr = handle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

class Ipc {
 public:
  Ipc() = default;
  Ipc(const Ipc&) = delete;
  Ipc& operator=(const Ipc&) = delete;

  // Registers the handler "ipc" with reply; throws std::runtime_error when
  // WebKit refuses it.
  void register_handler(WebKitUserContentManager* content);
  // The view whose page posts and runs the scripts; null once it is gone.
  void set_view(WebKitWebView* view) { view_ = view; }
  // The bridge that takes the messages, before the first one arrives.
  void set_bridge(Bridge* bridge) { bridge_ = bridge; }

  // The bridge host's calls (bridge.hpp).
  void evaluate_script(const std::string& script);
  void schedule_drain();
  bool ready_to_reply();

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean drain_cb(gpointer self);
  void saw_script_context(JSCContext* context);
  static gboolean context_timer_cb(gpointer self);
  static void script_done(GObject* view, GAsyncResult* result, gpointer self);
  static void probe_done(GObject* view, GAsyncResult* result, gpointer self);
  void send_reply(script_reply_ptr reply, std::string text);

  WebKitWebView* view_ = nullptr;
  Bridge* bridge_ = nullptr;
  // WebKit's script context as last seen, and when (see kScriptContextFreshUs).
  g_object_ptr<JSCContext> script_context_;
  gint64 script_context_seen_ = 0;
  guint context_timer_ = 0;
  bool probing_ = false;
  int probe_failures_ = 0;
  static constexpr int kProbeAttempts = 100;
  bool reply_without_value_ = false;
  // What the last ready_to_reply() found: replies of this drain are made in script_context_.
  bool reply_in_context_ = false;
};

}  // namespace quenvart::shell
