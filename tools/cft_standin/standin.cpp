/*
 * Serves a driver version list and zip archives around a local ChromeDriver over loopback HTTP,
 * with variants that are malformed, mismatched or slow on purpose. A scenario prefix in the
 * request path picks the list, the list's URLs name an archive under /zips/, and that archive is
 * built on first request and kept. The constructor registers the routes, but the URLs carry the
 * port, so start() has to come before any list or base URL is used. Slow replies hold their
 * handler threads until stop() raises a shared flag and wakes them.
 */
#include "standin.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include "platform/chrome_version.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;

namespace quenvart::cft_standin {

namespace {

// Scenario prefixes go in front of this path, so a client only needs base_url("/corrupt") as its
// endpoint to get that scenario's list.
constexpr const char* kListPath = "/chrome-for-testing/known-good-versions-with-downloads.json";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// The same version with its last part changed, so that major, minor and build
// still match.
std::string other_build(const std::string& v) {
  auto dot = v.rfind('.');
  std::string last = dot == std::string::npos ? v : v.substr(dot + 1);
  std::string head = dot == std::string::npos ? std::string() : v.substr(0, dot + 1);
  // "120.0.6099.109" becomes "120.0.6099.1", and a version that already ends in ".1" gets ".2", so
  // the result always differs from the input.
  return head + (last == "1" ? "2" : "1");
}

}  // namespace

// Builds the archive in memory. Entry names go in exactly as given, "../" included, which the
// "dotdot" archive relies on; a trailing slash makes an entry a folder.
std::string make_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!src) throw std::runtime_error("zip: cannot create a buffer");
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (!za) {
    zip_source_free(src);
    throw std::runtime_error("zip: cannot open the buffer");
  }
  // zip_close gives up the archive's reference to the source. This extra one keeps the buffer
  // alive so that the finished bytes can be read from it afterwards.
  zip_source_keep(src);
  for (const auto& e : entries) {
    zip_int64_t index;
    if (!e.name.empty() && e.name.back() == '/') {
      index = zip_dir_add(za, e.name.substr(0, e.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The bytes are not copied (last argument 0), and libzip reads them only in zip_close, so
      // `entries` must stay unchanged until then.
      zip_source_t* data = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      index = zip_file_add(za, e.name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      // A successful add hands the source over to the archive; only after a failed one is it still
      // ours to free.
      if (index < 0) zip_source_free(data);
    }
    if (index < 0) throw std::runtime_error(std::string("zip: cannot add ") + e.name + ": " + zip_strerror(za));
    zip_set_file_compression(za, static_cast<zip_uint64_t>(index), e.compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 1);
    // Unix zips keep the file mode in the upper 16 bits of the external attributes: 0100755 is
    // 0x81ED and is stored as 0x81ED0000. The type bits go along, which is how an entry becomes a
    // symlink.
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(e.mode) << 16);
  }
  if (zip_close(za) != 0) throw std::runtime_error(std::string("zip: ") + zip_strerror(za));
  std::string out;
  if (zip_source_open(src) == 0) {
    zip_source_seek(src, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(src);
    zip_source_seek(src, 0, SEEK_SET);
    out.resize(static_cast<std::size_t>(size));
    zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(src);
  }
  zip_source_free(src);
  return out;
}

// Judges the output alone, not the exit status: throws when no version can be parsed from it
// within the ten seconds the run is given.
std::string driver_version(const fs::path& driver) {
  auto run = platform::run_capture({driver.string(), "--version"}, std::chrono::seconds(10));
  auto v = platform::parse_chrome_version(run.out);
  if (!v) throw std::runtime_error("no version from " + driver.string());
  return *v;
}

Standin::Standin(Options options) : options_(std::move(options)), server_(std::make_unique<httplib::Server>()) {
  // The driver is run only when no version was given. With one given, an unreadable driver shows
  // up later, as a 404 on the archives that contain it.
  if (options_.listed_version.empty()) options_.listed_version = driver_version(options_.chromedriver);
  const std::vector<std::string> scenarios = {"",           "/wrong-version", "/not-elf",     "/dotdot",
                                              "/symlink",   "/corrupt",       "/no-driver",   "/no-platform",
                                              "/not-json",  "/bad-types",     "/bad-version", "/stall",
                                              "/stall-once", "/drip"};
  for (const auto& s : scenarios) {
    // The list is made per request, not here, because its URLs need the port that start() sets.
    // `s` is captured by copy, as the handler outlives the loop.
    server_->Get(s + kListPath, [this, s](const httplib::Request&, httplib::Response& res) {
      res.set_content(list_for(s), "application/json");
    });
  }
  server_->Get(std::string("/stall-list") + kListPath, [this](const httplib::Request&, httplib::Response& res) {
    serve_half(list_for(""), "application/json", res);
  });
  server_->Get(R"(/zips/([a-z-]+)\.zip)", [this](const httplib::Request& req, httplib::Response& res) {
    try {
      const std::string name = req.matches[1];
      // These names and "drip" have no archive of their own: they send the "good" bytes and differ
      // only in how they send them.
      if (name == "stall" || name == "stall-once") {
        bool stall = true;
        if (name == "stall-once") {
          // Requests may run on several threads; under the lock exactly one of them finds the flag
          // unset and stalls, and later ones get the whole archive.
          std::lock_guard lock(stall_mutex_);
          stall = !stalled_once_;
          stalled_once_ = true;
        }
        const std::string good = archive("good");
        if (stall) {
          serve_half(good, "application/zip", res);
        } else {
          res.set_content(good, "application/zip");
        }
        return;
      }
      if (name == "drip") {
        serve_dripping(archive("good"), "application/zip", res);
        return;
      }
      res.set_content(archive(name), "application/zip");
    } catch (const std::exception& e) {
      res.status = 404;
      res.set_content(e.what(), "text/plain");
    }
  });
}

Standin::~Standin() { stop(); }

int Standin::start(int port) {
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    if (!server_->bind_to_port("127.0.0.1", port)) throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port));
    port_ = port;
  }
  if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
  // Binding was done above on the caller's thread, so a taken port reaches the caller as an
  // exception. Only the serving moves to the thread.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port_;
}

