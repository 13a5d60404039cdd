#include "shell/view_policy.hpp"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/console.hpp"
#include "platform/open_url.hpp"
#include "platform/paths.hpp"
#include "shell/bridge.hpp"
#include "shell/glib_handles.hpp"

namespace quenvart::shell {

namespace fs = std::filesystem;

namespace {

void open_in_browser(const std::string& uri) {
  try {
    platform::open_url(uri);
  } catch (const std::exception& e) {
    platform::console::eprint("cannot open {} in the browser: {}\n", uri, e.what());
  }
}

// Marks a download that made its destination file (the file is then its own
// to remove when it fails).
constexpr const char* kCreatedKey = "quenvart-created";

void on_created_destination(WebKitDownload* download, gchar*, gpointer) {
  g_object_set_data(G_OBJECT(download), kCreatedKey, GINT_TO_POINTER(1));
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  auto dir = platform::download_dir();
  if (!dir) return FALSE;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  fs::path target = unique_download_path(*dir, suggested ? suggested : "");
  g_char_ptr uri(g_filename_to_uri(target.c_str(), nullptr, nullptr));
  if (!uri) return FALSE;
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

}  // namespace

void ViewPolicy::watch_view(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(&ViewPolicy::on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(&ViewPolicy::on_create), this);
}

void ViewPolicy::watch_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(&ViewPolicy::on_download_started), this);
}

// ---- navigation ----

gboolean ViewPolicy::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self) {
  auto* policy = static_cast<ViewPolicy*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return policy->decide_response(decision);
  return policy->decide_navigation(decision, type);
}

// Addresses the main frame may show. A frame's srcdoc ("about:srcdoc") is
// none of them: no frame but the main one holds a document of its own.
bool ViewPolicy::is_own(const std::string& uri) const {
  if (uri == "about:blank") return true;
  std::string u = uri.rfind("blob:", 0) == 0 ? uri.substr(5) : uri;
  return origin_of(u) == origin_;
}

gboolean ViewPolicy::decide_response(WebKitPolicyDecision* decision) {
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

gboolean ViewPolicy::decide_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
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
GtkWidget* ViewPolicy::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri && is_web_url(uri)) open_in_browser(uri);
  return nullptr;
}

// ---- downloads ----

void ViewPolicy::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  g_signal_connect(download, "created-destination", G_CALLBACK(&on_created_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(&ViewPolicy::on_download_failed), self);
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), nullptr);
}

// A download that fails leaves nothing behind and says why, as the page
// says why an export failed (an alert in the page).
void ViewPolicy::on_download_failed(WebKitDownload* download, GError* error, gpointer self) {
  const char* destination = webkit_download_get_destination(download);
  std::string name;
  if (g_char_ptr path{destination ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr}) {
    name = fs::path(path.get()).filename().string();
    // Only a file this download made: never one that was there before.
    if (g_object_get_data(G_OBJECT(download), kCreatedKey)) {
      std::error_code ec;
      fs::remove(path.get(), ec);
      fs::remove(std::string(path.get()) + ".wkdownload", ec);
    }
  }
  std::string reason = error && error->message ? error->message : "unknown error";
  platform::console::eprint("download {} failed: {}\n", name.empty() ? "?" : name, reason);
  if (error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  std::string text = name.empty() ? fmt::format("Failed to save the download: {}", reason)
                                  : fmt::format("Failed to save {}: {}", name, reason);
  static_cast<ViewPolicy*>(self)->run_script_(
      "window.alert(" + json(text).dump(-1, ' ', true, json::error_handler_t::replace) + ")");
}

}  // namespace quenvart::shell
