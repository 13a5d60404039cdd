// The quenvart://localhost/ scheme that serves the embedded front end, and
// the page's first load.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include <webkit2/webkit2.h>

#include "shell/assets.hpp"

namespace quenvart::shell {

inline constexpr const char* kScheme = "quenvart";
inline constexpr const char* kOrigin = "quenvart://localhost";

class Scheme {
 public:
  explicit Scheme(const AssetTable& assets) : assets_(assets) {}
  Scheme(const Scheme&) = delete;
  Scheme& operator=(const Scheme&) = delete;

  // Serves the scheme in `context`, registered as secure and CORS-enabled.
  void register_in(WebKitWebContext* context);

  // The page comes with the first load, not through a round trip to the
  // scheme. Its address is the origin's root as before, so the page keeps
  // its origin (local storage, the scheme's secure registration, the
  // bridge's origin check) and its own requests still go to the scheme.
  void load_page(WebKitWebView* view);

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  void serve(WebKitURISchemeRequest* request);
  // The asset a request asks for, or none (the failure said on standard error).
  std::optional<Asset> take_asset(const char* path);
  static gboolean decode_early_cb(gpointer self);

  const AssetTable& assets_;
  // Assets decoded ahead of their first request, by request path; each is
  // handed out once.
  std::unordered_map<std::string, Asset> early_;
};

}  // namespace quenvart::shell
