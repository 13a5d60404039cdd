/*
 * Lets WebKitWebDriver sessions drive the view the window already has. allow() hooks the context,
 * a started session gets the program's name and version, and its request for a view is answered
 * with the one from set_view(). The signal handlers carry a raw Automation pointer, so the object
 * must outlive them.
 */
#include "shell/automation.hpp"

#include <cstdio>

#include "shell/glib_handles.hpp"

namespace quenvart::shell {

namespace {

using application_info_ptr = handle<WebKitApplicationInfo, webkit_application_info_unref>;

}  // namespace

void Automation::allow(WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(&Automation::on_started), this);
}

void Automation::on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* a = static_cast<Automation*>(self);
  application_info_ptr info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), a->ctx_.product_name.c_str());
  unsigned maj = 0, min = 0, mic = 0;
  // Parts that are missing stay 0: "2.1" gives 2, 1, 0.
  std::sscanf(a->ctx_.version.c_str(), "%u.%u.%u", &maj, &min, &mic);
  webkit_application_info_set_version(info.get(), maj, min, mic);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Automation::on_create_web_view), a);
}

WebKitWebView* Automation::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<Automation*>(self)->view_;
}

}  // namespace quenvart::shell
