// What the program does before its window that a bare WebKit window does not,
// step by step, in the order of the start-up, each on a fresh data folder:
// the log file, the engine's executor, the database (created and migrated on
// a first start; opened on a later one), the application context, the page
// decoded for the first load, and the scripts and style sheets it links,
// decoded on the main loop's first idle turn while the web process starts.
// Prints the median and the range of each step over the rounds. Lines marked
// "after the first paint" are work the start-up no longer does (libcurl and
// libzip load on their first use); they are not in the sum. The program opens the database on a thread of
// its own while GTK starts, so its time reaches the first paint only where it
// outlasts GTK's start; the sum below is the work, not the wait.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "db/mod.hpp"
#include "logging.hpp"
#include "platform/curl_library.hpp"
#include "platform/zip_library.hpp"
#include "scrapper/executor.hpp"
#include "shell/assets.hpp"
#include "shell/context.hpp"
#include "shell/shell.hpp"

namespace fs = std::filesystem;

namespace {

double time_ms(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  std::string tmpl = (fs::temp_directory_path() / "quenvart-steps-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path root(tmpl);

  std::vector<std::string> order;
  std::map<std::string, std::vector<double>> steps;
  auto add = [&](const std::string& name, double ms) {
    if (!steps.count(name)) order.push_back(name);
    steps[name].push_back(ms);
  };
  // Quiet: the steps print their progress lines.
  std::fflush(stdout);
  const int saved_stdout = ::dup(1);
  for (int r = 0; r < rounds; ++r) {
    const fs::path home = root / std::to_string(r);
    fs::create_directories(home / "data");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    std::freopen("/dev/null", "w", stdout);

    add("log file (Logger::create)", time_ms([] { quenvart::Logger::create(); }));
    add("engine executor with its catalogue", time_ms([] { quenvart::scrapper::ScrapperExecutor executor; }));
    add("database, first start (create + migrate)", time_ms([] { quenvart::db::init_database(); }));
    add("database, later start (open + check)", time_ms([] { quenvart::db::init_database(); }));
    std::shared_ptr<quenvart::shell::ApplicationContext> context;
    add("application context", time_ms([&] { context = quenvart::shell::build_application_context(); }));
    std::string html;
    add("asset: the page (/), for the first load", time_ms([&] { html = context->assets.resolve("/")->bytes; }));
    for (const auto& path : quenvart::shell::linked_assets(html)) {
      const std::string kind = path.size() > 3 && path.substr(path.size() - 3) == ".js" ? "first script chunk"
                                                                                         : "style sheet";
      std::size_t size = 0;
      double ms = time_ms([&] { size = context->assets.resolve(path)->bytes.size(); });
      add("asset, idle turn: " + kind + " (" + std::to_string(size / 1024) + " KiB)", ms);
    }
    if (r == 0) {  // once per process: the libraries stay loaded
      add("after the first paint: libcurl loaded on first use", time_ms([] { quenvart::platform::curl(); }));
      add("after the first paint: libzip loaded on first use", time_ms([] { quenvart::platform::zip(); }));
    }

    std::fflush(stdout);
    ::dup2(saved_stdout, 1);
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  std::printf("median of %d rounds, ms (min - max)\n", rounds);
  double total = 0;
  for (const auto& name : order) {
    auto v = steps[name];
    std::sort(v.begin(), v.end());
    const double median = v[v.size() / 2];
    if (name.find("later start") == std::string::npos && name.find("after the first paint") == std::string::npos)
      total += median;
    std::printf("  %-52s %8.2f  (%.2f - %.2f)\n", name.c_str(), median, v.front(), v.back());
  }
  std::printf("  %-52s %8.2f\n", "sum on a first start", total);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
