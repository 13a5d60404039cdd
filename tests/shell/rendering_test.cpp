// The choice of the web view's rendering path.
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "shell/rendering.hpp"

namespace qs = quenvart::shell;
namespace fs = std::filesystem;

// The explicit setting is looked at first, then the Mesa software switch, then the device folder.
// So hardware gives the default path even with the switch at 1 and no device folder.
TEST(Rendering, TheSettingWinsElseTheMachineDecides) {
  const fs::path root = fs::temp_directory_path() / ("quenvart-dri-" + std::to_string(::getpid()));
  fs::create_directories(root / "gpu");
  fs::create_directories(root / "display-only");
  // Plain files stand in for device nodes. The render node is what separates the two folders:
  // card0 alone leads to software rendering.
  std::ofstream(root / "gpu" / "renderD128").put('x');
  std::ofstream(root / "gpu" / "card0").put('x');
  std::ofstream(root / "display-only" / "card0").put('x');
  using P = qs::RenderingPath;
  // A null pointer stands for an unset variable. The folder named missing is deliberately not
  // created above.
  struct Case {
    const char* setting;
    const char* mesa_software;
    const char* dri;  // below root
    P path;
  } cases[] = {
      {nullptr, nullptr, "gpu", P::Default},
      {nullptr, nullptr, "display-only", P::Software},
      {nullptr, nullptr, "missing", P::Software},
      {"", nullptr, "gpu", P::Default},
      {"auto", nullptr, "missing", P::Software},
      {nullptr, "1", "gpu", P::Software},
      {nullptr, "true", "gpu", P::Software},
      {nullptr, "0", "gpu", P::Default},
      {"software", nullptr, "gpu", P::Software},
      {"hardware", nullptr, "missing", P::Default},
      {"hardware", "1", "missing", P::Default},
      {"Software", nullptr, "gpu", P::Default},  // not a known value: the machine decides
  };
  for (const auto& c : cases) {
    auto choice = qs::choose_rendering_path(c.setting, c.mesa_software, root / c.dri);
    EXPECT_EQ(choice.path, c.path) << (c.setting ? c.setting : "(unset)") << " / " << c.dri;
    // A reason is required for every outcome, the default path included.
    EXPECT_FALSE(choice.reason.empty());
  }
  fs::remove_all(root);
}
