#include "platform/http.hpp"

#include <cstdio>
#include <fstream>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

namespace quenvart::platform {

namespace {

struct Transfer {
  std::string* body = nullptr;
  std::FILE* file = nullptr;
  std::size_t written = 0;
  std::size_t limit = 0;
  bool too_large = false;
  const std::function<bool()>* should_abort = nullptr;
  bool aborted = false;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->written += n;
  if (t->limit && t->written > t->limit) {
    t->too_large = true;
    return 0;
  }
  if (t->file) return std::fwrite(data, 1, n, t->file);
  t->body->append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->should_abort && *t->should_abort && (*t->should_abort)()) {
    t->aborted = true;
    return 1;
  }
  return 0;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool is_loopback_url(const std::string& url) {
  CURLU* u = curl_url();
  bool loop = false;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
      std::string h(host);
      loop = h == "localhost" || h.rfind("127.", 0) == 0 || h == "[::1]" || h == "::1";
      curl_free(host);
    }
  }
  curl_url_cleanup(u);
  return loop;
}

HttpResponse http_request(const HttpRequest& req) {
  global_init();
  CURL* curl = curl_easy_init();
  if (!curl) throw HttpError(HttpError::Reason::Other, "could not create an HTTP handle");

  HttpResponse response;
  Transfer t;
  t.body = &response.body;
  t.limit = req.max_body_bytes;
  t.should_abort = &req.should_abort;
  if (req.output_file) {
    t.file = std::fopen(req.output_file->c_str(), "wb");
    if (!t.file) {
      curl_easy_cleanup(curl);
      throw HttpError(HttpError::Reason::Other, fmt::format("cannot write {}", req.output_file->string()));
    }
  }

  curl_slist* headers = nullptr;
  for (const auto& h : req.headers) headers = curl_slist_append(headers, h.c_str());

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, req.https_only ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, req.https_only ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (req.timeout.count() > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  if (req.connect_timeout.count() > 0)
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  if (req.ignore_proxy || is_loopback_url(req.url)) curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (req.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // Both branches are lvalues: a temporary here would be gone before the transfer.
    static const std::string kNoBody;
    const std::string& b = req.body ? *req.body : kNoBody;
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, b.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(b.size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.body) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body->data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(req.body->size()));
    }
  }

  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (t.file && std::fclose(t.file) != 0 && rc == CURLE_OK)
    throw HttpError(HttpError::Reason::Other, fmt::format("cannot write {}", req.output_file->string()));

  if (rc == CURLE_OK) return response;
  std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  if (t.aborted) throw HttpError(HttpError::Reason::Aborted, "request aborted");
  if (t.too_large) throw HttpError(HttpError::Reason::Other, "response body too large");
  if (rc == CURLE_OPERATION_TIMEDOUT) throw HttpError(HttpError::Reason::Timeout, detail);
  if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY)
    throw HttpError(HttpError::Reason::Connect, detail);
  throw HttpError(HttpError::Reason::Other, detail);
}

}  // namespace quenvart::platform