void Standin::serve_half(const std::string& body, const char* content_type, httplib::Response& res) {
  // The provider runs after the handler has returned, so it shares ownership of a copy of the
  // body.
  auto data = std::make_shared<const std::string>(body);
  const std::size_t half = data->size() / 2;
  res.set_content_provider(data->size(), content_type,
                           [this, data, half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             // The full length is announced but only half is sent: of 1001 bytes
                             // the client gets 500, then silence. The next call waits for stop(),
                             // and its false breaks the reply off.
                             if (offset < half) return sink.write(data->data() + offset, half - offset);
                             std::unique_lock lock(stall_mutex_);
                             stall_cv_.wait(lock, [this] { return stopping_; });
                             return false;
                           });
}

void Standin::serve_dripping(const std::string& body, const char* content_type, httplib::Response& res) {
  auto data = std::make_shared<const std::string>(body);
  const std::size_t half = data->size() / 2;
  res.set_content_provider(data->size(), content_type,
                           [this, data, half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset < half) return sink.write(data->data() + offset, half - offset);
                             std::unique_lock lock(stall_mutex_);
                             // After the first half one byte follows per second, so a client's
                             // idle timeout keeps being reset while a limit on the whole transfer
                             // still runs out. For 1001 bytes the remaining 501 take over eight
                             // minutes.
                             if (stall_cv_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; }))
                               return false;
                             return sink.write(data->data() + offset, 1);
                           });
}

