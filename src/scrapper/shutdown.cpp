#include "scrapper/shutdown.hpp"

#include <fmt/format.h>

#include "logging.hpp"
#include "platform/console.hpp"
#include "platform/runtime.hpp"
#include "scrapper/chrome_manager.hpp"
#include "scrapper/profile.hpp"

namespace quenvart::scrapper {

namespace {

void end_driver_and_browsers() {
  ChromeManager::stop_chromedriver();
  ProfileLease::end_all();
}

}  // namespace

void begin_program_end(ScrapperExecutor& executor) {
  executor.cancel_all();
  ChromeManager::stop_chromedriver();
}

bool finish_program_end(ScrapperExecutor& executor, std::chrono::milliseconds bound) {
  executor.cancel_all();
  end_driver_and_browsers();
  const bool ended = platform::TaskRuntime::get().shutdown(bound);
  if (!ended) {
    const std::string text =
        fmt::format("A task is still running {} after the program's end began; the program ends without cleanup",
                    describe_limit(bound));
    log_error(text);
    platform::console::err(text + "\n");
    return false;
  }
  // What the last tasks may have started (a driver, a browser) ends too.
  end_driver_and_browsers();
  return true;
}

}  // namespace quenvart::scrapper
