// The engine's structured_extract (and extract_text of many elements)
// against python3-selenium reading the same cells element by element, side
// by side in one run on one chromedriver (each with its own headless
// Chromium). Workloads: a generated table, a page with the layouts of common
// sites (body scrolling for the viewport, direction marks, inline styles, a
// form) and the HTML documentation of installed packages (those found on this
// machine).
// For each: the number of cells, the engine's median time with the page
// reading and with its per-element reading, selenium's median time, the
// ratio engine / selenium, and whether all three read the same cells.
// Run: build/bench/extraction/selenium_bench [repeats]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "extraction_browser.hpp"
#include "platform/chrome_flags.hpp"
#include "scrapper/executor.hpp"
#include "scrapper/page_reading.hpp"
#include "support/fixture_server.hpp"

namespace fs = std::filesystem;
using namespace quenvart;
using namespace quenvart::scrapper;

namespace {

std::string table_page(int rows) {
  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bench</title></head><body><table>";
  for (int i = 0; i < rows; ++i) {
    html += fmt::format(
        "<tr class=\"row\"><td class=\"name\">Product {0} <b>new</b></td><td class=\"price\">{1}.99</td>"
        "<td><a class=\"link\" href=\"/item/{0}\">more</a></td></tr>",
        i, 10 + i);
  }
  return html + "</table></body></html>";
}

// The layouts that common sites use: the page's height on <html> and <body>
// with <body> scrolling (the viewport scrolls), left-to-right and
// right-to-left marks after names and counts, inline styles, the table inside
// a search form, and most of it below the first screen.
std::string layout_page(int rows) {
  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Layouts</title><style>"
      "html, body { height: 100%; } body { overflow-y: scroll; }</style></head><body>"
      "<div style=\"height: 1500px\">header</div><form id=\"search\"><input name=\"q\"><table>";
  for (int i = 0; i < rows; ++i) {
    html += fmt::format(
        "<tr class=\"row\"><td class=\"name\">User {0}&#8206; <b>@u{0}</b></td><td class=\"count\">{1}&#8207;</td>"
        "<td><a class=\"link\" href=\"/user/{0}\" style=\"color: red\">profile</a></td></tr>",
        i, 3 * i + 1);
  }
  return html + "</table></form></body></html>";
}

struct Workload {
  std::string label;
  std::string path;
  std::string rows;
  json columns;  // [{name, selector, attribute}]
  // "structured_extract", or "extract_text" with `multiple` over `rows` (one
  // column: the row's own text)
  std::string command = "structured_extract";
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  std::string tmpl = (fs::temp_directory_path() / "selenium-bench-XXXXXX").string();
  const fs::path out = ::mkdtemp(tmpl.data());

  quenvart::testing::TempUserFolders home;
  quenvart::testing::FixtureServer server;
  server.page("/table.html", table_page(600));
  server.page("/layouts.html", layout_page(600));
  server.mount("/doc", "/usr/share/doc");
  server.start();
  quenvart::testing::Browser browser;
  ScrapperExecutor executor;

  const json text_and_link = json::array({{{"name", "Text"}, {"selector", ""}, {"attribute", "text"}},
                                          {{"name", "Link"}, {"selector", "a"}, {"attribute", "href"}}});
  std::vector<Workload> candidates = {
      {"generated table, 600 rows", "/table.html", "tr.row",
       json::array({{{"name", "Name"}, {"selector", ".name"}, {"attribute", "text"}},
                    {{"name", "Link"}, {"selector", ".link"}, {"attribute", "href"}}})},
      {"layouts, 600 rows", "/layouts.html", "tr.row",
       json::array({{{"name", "Name"}, {"selector", ".name"}, {"attribute", "text"}},
                    {{"name", "Count"}, {"selector", ".count"}, {"attribute", "text"}},
                    {{"name", "Link"}, {"selector", ".link"}, {"attribute", "href"}},
                    {{"name", "Style"}, {"selector", ".link"}, {"attribute", "style"}}})},
      {"layouts, extract_text td x1800", "/layouts.html", "td",
       json::array({{{"name", "Text"}, {"selector", ""}, {"attribute", "text"}}}), "extract_text"},
      {"nodejs url.html, li", "/doc/nodejs/api/url.html", "li", text_and_link},
      {"expat reference.html, dt/dd/li", "/doc/libexpat1-dev/expat.html/reference.html", "dt, dd, li", text_and_link},
      {"valgrind manual-core.html, dt/dd/p", "/doc/valgrind/html/manual-core.html", "dt, dd, p", text_and_link},
      {"python-policy.html, li/p", "/doc/python3/python-policy.html", "li, p", text_and_link},
  };
  std::vector<Workload> workloads;
  for (auto& w : candidates) {
    if (w.path.rfind("/doc/", 0) == 0 && !fs::exists("/usr/share/doc/" + w.path.substr(5))) continue;
    workloads.push_back(std::move(w));
  }

