// The test-only automation mode: WebKitWebDriver drives the real window.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "shell/context.hpp"

namespace quenvart::shell {

class Automation {
 public:
  explicit Automation(const ApplicationContext& ctx) : ctx_(ctx) {}
  Automation(const Automation&) = delete;
  Automation& operator=(const Automation&) = delete;

  // Allows automation in `context`; each session names the program and
  // drives `view` (the view's own "close" ends it as the window's close does).
  void allow(WebKitWebContext* context);
  // The view that sessions drive; null once it is gone.
  void set_view(WebKitWebView* view) { view_ = view; }

 private:
  static void on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);

  const ApplicationContext& ctx_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace quenvart::shell
