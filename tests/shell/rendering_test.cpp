// The choice of the web view's rendering path.
#include <gtest/gtest.h>

#include "shell/rendering.hpp"

namespace qs = quenvart::shell;

TEST(Rendering, OnlyAnExplicitSettingTurnsTheSoftwarePathOn) {
  using P = qs::RenderingPath;
  struct Case {
    const char* setting;
    P path;
  } cases[] = {
      {nullptr, P::Default},   {"", P::Default},         {"auto", P::Default},
      {"hardware", P::Default}, {"software", P::Software},
      {"Software", P::Default},  // not a known value: WebKitGTK's default
  };
  for (const auto& c : cases) {
    auto choice = qs::choose_rendering_path(c.setting);
    EXPECT_EQ(choice.path, c.path) << (c.setting ? c.setting : "(unset)");
    EXPECT_FALSE(choice.reason.empty());
  }
}
