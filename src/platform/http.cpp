/*
 * Runs one blocking HTTP request per call on a fresh libcurl handle and turns each way it can fail
 * into an HttpError with a reason. http_request fills a Transfer on its own stack and hands it to
 * two callbacks, which libcurl runs inside easy_perform: one stores the body, the other watches
 * for an abort or a stall. A callback can only tell libcurl to stop, so it also leaves a flag that
 * http_request reads afterwards to choose the reason.
 */
#include "platform/http.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "platform/curl_library.hpp"
#include "platform/shared_library.hpp"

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
  // The stall check: when the byte counts last moved.
  std::chrono::milliseconds stall_timeout{0};
  // No real count is -1, so the first progress call always counts as movement and starts the stall
  // clock there.
  curl_off_t last_down = -1, last_up = -1;
  std::chrono::steady_clock::time_point last_moved = std::chrono::steady_clock::now();
  bool stalled = false;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->written += n;
  // The chunk is counted before it is stored, so what is kept never passes the limit. With a limit
  // of 1000 and 900 bytes kept, a chunk of 200 makes 1100 and is dropped whole; reaching exactly
  // 1000 passes.
  if (t->limit && t->written > t->limit) {
    t->too_large = true;
    // Any result other than n makes libcurl end the transfer with a write error; a short fwrite
    // below does the same.
    return 0;
  }
  if (t->file) return std::fwrite(data, 1, n, t->file);
  t->body->append(data, n);
  return n;
}

// Called by libcurl while the transfer lasts, also when nothing arrives
// (then about once a second).
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  // The pointer is set for every request, but the function behind it may be empty, and calling an
  // empty std::function throws.
  if (t->should_abort && *t->should_abort && (*t->should_abort)()) {
    t->aborted = true;
    return 1;
  }
  if (t->stall_timeout.count() > 0) {
    const auto now = std::chrono::steady_clock::now();
    // Movement in either direction restarts the clock. With a stall_timeout of 5000 ms and the
    // last change seen at 12 s, the first call at 17 s or later stops the transfer.
    if (down != t->last_down || up != t->last_up) {
      t->last_down = down;
      t->last_up = up;
      t->last_moved = now;
    } else if (now - t->last_moved >= t->stall_timeout) {
      t->stalled = true;
      return 1;
    }
  }
  return 0;
}

// Drops needless zeros: 1500 ms gives "1.5 seconds", 30000 ms gives "30 seconds".
std::string seconds_text(std::chrono::milliseconds d) {
  return fmt::format("{:g} seconds", static_cast<double>(d.count()) / 1000.0);
}

}  // namespace

bool is_loopback_url(const std::string& url) {
  const CurlLibrary& c = curl();
  CURLU* u = c.url();
  bool loop = false;
  // libcurl's own parser picks out the host, so a user name or path that reads "localhost" does
  // not count. A URL it cannot parse gives false.
  if (c.url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    if (c.url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
      std::string h(host);
      loop = h == "localhost" || h.rfind("127.", 0) == 0 || h == "[::1]" || h == "::1";
      c.free(host);
    }
  }
  c.url_cleanup(u);
  return loop;
}

