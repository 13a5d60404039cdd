// The environment WebKit's web process starts with. Its glibc malloc keeps
// freed memory at the top of the heap until 128 KiB of it are free before it
// gives it back (the trim threshold grows further with large allocations);
// started with a fixed 128 KiB threshold, the idle page holds several MiB
// less. The setting is added to the user's own GLIBC_TUNABLES (one the user
// set for the threshold wins), and only for the time the web process is
// launched: this process and the programs it starts later keep the user's
// (what starts in the same moment, WebKit's network process, gets it too).
#pragma once

#include <string>

namespace quenvart::shell {

// The tunables for the web process, from the user's (null when unset).
std::string web_process_tunables(const char* user);

// Sets GLIBC_TUNABLES for the web process about to be launched, once (later
// calls do nothing). Call it before the process starts any thread of its own.
void prepare_web_process_environment();

// Puts the user's GLIBC_TUNABLES back (or unsets it) once the web process is
// launched; call it while no other thread reads the environment.
void restore_user_environment();

}  // namespace quenvart::shell
