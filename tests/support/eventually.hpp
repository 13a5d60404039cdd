// Waiting for something that a test started: a server, a driver, a file.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quenvart::testing {

// Polls until `ready` holds. The limit only stops a test that would hang: on
// a loaded machine a driver or a browser can take many seconds to come up.
inline bool eventually(const std::function<bool()>& ready,
                       std::chrono::milliseconds limit = std::chrono::minutes(2)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace quenvart::testing
