// structured_extract over a generated table of 100 rows and 5 columns, in
// headless Chromium through chromedriver. Every WebDriver request passes a
// counting proxy, so the figures are the command's wall time and its number of
// requests to the driver. Three column mixes; each is run `repeats` times and
// the median time is printed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "extraction_browser.hpp"
#include "scrapper/executor.hpp"
#include "support/fixture_server.hpp"

namespace fs = std::filesystem;
using namespace quenvart;
using namespace quenvart::scrapper;

namespace {

std::string table_page(int rows) {
  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bench</title></head><body><table>";
  for (int i = 0; i < rows; ++i) {
    html += fmt::format(
        "<tr class=\"row\" data-id=\"r{0}\"><td class=\"name\">Product {0}</td><td class=\"price\">{1}.99</td>"
        "<td class=\"stock\">{2}</td><td class=\"desc\">Item {0}, \"quoted\", with a comma</td>"
        "<td><a class=\"link\" href=\"/item/{0}\">more</a></td></tr>",
        i, 10 + i, i % 7);
  }
  return html + "</table></body></html>";
}

struct Mix {
  const char* label;
  const char* columns;
};

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int rows = 100;

  std::string tmpl = (fs::temp_directory_path() / "extraction-bench-XXXXXX").string();
  fs::path out = ::mkdtemp(tmpl.data());

  quenvart::testing::TempUserFolders home;
  quenvart::testing::FixtureServer server;
  server.page("/table.html", table_page(rows));
  server.start();
  quenvart::testing::Browser browser(/*counting=*/true);
  ScrapperExecutor executor;
  browser.session().navigate_to(server.url("/table.html"));

  const Mix mixes[] = {
      {"5 selector columns",
       R"([{"name":"Name","selector":".name"},{"name":"Price","selector":".price"},{"name":"Stock","selector":".stock"},
           {"name":"Desc","selector":".desc"},{"name":"Link","selector":".link","attribute":"href"}])"},
      {"3 selector + row attribute + script",
       R"JSON([{"name":"Name","selector":".name"},{"name":"Price","selector":".price"},{"name":"Desc","selector":".desc"},
           {"name":"Id","attribute":"data-id"},{"name":"Link","isJs":true,"jsCode":"ROW.querySelector('a').getAttribute('href')"}])JSON"},
      {"5 script columns",
       R"JSON([{"name":"Name","isJs":true,"jsCode":"ROW.cells[0].textContent"},{"name":"Price","isJs":true,"jsCode":"ROW.cells[1].textContent"},
           {"name":"Stock","isJs":true,"jsCode":"ROW.cells[2].textContent"},{"name":"Desc","isJs":true,"jsCode":"ROW.cells[3].textContent"},
           {"name":"Link","isJs":true,"jsCode":"ROW.querySelector('a').getAttribute('href')"}])JSON"},
  };

  std::printf("structured_extract, %d rows x 5 columns, headless Chromium, median of %d runs\n", rows, repeats);
  std::printf("%-38s %12s %10s %14s %10s\n", "columns", "time (ms)", "requests", "per cell (ms)", "CSV bytes");
  // Redirect the commands' diagnostic lines away from the table.
  std::fflush(stdout);
  int saved_stdout = ::dup(1);
  auto direct = browser.direct_handle();
  for (const Mix& mix : mixes) {
    std::vector<double> times;
    long requests = 0;
    long bytes = 0;
    // Run 0 goes through the counting proxy; the timed runs talk to the
    // driver directly, so the proxy's own cost is not in the figures.
    for (int r = 0; r <= repeats; ++r) {
      // As in a run: the session's own implicit wait is the run's time limit
      // setting (1800 s), which the immediate searches switch off.
      auto handle = r == 0 ? browser.shared() : direct;
      handle->set_timeouts(webdriver::Timeouts{1800000, std::nullopt, std::nullopt});
      DriverSession driver{handle, std::chrono::seconds(1800)};
      CommandExecution command{"structured_extract",
                               {{"row_selector", "tr.row"},
                                {"columns", mix.columns},
                                {"output_file", "bench"},
                                {"save_location", out.string()}},
                               std::nullopt};
      std::fflush(stdout);
      std::FILE* sink = std::freopen("/dev/null", "w", stdout);
      (void)sink;
      browser.proxy()->reset();
      auto start = std::chrono::steady_clock::now();
      CommandResult result = executor.execute_single_command(driver, command, std::make_shared<CancelFlag>(),
                                                             std::chrono::steady_clock::now() + std::chrono::minutes(10));
      auto end = std::chrono::steady_clock::now();
      std::fflush(stdout);
      ::dup2(saved_stdout, 1);
      if (!result.ok()) {
        std::fprintf(stderr, "structured_extract failed: %s\n", result.error.c_str());
        return 1;
      }
      if (result.value["rows_extracted"] != rows) {
        std::fprintf(stderr, "unexpected result: %s\n", result.value.dump().substr(0, 200).c_str());
        return 1;
      }
      if (r == 0) {
        requests = browser.proxy()->count();
      } else {
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
      }
      bytes = result.value["file_size"].get<long>();
    }
    std::sort(times.begin(), times.end());
    double median = times[times.size() / 2];
    std::printf("%-38s %12.1f %10ld %14.3f %10ld\n", mix.label, median, requests, median / (rows * 5), bytes);
    std::fflush(stdout);
  }
  ::close(saved_stdout);
  fs::remove_all(out);
  return 0;
}
