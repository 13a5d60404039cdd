// The view's policy: the main frame never leaves our origin, links and
// window.open to web addresses go to the default browser, no second view is
// made, downloads go to the user's Downloads folder (downloads.hpp).
#pragma once

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace quenvart::shell {

class ViewPolicy {
 public:
  // `origin`: the one the main frame may show; `run_script` runs a script in
  // the page (a failed download's alert).
  ViewPolicy(std::string origin, std::function<void(const std::string&)> run_script)
      : origin_(std::move(origin)), run_script_(std::move(run_script)) {}
  ViewPolicy(const ViewPolicy&) = delete;
  ViewPolicy& operator=(const ViewPolicy&) = delete;

  // Decides the view's navigations and new views.
  void watch_view(WebKitWebView* view);
  // Takes the downloads of the context's views.
  void watch_downloads(WebKitWebContext* context);

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static void on_download_failed(WebKitDownload* download, GError* error, gpointer self);
  static void on_download_finished(WebKitDownload* download, gpointer self);
  // Says on standard error, and with `alert` in the page, that the file
  // `name` was not saved and why.
  void tell_failure(const std::string& name, const std::string& reason, bool alert);

  bool is_own(const std::string& uri) const;
  gboolean decide_response(WebKitPolicyDecision* decision);
  gboolean decide_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

  std::string origin_;
  std::function<void(const std::string&)> run_script_;
};

}  // namespace quenvart::shell
