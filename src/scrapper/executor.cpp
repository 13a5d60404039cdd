// The executor's catalogue, its tables (the sessions by id and the cancel
// flags of running flows) and the progress events. The walk and the command
// entry are in walk.cpp, the browser session set-up in session.cpp.
#include "scrapper/executor.hpp"

#include <fmt/format.h>

#include "logging.hpp"
#include "platform/console.hpp"
#include "platform/runtime.hpp"

namespace quenvart::scrapper {

// Picks the largest unit that divides the limit evenly: 60000 gives "1 minute", 90000 gives "90
// seconds", and 1500 reaches the last line as 1.5. The test for a positive value keeps 0 out of
// the minutes branch, so it reads "0 seconds".
std::string describe_limit(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms > 0 && ms % 60000 == 0) {
    const auto minutes = ms / 60000;
    return fmt::format("{} {}", minutes, minutes == 1 ? "minute" : "minutes");
  }
  if (ms % 1000 == 0) {
    const auto s = ms / 1000;
    return fmt::format("{} {}", s, s == 1 ? "second" : "seconds");
  }
  return fmt::format("{} seconds", format_seconds(static_cast<double>(ms) / 1000.0));
}

ScrapperExecutor::ScrapperExecutor() : ScrapperExecutor(EngineOptions{}) {}

ScrapperExecutor::ScrapperExecutor(EngineOptions options)
    : options_(std::move(options)) {}

// Blocks without a time limit until the count of set-ups is zero, since the mutex, the condition
// variable and the tables are destroyed right after this body.
ScrapperExecutor::~ScrapperExecutor() {
  std::unique_lock lock(openings_mutex_);
  openings_done_.wait(lock, [this] { return openings_ == 0; });
}

// --- catalogue -------------------------------------------------------------------------

const std::vector<ScrapperCommand>& ScrapperExecutor::catalogue() {
  // Built once, on first use, and the language makes that initialisation thread-safe. The returned
  // reference stays valid for later callers.
  static const std::vector<ScrapperCommand> records = [] {
    std::vector<ScrapperCommand> out;
    for (const auto& command : engine_commands()) out.push_back(command.record);
    return out;
  }();
  return records;
}

std::unordered_map<std::string, ScrapperCommand> ScrapperExecutor::get_command_dictionary() {
  std::unordered_map<std::string, ScrapperCommand> dictionary;
  // emplace keeps the first record if two share a name.
  for (const auto& command : catalogue()) dictionary.emplace(command.name, command);
  return dictionary;
}

// --- tables ----------------------------------------------------------------------------

// Quits the session in the background; its browser, when the session
// started one, is ended afterwards if the quit did not close it.
void ScrapperExecutor::quit_in_background(DriverSession driver, std::string session_id) {
  // Called before the task is spawned, so the lease is told of the closing by the time this
  // function returns, however late the task runs.
  if (driver.profile) driver.profile->closing();
  // The task owns the driver from here on. Failures of the quit end in its catch, as no caller is
  // left to receive them.
  platform::TaskRuntime::get().spawn([driver = std::move(driver), session_id = std::move(session_id)]() mutable {
    try {
      quit_and_end(driver);
      platform::console::print("✅ Browser session {} closed during cleanup\n", session_id);
    } catch (const std::exception& e) {
      platform::console::eprint("Warning: Failed to quit browser session {}: {}\n", session_id, e.what());
    }
  });
}

namespace {

// A quit gets this long; a browser that has stopped answering is ended first,
// and its quit then only frees the driver's session.
constexpr std::chrono::milliseconds kQuitBound{60000};
constexpr std::chrono::milliseconds kHungQuitBound{10000};

}  // namespace

