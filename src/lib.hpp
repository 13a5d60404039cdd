#pragma once

namespace quenvart {

// The start-up sequence; returns when the program ends (fatal failures end the
// process with exit status 101).
void run();

}  // namespace quenvart
