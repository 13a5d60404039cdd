// The engine's executor: the command catalogue, the WebDriver sessions by
// session id and the cancel flags of running flows (executor.cpp); the flow
// walker with the command entry it calls for each step (walk.cpp) and the
// browser session set-up (session.cpp).
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app.hpp"
#include "chrome_manager/manager.hpp"
#include "scrapper/catalogue.hpp"
#include "scrapper/command_context.hpp"
#include "scrapper/debugging_port.hpp"
#include "scrapper/profile.hpp"
#include "scrapper/types.hpp"
#include "webdriver/webdriver.hpp"

namespace quenvart::scrapper {

// Knobs with production defaults; tests and benchmarks inject their own.
struct EngineOptions {
  // The walker's limit for one command.
  std::chrono::milliseconds command_time_limit{std::chrono::minutes(30)};
  // The limit for opening the run's browser session, before the first step.
  std::chrono::milliseconds session_time_limit{std::chrono::minutes(30)};
  // The walk refuses a step once this many moves were made.
  std::size_t step_limit = 1000;
  // The driver address ("http://localhost:9515"); empty: ensure the driver
  // service runs and take its port.
  std::function<std::string()> driver_url;
  // How the driver service is started when it does not run.
  chrome_manager::ServiceOptions service;
  // The Chrome executable; empty: ChromeManager::detect_chrome_binary.
  std::function<std::filesystem::path()> chrome_binary;
  // The persistent profile folder; empty: browser_session_user_data_dir().
  std::function<std::filesystem::path()> profile_dir;
  // The remote-debugging port at which a visible run may attach to the
  // browser on the profile.
  std::uint16_t debugging_port = kDebuggingPort;
  // Extra Chrome arguments appended after the standard ones.
  std::vector<std::string> extra_chrome_args;
  // How the data commands read many elements; tests and benchmarks compare
  // the two.
  ElementReading element_reading = ElementReading::InPage;
  // After a request that went unanswered, how long the driver has to answer
  // its status before it is taken for dead.
  std::chrono::milliseconds driver_status_bound{std::chrono::seconds(5)};
};

// The run's browser session and what the session set-up decided.
struct DriverSession {
  std::shared_ptr<webdriver::WebDriverSession> session;
  // The implicit wait the session was given (its own wait for lookups).
  std::chrono::milliseconds implicit_wait{0};
  // The profile folder of a browser the session started (none when it
  // attached to the user's browser); its browser ends with the session.
  std::shared_ptr<ProfileLease> profile;
};

class ScrapperExecutor {
 public:
  ScrapperExecutor();
  explicit ScrapperExecutor(EngineOptions options);
  // Waits for the session set-ups that cancelled runs left to finish.
  ~ScrapperExecutor();
  ScrapperExecutor(const ScrapperExecutor&) = delete;
  ScrapperExecutor& operator=(const ScrapperExecutor&) = delete;

  // The catalogue of the commands.
  static std::unordered_map<std::string, ScrapperCommand> get_command_dictionary();
  // The catalogue in its fixed order (the dictionary's insertion order).
  static const std::vector<ScrapperCommand>& catalogue();

  EngineOptions& options() { return options_; }

  // --- tables ------------------------------------------------------------------
  // Sets the session's cancel flag; throws CommandFailure "Session not found: {}".
  void cancel_execution(const std::string& session_id);
  // The program ends: every running flow is cancelled, and a flow that starts
  // from now on is cancelled before it opens its browser.
  void cancel_all();
  // Removes the session from both tables and quits its browser in the
  // background. Never fails.
  void cleanup_session(const std::string& session_id);
  // Removes the session's WebDriver session and waits for it to quit; throws
  // the quit's webdriver::WebDriverError.
  void close_session(const std::string& session_id);
  bool has_session(const std::string& session_id) const;
  bool has_cancel_flag(const std::string& session_id) const;

  // Emits "scrapper-progress"; without a handle nothing happens; an emit
  // failure is written to the log file.
  static void emit_execution_progress(AppHandle* app, const ExecutionProgressEvent& event);
  // The command's `__block_id` when it is a JSON text.
  static std::optional<std::string> get_block_id(const CommandExecution& command);

