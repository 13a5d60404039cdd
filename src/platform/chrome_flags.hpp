// Chromium refuses to start as root unless its sandbox is switched off. This
// is the one place that adds "--no-sandbox", and only for root.
#pragma once

#include <string>
#include <vector>

#include "platform/process.hpp"

namespace quenvart::platform {

inline void add_root_chrome_flags(std::vector<std::string>& args) {
  if (running_as_root()) args.emplace_back("--no-sandbox");
}

}  // namespace quenvart::platform
