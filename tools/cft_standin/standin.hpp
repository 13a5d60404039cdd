// A loopback stand-in of the Chrome for Testing endpoint: it serves a list of
// known-good versions and ZIP archives of a local ChromeDriver, so that the
// driver installation works on a machine without internet and in tests.
//
// The root serves the list whose linux64 driver is the local one, listed
// under `listed_version`. Further lists (each under its own path prefix, the
// same list path below it) show the ways a download can go wrong:
//   /wrong-version  the local driver listed under another version
//   /not-elf        a script that prints the right words, not a program
//   /dotdot         an archive with a "../" entry beside the driver
//   /symlink        an archive with a symbolic link beside the driver
//   /corrupt        bytes that are no ZIP archive
//   /no-driver      an archive without a chromedriver
//   /no-platform    a list without a linux64 driver
//   /not-json       a list that is no JSON
//   /bad-types      "versions" is not a list
//   /bad-version    an entry whose version is a number
//   /stall          an archive that stops coming halfway: its first half is
//                   sent, then nothing more while the connection stays open
//   /stall-once     the same for the first request of the archive only; the
//                   later ones get it whole
//   /stall-list     the good list, stopping halfway in the same way
//   /drip           an archive whose first half is sent at once, then one
//                   byte a second: never quite stopped, never done
// A stopped or dripping transfer is held until the stand-in stops.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Response;
}

namespace quenvart::cft_standin {

// One archive entry: a folder when the name ends with "/".
struct ZipEntry {
  std::string name;
  std::string data;
  unsigned mode = 0100644;  // Unix mode with the file type bits
  bool compress = true;
};

// Builds a ZIP archive in memory.
std::string make_zip(const std::vector<ZipEntry>& entries);

// The version that a ChromeDriver executable reports for --version.
std::string driver_version(const std::filesystem::path& driver);

struct Options {
  std::filesystem::path chromedriver = "/usr/bin/chromedriver";
  // The version the good entry is listed under; empty: what the driver reports.
  std::string listed_version;
};

class Standin {
 public:
  explicit Standin(Options options);
  ~Standin();

  // Binds 127.0.0.1 (port 0: a free one) and serves on a thread of its own.
  int start(int port = 0);
  void stop();
  // Blocks until the server stops.
  void wait();

  int port() const { return port_; }
  const std::string& listed_version() const { return options_.listed_version; }
  // The endpoint for a scenario ("" for the good list, else e.g. "/dotdot").
  std::string base_url(const std::string& scenario = "") const;

 private:
  const std::string& archive(const std::string& name);
  std::string list_for(const std::string& scenario) const;

  // Sends the first half of `body`, then holds the connection until stop().
  void serve_half(const std::string& body, const char* content_type, httplib::Response& res);
  // Sends the first half of `body`, then one byte a second until stop().
  void serve_dripping(const std::string& body, const char* content_type, httplib::Response& res);

  Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::deque<std::pair<std::string, std::string>> archives_;  // kept in place: handed out by reference
  std::mutex stall_mutex_;
  std::condition_variable stall_cv_;
  bool stopping_ = false;
  bool stalled_once_ = false;
};

}  // namespace quenvart::cft_standin