void ScrapperExecutor::quit_and_end(DriverSession& driver) {
  // Its destructor runs finish() on every way out: the early return without a session, a normal
  // quit and a throwing one.
  struct Finish {
    DriverSession& d;
    ~Finish() {
      if (d.profile) d.profile->finish();
    }
  } finish{driver};
  if (!driver.session) return;
  // Read before the quit, which could itself go unanswered. With one unanswered request the
  // browser is ended first and the quit gets 10 seconds; with none it gets 60.
  const bool hung = driver.session->unanswered_count() > 0;
  if (hung && driver.profile) driver.profile->end_hung_browser();
  try {
    driver.session->quit(hung ? kHungQuitBound : kQuitBound);
  } catch (const webdriver::WebDriverError& e) {
    // Covers a browser that stops answering during the quit itself. The error is still rethrown,
    // so close_session passes it to its caller.
    if (e.unanswered() && driver.profile) driver.profile->end_hung_browser();
    throw;
  }
}

// Only sets the flag; the entry stays in the table until cleanup_session erases it, so cancelling
// twice before then succeeds both times.
void ScrapperExecutor::cancel_execution(const std::string& session_id) {
  std::lock_guard lock(cancel_mutex_);
  auto it = cancel_flags_.find(session_id);
  if (it == cancel_flags_.end()) throw CommandFailure(fmt::format("Session not found: {}", session_id));
  it->second->set();
  platform::console::print("🛑 Cancellation signal sent for session: {}\n", session_id);
}

void ScrapperExecutor::cancel_all() {
  std::lock_guard lock(cancel_mutex_);
  // Set under the same mutex as the flag table, so a flow that checks it and registers its flag
  // under one lock cannot slip between this line and the loop.
  ending_ = true;
  for (auto& [session_id, flag] : cancel_flags_) {
    flag->set();
    platform::console::print("🛑 Cancellation signal sent for session: {}\n", session_id);
  }
}

// Finding, moving out and erasing happen under one lock, so of two concurrent callers only one
// receives the session. The slow quit is left to the caller, after the lock is released.
std::optional<DriverSession> ScrapperExecutor::take_session(const std::string& session_id) {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return std::nullopt;
  DriverSession s = std::move(it->second);
  sessions_.erase(it);
  return s;
}

// The two mutexes are taken one after the other, never nested, which rules out a lock-order
// deadlock here. The cancel flag goes even when the id has no session.
void ScrapperExecutor::cleanup_session(const std::string& session_id) {
  {
    std::lock_guard lock(cancel_mutex_);
    cancel_flags_.erase(session_id);
  }
  auto removed = take_session(session_id);
  if (removed && removed->session) quit_in_background(std::move(*removed), session_id);
}

// An unknown id is silently accepted. The session leaves the table before the quit, so a failed
// quit does not put it back, and the cancel flag is left alone.
void ScrapperExecutor::close_session(const std::string& session_id) {
  auto removed = take_session(session_id);
  if (!removed || !removed->session) return;
  if (removed->profile) removed->profile->closing();
  quit_and_end(*removed);
}

bool ScrapperExecutor::has_session(const std::string& session_id) const {
  std::lock_guard lock(sessions_mutex_);
  return sessions_.count(session_id) > 0;
}

bool ScrapperExecutor::has_cancel_flag(const std::string& session_id) const {
  std::lock_guard lock(cancel_mutex_);
  return cancel_flags_.count(session_id) > 0;
}

void ScrapperExecutor::emit_execution_progress(AppHandle* app, const ExecutionProgressEvent& event) {
  if (!app) return;
  try {
    // The event is serialised inside the try too, so a failure there is also logged and does not
    // reach the caller.
    app->emit("scrapper-progress", record::write(event));
  } catch (const std::exception& e) {
    log_error(fmt::format("Failed to emit scraper progress: {}", e.what()));
  }
}

std::optional<std::string> ScrapperExecutor::get_block_id(const CommandExecution& command) {
  if (!command.parameters.is_object()) return std::nullopt;
  auto it = command.parameters.find("__block_id");
  // A block id of 7 yields none, "b1" yields "b1"; without the string test, get would throw on the
  // number.
  if (it == command.parameters.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace quenvart::scrapper
