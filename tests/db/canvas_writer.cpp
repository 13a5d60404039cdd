// Test helper: opens the store under the data folder given and saves two
// alternating canvases of the project given, over and over, until killed.
// Every block of one canvas carries the same title ("A" or "B").
//   db_canvas_writer <data dir> <project id> <blocks>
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
  for (long round = 0;; ++round) {
    const std::string title = round % 2 ? "B" : "A";
    std::vector<ProjectBlock> blocks;
    std::vector<ProjectConnection> connections;
    for (int i = 0; i < n; ++i) {
      blocks.push_back({quenvart::platform::new_uuid_v4(), project, std::to_string(i), "navigate", title, "", 1.0 * i,
                        2.0 * i, "{}", "t", "t"});
      connections.push_back({quenvart::platform::new_uuid_v4(), project, std::to_string(i), "right",
                             std::to_string(i + 1), "left", "t"});
    }
    database->locked([&](Pool& pool) {
      ProjectService::save_project_canvas(pool, project, std::move(blocks), std::move(connections));
    });
    std::printf("saved %ld\n", round);
    std::fflush(stdout);
  }
}
