// Threads: every WebKit call here happens on the main thread. The bridge's
// FIFO of replies and events is drained from the main loop, so they reach the
// page in the order they were sent.
#include "shell/ipc.hpp"

#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/console.hpp"

namespace quenvart::shell {

namespace {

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
  script_reply_ptr reply;
  script_reply_ptr take() { return std::move(reply); }
  ~PendingReply() {
    if (!reply) return;
    g_main_context_invoke(nullptr, +[](gpointer r) -> gboolean {
      script_reply_ptr dropped(static_cast<WebKitScriptMessageReply*>(r));
      return G_SOURCE_REMOVE;
    }, reply.release());
  }
};

// The page's message as the bridge reads it: its text only when asked for.
PageMessage page_message(JSCValue* message) {
  PageMessage page;
  page.is_string = jsc_value_is_string(message);
  if (!page.is_string) return page;
  g_object_ptr<JSCValue> length(jsc_value_object_get_property(message, "length"));
  page.utf16_length = length ? jsc_value_to_double(length.get()) : 0;
  // Called only while the message's handler runs. The text's bytes are
  // handed on as they are (a worker reads a long one), not copied again.
  page.text = [message] {
    auto bytes = std::make_shared<g_bytes_ptr>(jsc_value_to_string_as_bytes(message));
    if (!*bytes) return MessageText();
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes->get(), &size));
    return MessageText(std::string_view(data ? data : "", data ? size : 0), std::move(bytes));
  };
  return page;
}

}  // namespace

void Ipc::register_handler(WebKitUserContentManager* content) {
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(&Ipc::on_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr))
    throw std::runtime_error("cannot register the script message handler \"ipc\"");
}

void Ipc::evaluate_script(const std::string& script) {
  // The script's result comes back in WebKit's current script context,
  // which keeps that context known for the replies that follow.
  if (view_)
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, &Ipc::script_done, this);
}

void Ipc::schedule_drain() { g_idle_add_full(G_PRIORITY_DEFAULT, &Ipc::drain_cb, this, nullptr); }

gboolean Ipc::drain_cb(gpointer self) {
  static_cast<Ipc*>(self)->bridge_->drain();
  return G_SOURCE_REMOVE;
}

bool Ipc::ready_to_reply() {
  reply_in_context_ = script_context_ && g_get_monotonic_time() - script_context_seen_ < kScriptContextFreshUs;
  if (reply_in_context_ || !view_ || reply_without_value_) return true;
  // A script with a result makes WebKit hand over its current context.
  if (!probing_) {
    probing_ = true;
    webkit_web_view_evaluate_javascript(view_, "0", -1, nullptr, nullptr, nullptr, &Ipc::probe_done, this);
  }
  return false;
}

// ---- script contexts ----

// `context` is WebKit's current one: it just handed over a value made in it.
void Ipc::saw_script_context(JSCContext* context) {
  if (context != script_context_.get()) script_context_ = g_object_ref_ptr(context);
  script_context_seen_ = g_get_monotonic_time();
  reply_without_value_ = false;
  if (!context_timer_)
    context_timer_ = g_timeout_add(static_cast<guint>(kScriptContextFreshUs / 1000), &Ipc::context_timer_cb, this);
}

// Our reference goes some seconds after WebKit's last use, so that WebKit's
// own is normally the last one and ends the context on its own terms. No
// reply is made in the context after this time in any case.
gboolean Ipc::context_timer_cb(gpointer self) {
  auto* s = static_cast<Ipc*>(self);
  gint64 left = s->script_context_seen_ + kScriptContextFreshUs - g_get_monotonic_time();
  if (left > 0) {
    s->context_timer_ = g_timeout_add(static_cast<guint>(left / 1000) + 1, &Ipc::context_timer_cb, s);
    return G_SOURCE_REMOVE;
  }
  s->context_timer_ = 0;
  s->script_context_.reset();
  return G_SOURCE_REMOVE;
}

void Ipc::script_done(GObject* view, GAsyncResult* result, gpointer self) {
  g_object_ptr<JSCValue> v(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
  if (v) static_cast<Ipc*>(self)->saw_script_context(jsc_value_get_context(v.get()));
}

void Ipc::probe_done(GObject* view, GAsyncResult* result, gpointer self) {
  auto* s = static_cast<Ipc*>(self);
  s->probing_ = false;
  g_error_ptr error;
  g_object_ptr<JSCValue> v(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
  if (v) {
    s->saw_script_context(jsc_value_get_context(v.get()));
    s->probe_failures_ = 0;
    s->schedule_drain();
    return;
  }
  // No document to run it in (a load in between): try again shortly. A
  // page that never answers gets its replies as error messages instead.
  platform::console::eprint("the page did not answer the reply probe: {}\n", error ? error->message : "?");
  if (++s->probe_failures_ >= kProbeAttempts) {
    s->probe_failures_ = 0;
    s->reply_without_value_ = true;
    s->schedule_drain();
    return;
  }
  g_timeout_add(50, +[](gpointer self) -> gboolean {
    static_cast<Ipc*>(self)->schedule_drain();
    return G_SOURCE_REMOVE;
  }, s);
}

// Called right after ready_to_reply() said yes, in the same turn of the
// main loop: the context we hold is still WebKit's (it is let go only by
// context_timer_cb, well before WebKit would let it go).
void Ipc::send_reply(script_reply_ptr reply, std::string text) {
  if (reply_in_context_ && script_context_) {
    // Made from the text's bytes with their length: a long reply is read
    // once, not measured and copied first.
    g_bytes_ptr bytes = bytes_of(std::move(text));
    g_object_ptr<JSCValue> v(jsc_value_new_string_from_bytes(script_context_.get(), bytes.get()));
    bytes.reset();
    webkit_script_message_reply_return_value(reply.get(), v.get());
  } else {
    webkit_script_message_reply_return_error_message(reply.get(), text.c_str());
  }
}

// ---- messages from the page ----

gboolean Ipc::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer self) {
  auto* s = static_cast<Ipc*>(self);
  s->saw_script_context(jsc_value_get_context(message));
  auto pending = std::make_shared<PendingReply>();
  pending->reply.reset(webkit_script_message_reply_ref(reply));
  s->bridge_->handle_message(page_message(message), [s, pending](std::string reply_text) {
    if (script_reply_ptr r = pending->take()) s->send_reply(std::move(r), std::move(reply_text));
  });
  return TRUE;
}

}  // namespace quenvart::shell
