// The window shell: one GTK window with a WebKit web view showing the embedded
// front end, the command-call bridge, events and the shell's plugins.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "app.hpp"
#include "error.hpp"
#include "router.hpp"
#include "shell/events.hpp"

namespace quenvart::shell {

struct ApplicationContext;

// The program's command line. The only option is --automation: the window
// may then be driven by WebKitWebDriver (tests only).
struct Options {
  bool automation = false;
};
// A command line the program does not take; what() is the text for standard
// error, the usage included.
class UsageError : public Error {
 public:
  explicit UsageError(const std::string& what) : Error(what) {}
};
// Reads the arguments after the program's name; throws UsageError on an
// unknown one.
Options parse_command_line(std::span<const std::string> args);

enum class Plugin { Opener, Dialog, FileSystem };

class Builder {
 public:
  Builder();
  ~Builder();
  Builder& options(Options options);
  Builder& plugin(Plugin plugin);
  Builder& manage(SharedState state);
  Builder& invoke_handler(Router router);
  Builder& on_window_event(WindowEventHook hook);
  // Work that finishes while the shell starts: called once the web view has
  // begun loading the page, before the window is shown and before the first
  // message is taken. It may install the shared state and the router; an
  // exception from it ends run() with no window shown.
  Builder& before_window(std::function<void()> ready);
  // Creates the main window from the context and runs the event loop on the
  // calling thread until the program ends. Throws std::runtime_error when the
  // shell cannot start.
  void run(std::shared_ptr<ApplicationContext> context);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quenvart::shell
