// A loopback HTTP server for tests: serves fixture pages and stand-ins of
// remote endpoints on 127.0.0.1 at a free port, on a thread of its own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace quenvart::testing {

class FixtureServer {
 public:
  FixtureServer() : server_(std::make_unique<httplib::Server>()) {}
  ~FixtureServer() { stop(); }

  httplib::Server& server() { return *server_; }

  // Serves the files of `dir` under `prefix` ("/" for the root).
  void mount(const std::string& prefix, const std::string& dir) { server_->set_mount_point(prefix, dir); }

  // A page with a fixed body.
  void page(const std::string& path, std::string body, std::string type = "text/html; charset=utf-8") {
    server_->Get(path, [body = std::move(body), type = std::move(type)](const httplib::Request&,
                                                                           httplib::Response& res) {
      res.set_content(body, type);
    });
  }

  // Binds 127.0.0.1 (or another loopback address) on a free port and starts
  // serving; returns the port.
  int start(const std::string& host = "127.0.0.1") {
    host_ = host;
    port_ = server_->bind_to_any_port(host);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port_;
  }

  void stop() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return "http://" + host_ + ":" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
};

}  // namespace quenvart::testing