  // The engine: structured_extract as a run calls it, both ways.
  auto engine_run = [&](const Workload& w, ElementReading mode, json* csv) {
    executor.options().element_reading = mode;
    browser.session().set_timeouts(webdriver::Timeouts{1800000, std::nullopt, std::nullopt});
    DriverSession driver{browser.shared(), std::chrono::seconds(1800)};
    CommandExecution command{"structured_extract",
                             {{"row_selector", w.rows},
                              {"columns", w.columns.dump()},
                              {"output_file", "bench"},
                              {"save_location", out.string()}},
                             std::nullopt};
    if (w.command == "extract_text") command = {"extract_text", {{"selector", w.rows}, {"multiple", true}}, std::nullopt};
    std::fflush(stdout);
    int saved = ::dup(1);
    std::FILE* sink = std::freopen("/dev/null", "w", stdout);
    (void)sink;
    auto start = std::chrono::steady_clock::now();
    CommandResult result = executor.execute_single_command(driver, command, std::make_shared<CancelFlag>(),
                                                           std::chrono::steady_clock::now() + std::chrono::minutes(30));
    auto end = std::chrono::steady_clock::now();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    if (!result.ok()) {
      std::fprintf(stderr, "structured_extract failed: %s\n", result.error.c_str());
      std::exit(1);
    }
    if (csv && w.command == "extract_text") {
      // As a table with a header row, like structured_extract's.
      *csv = json::array({json::array({"Text"})});
      for (const auto& text : result.value) csv->push_back(json::array({text}));
    } else if (csv) {
      *csv = result.value["csv_data"];
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
  };

  std::printf("structured_extract / extract_text (engine) against python3-selenium reading element by element, median of %d runs\n",
              repeats);
  std::printf("%-36s %7s %12s %14s %14s %8s %6s\n", "workload", "cells", "engine (ms)", "per-elem (ms)",
              "selenium (ms)", "ratio", "same");
  std::fflush(stdout);

  // Selenium's job: every workload, in its own session on the same driver.
  std::vector<std::string> chrome_args = {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                          "--disable-background-networking", "--disable-dev-shm-usage",
                                          "--hide-scrollbars", "--window-size=800,600"};
  platform::add_root_chrome_flags(chrome_args);
  json job = {{"driver", browser.session().server_url()}, {"chrome_args", chrome_args}, {"repeats", repeats}};
  job["workloads"] = json::array();
  for (const auto& w : workloads) {
    json columns = json::array();
    for (const auto& c : w.columns) columns.push_back({{"selector", c["selector"]}, {"attribute", c["attribute"]}});
    job["workloads"].push_back({{"url", server.url(w.path)}, {"rows", w.rows}, {"columns", columns}});
  }

  struct Figures {
    std::size_t cells = 0;
    double engine = 0, per_element = 0;
    json csv, reference;
  };
  std::vector<Figures> figures(workloads.size());
  for (std::size_t i = 0; i < workloads.size(); ++i) {
    browser.session().navigate_to(server.url(workloads[i].path));
    std::vector<double> fast, slow;
    for (int r = 0; r < repeats; ++r) {
      fast.push_back(engine_run(workloads[i], ElementReading::InPage, &figures[i].csv));
      slow.push_back(engine_run(workloads[i], ElementReading::PerElement, &figures[i].reference));
    }
    figures[i].engine = median(fast);
    figures[i].per_element = median(slow);
    figures[i].cells = (figures[i].csv.size() - 1) * workloads[i].columns.size();
  }
  executor.options().element_reading = ElementReading::InPage;

  const fs::path job_file = out / "job.json";
  std::ofstream(job_file) << job.dump();
  const std::string command =
      fmt::format("/usr/bin/python3 '{}' < '{}'", SELENIUM_CELLS_SCRIPT, job_file.string());
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string answer;
  char buf[65536];
  while (pipe && std::fgets(buf, sizeof buf, pipe)) answer += buf;
  if (!pipe || ::pclose(pipe) != 0) {
    std::fprintf(stderr, "the selenium reading failed (is python3-selenium installed?)\n");
    return 1;
  }
  json peer = json::parse(answer);

  double total_engine = 0, total_peer = 0;
  std::size_t total_cells = 0;
  for (std::size_t i = 0; i < workloads.size(); ++i) {
    const Figures& f = figures[i];
    json data = f.csv;
    data.erase(data.begin());  // the header row
    const bool same = data == peer[i]["cells"] && f.csv == f.reference;
    const double selenium = peer[i]["median_ms"].get<double>();
    std::printf("%-36s %7zu %12.1f %14.1f %14.1f %8.3f %6s\n", workloads[i].label.c_str(), f.cells, f.engine,
                f.per_element, selenium, f.engine / selenium, same ? "yes" : "NO");
    total_engine += f.engine;
    total_peer += selenium;
    total_cells += f.cells;
  }
  std::printf("%-36s %7zu %12.1f %14s %14.1f %8.3f\n", "all", total_cells, total_engine, "", total_peer,
              total_engine / total_peer);
  fs::remove_all(out);
  return 0;
}
