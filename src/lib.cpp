// Start-up: the log file, the engine's executor, the database, the window
// shell with its plugins, shared state, router and close hook, then the
// application context and the event loop.
#include "lib.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <pthread.h>

#include "db/mod.hpp"
#include "logging.hpp"
#include "platform/console.hpp"
#include "platform/process.hpp"
#include "router.hpp"
#include "scrapper/chrome_manager.hpp"
#include "scrapper/executor.hpp"
#include "scrapper/shutdown.hpp"
#include "shell/context.hpp"
#include "shell/rendering.hpp"
#include "shell/shell.hpp"
#include "shell/web_process.hpp"

namespace quenvart {

namespace {

// A failure that ends the program with status 101; its text goes to
// standard error.
struct Fatal {
  std::string message;
};

[[noreturn]] void fatal(const std::string& message) { throw Fatal{message}; }

// Builds the application context on a thread of its own with an 8 MiB stack.
std::shared_ptr<shell::ApplicationContext> build_context_on_thread() {
  struct Job {
    std::shared_ptr<shell::ApplicationContext> context;
    std::string error;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    try {
      j->context = shell::build_application_context();
    } catch (const std::exception& e) {
      j->error = e.what();
    } catch (...) {
      j->error = "unknown error";
    }
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, &job) != 0) {
    pthread_attr_destroy(&attr);
    fatal("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.context) fatal("the application context failed during creation: " + job.error);
  return std::move(job.context);
}

// Everything after the command line. False when a task was still running
// at the end.
bool start(const shell::Options& options) {
  // The descriptors the program may hold: as many as the system allows it
  // (the driver's front, the engine's connections, the web view's
  // processes and files all draw on them).
  platform::raise_descriptor_limit();

  // 1. The log file.
  try {
    Logger::create();  // the process-wide Logger is made by the first log call
    platform::console::out("Logger initialized successfully\n");
  } catch (const std::exception& e) {
    platform::console::eprint("Failed to initialize logger: {}\n", e.what());
  }

  // 2. The engine's executor with its command catalogue.
  auto executor = std::make_shared<scrapper::ScrapperExecutor>();

  // 3. The project database: created and migrated on a thread of its own
  // while GTK starts and the web view's processes load the page (a first
  // start writes the schema). Everything waits for it before the window is
  // shown; a failure ends the program with no window.
  // The rendering path and the web process's malloc setting change the
  // environment, which the database's thread reads (the data folder): both
  // are settled before that thread starts.
  shell::settle_rendering_path();
  shell::prepare_web_process_environment();
  auto opening = std::async(std::launch::async, [] { return db::init_database(); });
  auto database = [&opening]() -> std::shared_ptr<db::Database> {
    try {
      return opening.get();
    } catch (const std::exception& e) {
      fatal(std::string("Failed to initialize database: ") + e.what());
    }
  };

  // 4.-8. The window shell: plugins, shared state, router, close hook.
  shell::Builder builder;
  builder.options(options);
  builder.plugin(shell::Plugin::Opener).plugin(shell::Plugin::Dialog).plugin(shell::Plugin::FileSystem);
  builder.before_window([&] {
    SharedState shared{executor, database()};
    builder.manage(shared);
    builder.invoke_handler(Router(shared));
  });
  builder.on_window_event([executor](const std::string&, shell::WindowEventKind kind) {
    if (kind == shell::WindowEventKind::CloseRequested) {
      try {
        scrapper::begin_program_end(*executor);  // the runs cancelled, then the driver stopped
      } catch (...) {
      }
    }
  });

  // 9. The application context, on its own thread.
  auto context = build_context_on_thread();

  // 10. The event loop.
  try {
    builder.run(std::move(context));
  } catch (const std::exception& e) {
    if (opening.valid()) database();  // a failed database is what the program reports first
    fatal(std::string("error while running the application: ") + e.what());
  }

  // The program ends (its window closed, or SIGTERM / SIGINT): the runs are
  // cancelled, the driver and the browsers that our sessions started end, and
  // the task workers are joined.
  return scrapper::finish_program_end(*executor);
}

}  // namespace

int run(int argc, char** argv) {
  // The command line (only --automation is known); a wrong argument ends the
  // program before anything starts.
  shell::Options options;
  try {
    options = shell::parse_command_line(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  } catch (const shell::UsageError& e) {
    platform::console::err(std::string(e.what()) + "\n");
    return 2;
  }
  bool ended = false;
  try {
    ended = start(options);
  } catch (const Fatal& f) {
    platform::console::err(f.message + "\n");
    return 101;
  }
  if (!ended) {
    // A worker is stuck: static destructors would free what it still uses,
    // so the process ends without them, once the output is written. The log
    // and the store write through at once.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace quenvart