HttpResponse http_request(const HttpRequest& req) {
  const CurlLibrary* loaded = nullptr;
  try {
    loaded = &curl();
  } catch (const LibraryError& e) {
    // Callers then have one exception type to catch, whether the library or the request failed.
    throw HttpError(HttpError::Reason::Other, e.what());
  }
  const CurlLibrary& c = *loaded;
  CURL* handle = c.easy_init();
  if (!handle) throw HttpError(HttpError::Reason::Other, "could not create an HTTP handle");

  HttpResponse response;
  Transfer t;
  t.body = &response.body;
  t.limit = req.max_body_bytes;
  t.should_abort = &req.should_abort;
  t.stall_timeout = req.stall_timeout;
  if (req.output_file) {
    // This empties an existing file before anything is sent, and a failed request leaves behind
    // whatever was written.
    t.file = std::fopen(req.output_file->c_str(), "wb");
    if (!t.file) {
      c.easy_cleanup(handle);
      throw HttpError(HttpError::Reason::Other, fmt::format("cannot write {}", req.output_file->string()));
    }
  }

  curl_slist* headers = nullptr;
  for (const auto& h : req.headers) headers = c.slist_append(headers, h.c_str());

  // Zeroed so that an empty first byte later means libcurl wrote no message.
  char errbuf[CURL_ERROR_SIZE] = {0};
  c.easy_setopt(handle, CURLOPT_URL, req.url.c_str());
  c.easy_setopt(handle, CURLOPT_ERRORBUFFER, errbuf);
  c.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  c.easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  c.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, req.https_only ? "https" : "http,https");
  // Redirect targets have a list of their own; without this line libcurl's default would decide
  // where a redirect may lead.
  c.easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, req.https_only ? "https" : "http,https");
  c.easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_write);
  c.easy_setopt(handle, CURLOPT_WRITEDATA, &t);
  // libcurl calls on_progress only with this switched off; otherwise neither abort nor stall would
  // be noticed.
  c.easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  c.easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  c.easy_setopt(handle, CURLOPT_XFERINFODATA, &t);
  c.easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  if (headers) c.easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  if (req.timeout.count() > 0) c.easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  const bool low_speed = req.low_speed.bytes_per_second > 0 && req.low_speed.period.count() > 0;
  if (low_speed) {
    c.easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, req.low_speed.bytes_per_second);
    c.easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.low_speed.period.count()));
  }
  // At 0 libcurl's own default connect limit stays in force.
  if (req.connect_timeout.count() > 0)
    c.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  if (req.ignore_proxy || is_loopback_url(req.url)) c.easy_setopt(handle, CURLOPT_PROXY, "");
  if (req.method == "GET") {
    c.easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "POST") {
    c.easy_setopt(handle, CURLOPT_POST, 1L);
    // Both branches are lvalues: a temporary here would be gone before the transfer.
    static const std::string kNoBody;
    const std::string& b = req.body ? *req.body : kNoBody;
    // libcurl keeps this pointer without copying, so the body must stay unchanged until
    // easy_perform returns. The explicit size lets it hold zero bytes.
    c.easy_setopt(handle, CURLOPT_POSTFIELDS, b.data());
    c.easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(b.size()));
  } else {
    c.easy_setopt(handle, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.body) {
      c.easy_setopt(handle, CURLOPT_POSTFIELDS, req.body->data());
      c.easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(req.body->size()));
    }
  }

  CURLcode rc = c.easy_perform(handle);
  c.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  c.slist_free_all(headers);
  c.easy_cleanup(handle);
  // fclose writes out what is still buffered, so a full disk may show only here. It comes first in
  // the test after the null check so that the file is closed on failure too; a transfer error then
  // outranks a close error.
  if (t.file && std::fclose(t.file) != 0 && rc == CURLE_OK)
    throw HttpError(HttpError::Reason::Other, fmt::format("cannot write {}", req.output_file->string()));

  // Any HTTP status counts as success here: a 404 is returned, and the caller checks ok().
  if (rc == CURLE_OK) return response;
  std::string detail = errbuf[0] ? errbuf : c.easy_strerror(rc);
  const long status = response.status;
  // The flags are read before rc, which is the same for an abort and a stall.
  if (t.aborted) throw HttpError(HttpError::Reason::Aborted, "request aborted", status);
  if (t.stalled)
    throw HttpError(HttpError::Reason::Stalled,
                    fmt::format("the transfer stopped: no data for {}", seconds_text(req.stall_timeout)), status);
  if (t.too_large) throw HttpError(HttpError::Reason::Other, "response body too large", status);
  // libcurl reports the low-speed limit as a time-out too, told apart by its
  // text ("Operation too slow. Less than 1024 bytes/sec transferred ...").
  if (rc == CURLE_OPERATION_TIMEDOUT && low_speed && detail.rfind("Operation too slow", 0) == 0)
    throw HttpError(HttpError::Reason::TooSlow,
                    fmt::format("the transfer was too slow: under {} bytes a second for {}",
                                req.low_speed.bytes_per_second,
                                seconds_text(std::chrono::duration_cast<std::chrono::milliseconds>(req.low_speed.period))),
                    status);
  // With the low-speed case taken out above, what remains is the whole-transfer or the connect
  // limit.
  if (rc == CURLE_OPERATION_TIMEDOUT) throw HttpError(HttpError::Reason::Timeout, detail, status);
  if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY)
    throw HttpError(HttpError::Reason::Connect, detail, status);
  throw HttpError(HttpError::Reason::Other, detail, status);
}

}  // namespace quenvart::platform
