#include "shell/view_policy.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/console.hpp"
#include "platform/open_url.hpp"
#include "platform/paths.hpp"
#include "shell/bridge.hpp"
#include "shell/downloads.hpp"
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

// What the shell knows of one download: its staged files, and why it was
// refused before the web view wrote anything.
struct DownloadState {
  std::optional<StagedDownload> staged;
  fs::path downloads;   // the Downloads folder it goes to
  std::string name;     // the file's name, for what the user is told
  std::string refused;  // the Downloads folder could not take it: why
  bool failed = false;
};

constexpr const char* kStateKey = "quenvart-download";

DownloadState* state_of(WebKitDownload* download) {
  return static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), kStateKey));
}

void forget_state(gpointer state) { delete static_cast<DownloadState*>(state); }

// The download goes into a folder of its own in Downloads (downloads.hpp).
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  DownloadState* state = state_of(download);
  if (!state) return FALSE;
  const std::string name = suggested ? suggested : "";
  state->name = unique_download_path("", name).filename().string();
  auto refuse = [&](std::string why) {
    state->refused = std::move(why);
    webkit_download_cancel(download);
    return TRUE;
  };
  const auto dir = platform::download_dir();
  if (!dir) return refuse("the Downloads folder cannot be found");
  state->downloads = *dir;
  try {
    state->staged = stage_download(*dir, name);
  } catch (const DownloadError& e) {
    return refuse(e.what());
  }
  g_char_ptr uri(g_filename_to_uri(state->staged->file.c_str(), nullptr, nullptr));
  if (!uri) {
    discard_download(*state->staged);
    state->staged.reset();
    return refuse("the file name cannot be used");
  }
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
  g_object_set_data_full(G_OBJECT(download), kStateKey, new DownloadState(), &forget_state);
  g_signal_connect(download, "failed", G_CALLBACK(&ViewPolicy::on_download_failed), self);
  g_signal_connect(download, "finished", G_CALLBACK(&ViewPolicy::on_download_finished), self);
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), nullptr);
}

// A download that fails leaves nothing behind and says why, as the page
// says why an export failed (an alert in the page).
void ViewPolicy::on_download_failed(WebKitDownload* download, GError* error, gpointer self) {
  DownloadState* state = state_of(download);
  if (!state) return;
  state->failed = true;
  std::string reason = error && error->message ? error->message : "unknown error";
  if (!state->refused.empty()) {
    reason = state->refused;
  } else if (state->staged) {
    // The web view names a full disk a cancelled load: the file system tells.
    WebKitURIResponse* response = webkit_download_get_response(download);
    const std::uint64_t expected = response ? webkit_uri_response_get_content_length(response) : 0;
    if (const auto cause = download_failure_cause(*state->staged, expected)) reason = *cause;
  }
  if (state->staged) discard_download(*state->staged);
  state->staged.reset();
  const bool cancelled = state->refused.empty() && error &&
                         g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  static_cast<ViewPolicy*>(self)->tell_failure(state->name, reason, !cancelled);
}

// A finished download lands in Downloads, the user's alone.
void ViewPolicy::on_download_finished(WebKitDownload* download, gpointer self) {
  DownloadState* state = state_of(download);
  if (!state || state->failed || !state->staged) return;
  try {
    land_download(*state->staged, state->downloads);
  } catch (const std::exception& e) {
    discard_download(*state->staged);
    static_cast<ViewPolicy*>(self)->tell_failure(state->name, e.what(), true);
  }
  state->staged.reset();
}

void ViewPolicy::tell_failure(const std::string& name, const std::string& reason, bool alert) {
  platform::console::eprint("download {} failed: {}\n", name.empty() ? "?" : name, reason);
  if (!alert) return;
  const std::string text = name.empty() ? fmt::format("Failed to save the download: {}", reason)
                                        : fmt::format("Failed to save {}: {}", name, reason);
  run_script_("window.alert(" + json(text).dump(-1, ' ', true, json::error_handler_t::replace) + ")");
}

}  // namespace quenvart::shell
