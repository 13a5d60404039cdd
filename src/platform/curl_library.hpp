// libcurl, loaded on the first HTTP request or URL parse (see
// shared_library.hpp). The functions keep libcurl's own types.
#pragma once

#include <curl/curl.h>

namespace quenvart::platform {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_free) free;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
};

// Loads libcurl and runs its global set-up once; throws LibraryError when
// it cannot be loaded (later calls try again).
const CurlLibrary& curl();

}  // namespace quenvart::platform
