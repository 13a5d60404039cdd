// The program's end while runs may be going: the runs are cancelled, the
// driver and the browsers of our sessions are ended (so that a worker blocked
// in a WebDriver call gets its answer), then the task runtime's workers are
// joined within a bound.
#pragma once

#include <chrono>

#include "scrapper/executor.hpp"

namespace quenvart::scrapper {

// How long the end waits for the workers once their runs are cancelled and
// the driver and browsers are gone: an answer then takes well under a second,
// so only a worker that is really stuck reaches it.
inline constexpr std::chrono::milliseconds kWorkerEndBound = std::chrono::seconds(10);

// When the window is asked to close: every run is cancelled (so that it ends
// as cancelled, not as failed on its dead driver), then the driver service
// is stopped.
void begin_program_end(ScrapperExecutor& executor);

// After the event loop: the same again (a task may have started a driver
// meanwhile), the browsers of our sessions ended and their temporary profiles
// removed, then the workers joined within `bound`. False, after saying so on
// standard error and in the log, when a worker is still busy then; the caller
// must then end the process without destructors.
bool finish_program_end(ScrapperExecutor& executor, std::chrono::milliseconds bound = kWorkerEndBound);

}  // namespace quenvart::scrapper
