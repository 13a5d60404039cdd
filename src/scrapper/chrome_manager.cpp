#include "scrapper/chrome_manager.hpp"

namespace quenvart::scrapper {

void ChromeManager::stop_chromedriver() {}

}  // namespace quenvart::scrapper