void Standin::stop() {
  {
    // The flag is set under the lock so that a handler between testing it and going to sleep
    // cannot miss the wake-up. This comes before the join, which would otherwise wait for handlers
    // still held in a stalled reply.
    std::lock_guard lock(stall_mutex_);
    stopping_ = true;
  }
  stall_cv_.notify_all();
  // False when start() never ran or the thread is already joined, so the destructor may call
  // stop() again.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

// Does not end the server, only blocks until something else does; returns at once when no thread
// is running.
void Standin::wait() {
  if (thread_.joinable()) thread_.join();
}

std::string Standin::base_url(const std::string& scenario) const {
  return "http://127.0.0.1:" + std::to_string(port_) + scenario;
}

std::string Standin::list_for(const std::string& scenario) const {
  using nlohmann::ordered_json;
  if (scenario == "/not-json") return "<html><body>Service unavailable</body></html>";
  if (scenario == "/bad-types") return R"({"timestamp":"2025-01-01T00:00:00.000Z","versions":"none"})";
  const std::string zips = "http://127.0.0.1:" + std::to_string(port_) + "/zips/";
  auto entry = [&](const std::string& version, const std::string& archive, bool with_linux) {
    ordered_json drivers = ordered_json::array();
    for (const char* platform : {"linux64", "mac-arm64", "mac-x64", "win32", "win64"}) {
      // Leaves the entry with its other platforms, so the version is found but has no linux64
      // download.
      if (std::string(platform) == "linux64" && !with_linux) continue;
      drivers.push_back({{"platform", platform}, {"url", zips + archive + ".zip"}});
    }
    return ordered_json{{"version", version}, {"revision", "1"}, {"downloads", {{"chromedriver", drivers}}}};
  };
  const std::string& v = options_.listed_version;
  const std::string major = v.substr(0, v.find('.'));
  ordered_json versions = ordered_json::array();
  // An older entry of another major and one without drivers come first, as
  // in the real list.
  versions.push_back(ordered_json{{"version", "113.0.5672.0"}, {"revision", "1121455"}, {"downloads", ordered_json::object()}});
  // Its URL names an archive that archive() does not know, so a client that picks this entry gets
  // a 404.
  versions.push_back(entry("114.0.5735.90", "none", true));
  if (scenario.empty()) {
    versions.push_back(entry(major + ".0.1.0", "wrong", true));
    versions.push_back(entry(v, "good", true));
  } else if (scenario == "/wrong-version") {
    versions.push_back(entry(other_build(v), "good", true));
  } else if (scenario == "/no-platform") {
    versions.push_back(entry(v, "good", false));
  } else if (scenario == "/bad-version") {
    versions.push_back(entry(v, "good", true));
    // The version is a number instead of a string, placed after a usable entry to show whether one
    // bad entry spoils the list.
    versions.push_back(ordered_json{{"version", 120}, {"downloads", ordered_json::object()}});
  } else {
    // The scenario without its slash is the archive name, so a new scenario also needs a branch in
    // archive() or in the zip route.
    versions.push_back(entry(v, scenario.substr(1), true));
  }
  return ordered_json{{"timestamp", "2025-01-01T00:00:00.000Z"}, {"versions", versions}}.dump();
}

const std::string& Standin::archive(const std::string& name) {
  // Held while building too, so simultaneous requests for one name build it once. A failure throws
  // before anything is stored, and the next request tries again.
  std::lock_guard lock(mutex_);
  for (const auto& [n, data] : archives_)
    if (n == name) return data;
  std::string zip;
  const std::string folder = "chromedriver-linux64/";
  auto driver = [&] {
    // The driver is read only when this is called, so "not-elf", "corrupt" and "no-driver" work
    // without it. Outside "good" it is stored uncompressed.
    return ZipEntry{folder + "chromedriver", read_file(options_.chromedriver), 0100755, name == "good"};
  };
  const ZipEntry license{folder + "LICENSE.chromedriver", "Copyright notice of the driver.\n", 0100644, true};
  if (name == "good" || name == "wrong") {
    zip = make_zip({{folder, "", 040755, true}, license, driver()});
  } else if (name == "not-elf") {
    // The script prints the listed version, so asking it for its version does not expose it; its
    // content does.
    zip = make_zip({{folder, "", 040755, true},
                    {folder + "chromedriver", "#!/bin/sh\necho \"ChromeDriver " + options_.listed_version + "\"\n",
                     0100755, true}});
  } else if (name == "dotdot") {
    // The second name begins with the expected folder and still climbs above the extraction root,
    // so comparing prefixes does not catch it.
    zip = make_zip({{"../escaped.txt", "written outside\n", 0100644, true},
                    {folder + "../../escaped-too.txt", "written outside\n", 0100644, true},
                    {folder, "", 040755, true},
                    driver()});
  } else if (name == "symlink") {
    // Mode 0120777 marks a symlink whose data is its target; 0106777 is a regular file with the
    // setuid and setgid bits.
    zip = make_zip({{folder, "", 040755, true},
                    {folder + "passwd", "/etc/passwd", 0120777, true},
                    {folder + "setuid-tool", "#!/bin/sh\n", 0106777, true},
                    driver()});
  } else if (name == "corrupt") {
    // Starts with the signature of a real zip entry but lacks the directory at the end, so it
    // passes a look at the first bytes and fails on opening.
    std::string good = make_zip({{folder, "", 040755, true}, license});
    zip = "PK\x03\x04 this is not really an archive " + good.substr(good.size() / 2, 10);
  } else if (name == "no-driver") {
    zip = make_zip({{folder, "", 040755, true}, license});
  } else {
    throw std::runtime_error("no archive " + name);
  }
  archives_.emplace_back(name, std::move(zip));
  return archives_.back().second;
}

}  // namespace quenvart::cft_standin
