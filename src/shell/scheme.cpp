// The scheme's answers: every asset of the embedded table with its MIME type,
// the scripts and style sheets the page links decoded while the web process
// starts.
#include "shell/scheme.hpp"

#include <exception>
#include <utility>

#include "platform/console.hpp"
#include "shell/bridge.hpp"
#include "shell/glib_handles.hpp"

namespace quenvart::shell {

namespace {

void finish_not_found(WebKitURISchemeRequest* request, const char* why) {
  g_error_ptr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace

void Scheme::register_in(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, &Scheme::on_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

void Scheme::on_request(WebKitURISchemeRequest* request, gpointer self) { static_cast<Scheme*>(self)->serve(request); }

std::optional<Asset> Scheme::take_asset(const char* path) {
  std::optional<Asset> asset;
  if (auto early = early_.find(path ? path : ""); early != early_.end()) {
    if (!early->second.key.empty()) asset = std::move(early->second);  // decoded while the web process started
    early_.erase(early);  // asked for before it was decoded: decoded here
  }
  try {
    if (!asset) asset = assets_.resolve(path ? path : "/");
  } catch (const std::exception& e) {
    platform::console::eprint("asset {}: {}\n", path ? path : "/", e.what());
  }
  return asset;
}

void Scheme::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || origin_of(uri) != kOrigin) return finish_not_found(request, "unknown host");
  std::optional<Asset> asset = take_asset(webkit_uri_scheme_request_get_path(request));
  if (!asset) return finish_not_found(request, "not found");
  g_bytes_ptr bytes = bytes_of(std::move(asset->bytes));
  g_object_ptr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  g_object_ptr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), g_bytes_get_size(bytes.get())));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), asset->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->mime_type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void Scheme::load_page(WebKitWebView* view) {
  const std::string root = std::string(kOrigin) + "/";
  std::optional<Asset> page;
  try {
    page = assets_.resolve("/");
  } catch (const std::exception& e) {
    platform::console::eprint("asset /: {}\n", e.what());
  }
  if (!page) {
    webkit_web_view_load_uri(view, root.c_str());  // the scheme answers why
    return;
  }
  for (auto& path : linked_assets(page->bytes)) early_.emplace(std::move(path), Asset{});
  g_bytes_ptr bytes = bytes_of(std::move(page->bytes));
  webkit_web_view_load_bytes(view, bytes.get(), "text/html", "UTF-8", root.c_str());
  // The scripts and style sheets the page links are decoded while the web
  // process starts, so that the scheme answers their requests at once.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &Scheme::decode_early_cb, this, nullptr);
}

gboolean Scheme::decode_early_cb(gpointer self) {
  auto* s = static_cast<Scheme*>(self);
  for (auto& [path, asset] : s->early_) {
    if (!asset.key.empty()) continue;
    try {
      if (auto decoded = s->assets_.resolve(path); decoded && decoded->key == path) asset = std::move(*decoded);
    } catch (const std::exception&) {
      // The scheme's request decodes it again and reports the failure.
    }
  }
  // Nothing left undecoded stays waiting: the request then decodes it.
  std::erase_if(s->early_, [](const auto& entry) { return entry.second.key.empty(); });
  return G_SOURCE_REMOVE;
}

}  // namespace quenvart::shell
