#pragma once

namespace quenvart {

// The start-up sequence with the program's command line; returns the exit
// status when the program ends: 0 after the window closed, 2 for a command
// line it does not take, 101 for a fatal failure.
int run(int argc, char** argv);

}  // namespace quenvart
