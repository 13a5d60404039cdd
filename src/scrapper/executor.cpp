#include "scrapper/executor.hpp"

namespace quenvart::scrapper {

ScrapperExecutor::ScrapperExecutor() = default;

}  // namespace quenvart::scrapper
