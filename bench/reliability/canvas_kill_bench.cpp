// kill -9 of a process that saves a project's canvas over and over, at a
// different moment of a save each time; after each kill the store is opened
// again and the canvas must be one whole saved canvas (every block of one
// save, all with the same title), never a mix or a part. Prints how many
// kills landed inside a write (a journal on disk) and how many canvases were
// partial. Run:
//   build/bench/reliability/canvas_kill_bench [trials, default 100] [blocks, default 3000]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "db/mod.hpp"
#include "db/projects.hpp"
#include "engine/engine_support.hpp"
#include "platform/process.hpp"

using namespace quenvart;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::atoi(argv[1]) : 100;
  const int blocks = argc > 2 ? std::atoi(argv[2]) : 3000;
  testing::TempHome home;
  const fs::path data = home.root() / "data";

  auto open_store = [&] {
    db::OpenOptions options;
    options.data_dir = data;
    options.sample_dir = home.root() / "no-sample";
    static std::ostringstream quiet;
    options.out = &quiet;
    return db::open_database(options);
  };
  std::string project;
  {
    auto database = open_store();
    project = database->locked([&](db::Pool& pool) {
      db::CreateProjectRequest request;
      request.name = "Kill";
      request.color = "bg-[#4589ff]";
      return db::ProjectService::create_project(pool, request).id;
    });
  }
  const fs::path journal = db::database_path(data).string() + "-journal";

  std::mt19937 random(12345);
  int inside_write = 0, partial = 0, empty = 0, whole = 0;
  for (int t = 0; t < trials; ++t) {
    auto child = platform::spawn({CANVAS_WRITER, data.string(), project, std::to_string(blocks)},
                                 platform::SpawnOptions{platform::Output::Pipe, platform::Output::Null, {}});
    // Wait for its first whole save, then kill it somewhere inside a later one.
    std::string seen;
    char buf[256];
    while (seen.find('\n') == std::string::npos) {
      const ssize_t n = ::read(child.stdout_fd(), buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 400000)(random)));
    child.kill();
    child.wait();
    std::error_code ec;
    if (fs::exists(journal, ec) && fs::file_size(journal, ec) > 0) ++inside_write;

    auto database = open_store();
    auto details = database->locked([&](db::Pool& pool) { return db::ProjectService::get_project_with_details(pool, project); });
    bool ok = details.has_value();
    if (ok) {
      const auto& b = details->blocks;
      if (b.empty()) {
        ok = details->connections.empty();
        if (ok) ++empty;
      } else {
        ok = b.size() == static_cast<std::size_t>(blocks) && details->connections.size() == b.size();
        for (const auto& x : b) ok = ok && x.title == b.front().title;
        for (std::size_t i = 0; ok && i < b.size(); ++i) ok = b[i].block_id == std::to_string(i);
        if (ok) ++whole;
      }
    }
    if (!ok) ++partial;
    if ((t + 1) % 10 == 0) {
      std::printf("%d trials: %d kills inside a write, %d partial canvases\n", t + 1, inside_write, partial);
      std::fflush(stdout);
    }
  }
  std::printf("\n%d kills during canvas saves of %d blocks: %d landed inside a write transaction; "
              "%d partial canvases, %d whole, %d empty (killed before its first commit)\n",
              trials, blocks, inside_write, partial, whole, empty);
  return partial == 0 ? 0 : 1;
}