  // --- browser session -------------------------------------------------------------
  // Reuses the session of the id while it answers, else opens a new one.
  // Throws CommandFailure with the failure's text.
  DriverSession get_or_create_driver(const std::string& session_id, const std::optional<BrowserConfig>& config);
  // get_or_create_driver for a run, on a worker of its own, within the
  // session limit: a cancellation ends the wait at once (RequestInterrupted
  // Aborted), and the session, should it open afterwards, is quit.
  DriverSession open_for_run(const std::string& session_id, const std::optional<BrowserConfig>& config,
                             const std::shared_ptr<const CancelFlag>& cancel);
  // After a step whose requests went unanswered: whether the driver still
  // answers its status. One that does not is taken for dead (stopped and
  // forgotten by the driver service); the answer is then the step's failure
  // text, else none.
  std::optional<std::string> check_unanswered_driver(const std::string& server_url) const;
  static std::filesystem::path browser_session_user_data_dir();
  // The capabilities of New Session. `debugger_address`: attach to the
  // browser there instead of starting Chrome on the profile. `relay`: the
  // program that a driver in a private network starts in Chrome's place (it
  // starts Chrome in our network and talks to the driver through pipes).
  json build_capabilities(const BrowserConfig& settings, const std::optional<std::string>& debugger_address,
                          const std::filesystem::path& chrome, const std::filesystem::path& profile,
                          const std::optional<std::filesystem::path>& relay = std::nullopt) const;
  // The debugging socket of the browser on `profile` when a run may attach
  // there (profile_browser_socket) and the probe there answers 2xx.
  std::optional<DebuggingSocket> attachable_browser(const std::filesystem::path& profile) const;

  // --- walking -------------------------------------------------------------------------
  // Runs one flow; never fails.
  ScrapperResponse execute_commands(ScrapperRequest request, AppHandle* app);
  // Runs one command in the session; interruptions (cancel, deadline) escape
  // as webdriver::RequestInterrupted.
  CommandResult execute_single_command(DriverSession& driver, const CommandExecution& command,
                                       std::shared_ptr<const CancelFlag> cancel,
                                       std::chrono::steady_clock::time_point deadline);

 private:
  // The steps of get_or_create_driver, in its order.
  std::optional<DriverSession> live_session(const std::string& session_id);
  std::string driver_address() const;
  std::filesystem::path chrome_binary() const;
  static BrowserConfig session_settings(const std::optional<BrowserConfig>& config);
  static std::shared_ptr<ProfileLease> lease_profile(const std::filesystem::path& profile);
  std::shared_ptr<webdriver::WebDriverSession> open_session(const std::string& driver_url, const json& caps,
                                                           const std::shared_ptr<ProfileLease>& lease) const;
  void apply_time_limit(DriverSession& created, const BrowserConfig& settings, const std::string& session_id);
  void record_session(const std::string& session_id, const DriverSession& created);

  std::optional<DriverSession> take_session(const std::string& session_id);
  // Quits a session that is no longer in the table, without waiting for it;
  // the browser it started, if the quit did not close it, ends afterwards.
  static void quit_in_background(DriverSession driver, std::string session_id);
  // Quits a session and ends the browser it started. A browser that stopped
  // answering (a request of its session went unanswered) is ended at once,
  // with the processes it started, before the quit frees the driver's
  // session. Throws the quit's failure.
  static void quit_and_end(DriverSession& driver);

  EngineOptions options_;
  mutable std::mutex sessions_mutex_;
  std::unordered_map<std::string, DriverSession> sessions_;
  mutable std::mutex cancel_mutex_;
  std::unordered_map<std::string, std::shared_ptr<CancelFlag>> cancel_flags_;
  bool ending_ = false;  // set by cancel_all
  // Set-ups that cancelled runs left running (open_for_run).
  std::mutex openings_mutex_;
  std::condition_variable openings_done_;
  int openings_ = 0;
};

// The text of the per-command time-out for a limit: "30 minutes" for the
// default, else whole minutes or seconds.
std::string describe_limit(std::chrono::milliseconds limit);

}  // namespace quenvart::scrapper
