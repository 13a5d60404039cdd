#include "platform/curl_library.hpp"

#include "platform/shared_library.hpp"

namespace quenvart::platform {

namespace {

struct Loaded {
  SharedLibrary library{QUENVART_CURL_SONAME, "HTTP"};
  CurlLibrary fn{};
  Loaded() {
    library.bind(fn.global_init, "curl_global_init");
    library.bind(fn.easy_init, "curl_easy_init");
    library.bind(fn.easy_setopt, "curl_easy_setopt");
    library.bind(fn.easy_perform, "curl_easy_perform");
    library.bind(fn.easy_getinfo, "curl_easy_getinfo");
    library.bind(fn.easy_cleanup, "curl_easy_cleanup");
    library.bind(fn.easy_strerror, "curl_easy_strerror");
    library.bind(fn.slist_append, "curl_slist_append");
    library.bind(fn.slist_free_all, "curl_slist_free_all");
    library.bind(fn.free, "curl_free");
    library.bind(fn.url, "curl_url");
    library.bind(fn.url_set, "curl_url_set");
    library.bind(fn.url_get, "curl_url_get");
    library.bind(fn.url_cleanup, "curl_url_cleanup");
    fn.global_init(CURL_GLOBAL_DEFAULT);
  }
};

}  // namespace

const CurlLibrary& curl() {
  // A throwing initialiser leaves the static unset: the next call retries.
  // Never unloaded: a worker still in a call when the program ends (a
  // session quitting in the background, say) keeps using it until the
  // process is gone.
  static const Loaded* loaded = new Loaded();
  return loaded->fn;
}

}  // namespace quenvart::platform
