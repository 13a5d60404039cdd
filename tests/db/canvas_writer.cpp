// Test helper: opens the store under the data folder given and saves two
// alternating canvases of the project given, over and over, until killed.
// Every block of one canvas carries the same title ("A" or "B").
//   db_canvas_writer <data dir> <project id> <blocks>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "db/projects.hpp"
#include "platform/uuid.hpp"

using namespace quenvart::db;

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  OpenOptions options;
  options.data_dir = argv[1];
  options.sample_dir = argv[1];
  std::ostringstream quiet;
  options.out = &quiet;
  auto database = open_database(options);
  const std::string project = argv[2];
  const int n = std::atoi(argv[3]);
  // Both canvases are built once, so nearly all of the loop is spent saving.
  std::vector<ProjectBlock> blocks[2];
  std::vector<ProjectConnection> connections[2];
  for (int k = 0; k < 2; ++k) {
    for (int i = 0; i < n; ++i) {
      blocks[k].push_back({quenvart::platform::new_uuid_v4(), project, std::to_string(i), "navigate", k ? "B" : "A",
                           "", 1.0 * i, 2.0 * i, "{}", "t", "t"});
      connections[k].push_back({quenvart::platform::new_uuid_v4(), project, std::to_string(i), "right",
                                std::to_string(i + 1), "left", "t"});
    }
  }
  for (long round = 0;; ++round) {
    const int k = static_cast<int>(round % 2);
    const auto start = std::chrono::steady_clock::now();
    database->locked([&](Pool& pool) { ProjectService::save_project_canvas(pool, project, blocks[k], connections[k]); });
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("saved %ld in %lld ms\n", round, static_cast<long long>(ms));
    std::fflush(stdout);
  }
}
