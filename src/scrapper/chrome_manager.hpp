// The engine's view of Chrome and ChromeDriver.
#pragma once

namespace quenvart::scrapper {

class ChromeManager {
 public:
  // Takes the running ChromeDriver out of the driver service's slot and kills
  // it; does nothing when none runs.
  static void stop_chromedriver();
};

}  // namespace quenvart::scrapper
