// The engine without a browser: records, catalogue, parameter readers, the
// driver port rule, capabilities, and the flow walker against a fake WebDriver
// server that records every request and can hang or fail on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <sys/wait.h>

#include "engine_support.hpp"
#include "logging.hpp"
#include "platform/runtime.hpp"
#include "router.hpp"
#include "scrapper/profile.hpp"
#include "scrapper/shutdown.hpp"
#include "support/fixture_server.hpp"

namespace quenvart::testing {
namespace {

using scrapper::BrowserConfig;
using scrapper::CommandFailure;
using scrapper::ScrapperExecutor;
using scrapper::ScrapperRequest;
using std::chrono::steady_clock;

std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// --- records --------------------------------------------------------------------------------

TEST(EngineRecords, CatalogueThroughTheRouter) {
  auto executor = std::make_shared<ScrapperExecutor>();
  Router router(SharedState{executor, nullptr});
  HeadlessAppHandle app;
  Reply reply;
  ASSERT_TRUE(router.dispatch(app, "get_available_commands", json::object(), [&](Reply r) { reply = std::move(r); }));
  ASSERT_TRUE(reply.ok) << reply.error;
  const json& all = reply.value;
  ASSERT_EQ(all.size(), 24u);
  for (const auto& c : ScrapperExecutor::catalogue()) EXPECT_TRUE(all.contains(c.name)) << c.name;
  // One registry entry per command, in catalogue order, each with its implementation.
  ASSERT_EQ(scrapper::engine_commands().size(), ScrapperExecutor::catalogue().size());
  for (std::size_t i = 0; i < scrapper::engine_commands().size(); ++i) {
    const auto& entry = scrapper::engine_commands()[i];
    EXPECT_EQ(entry.record.name, ScrapperExecutor::catalogue()[i].name);
    EXPECT_NE(entry.run, nullptr) << entry.record.name;
    EXPECT_EQ(scrapper::find_engine_command(entry.record.name), &entry);
  }
  EXPECT_EQ(scrapper::find_engine_command("Navigate"), nullptr);
  EXPECT_EQ(all["go_back"]["parameters"], json::array());
  EXPECT_TRUE(all["navigate"]["parameters"][0]["default_value"].is_null());
  EXPECT_EQ(all["click"]["parameters"][1]["required"], false);
  EXPECT_EQ(all["click"]["parameters"][1]["default_value"], "10");
  EXPECT_EQ(keys_of(all["click"]), (std::vector<std::string>{"name", "description", "parameters", "command_type"}));
  EXPECT_EQ(keys_of(all["click"]["parameters"][0]),
            (std::vector<std::string>{"name", "param_type", "required", "description", "default_value"}));
  EXPECT_EQ(all["inject_javascript"]["parameters"][2]["param_type"], "Number");
  EXPECT_EQ(all["sleep"]["parameters"][0]["param_type"], "Timeout");
  EXPECT_EQ(all["loop_continue"]["description"], "Continue the active multi-input loop or exit it when complete");
  EXPECT_EQ(all["structured_extract"]["command_type"], "Extraction");
  EXPECT_EQ(all["scroll"]["parameters"][0]["default_value"], "down");
  EXPECT_EQ(all["scroll"]["parameters"][0]["required"], true);
  int extraction = 0;
  for (auto it = all.begin(); it != all.end(); ++it)
    if (it.value()["command_type"] == "Extraction") ++extraction;
  EXPECT_EQ(extraction, 4);
}

TEST(EngineRecords, RequestReadingRules) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {R"({"commands":[]})", nullptr},
      {R"({"commands":[],"session_id":null,"browser_config":null,"extra":1})", nullptr},
      {R"({"commands":[{"command_name":"go_back","parameters":{}}]})", nullptr},
      {R"({})", "missing field `commands`"},
      {R"({"commands":null})", "invalid type: null, expected a sequence"},
      {R"({"commands":[{"parameters":{}}]})", "missing field `command_name`"},
      {R"({"commands":[{}]})", "missing field `command_name`"},
      {R"({"commands":[{"command_name":"x"}]})", "missing field `parameters`"},
      {R"({"commands":[{"command_name":"x","parameters":[]}]})", "invalid type: sequence, expected a map"},
      {R"({"commands":[{"command_name":"x","parameters":"p"}]})", "invalid type"},
      {R"({"commands":[],"browser_config":{}})", "missing field `headless`"},
      {R"({"commands":[],"browser_config":{"headless":"yes"}})", "invalid type"},
      {R"({"commands":[],"browser_config":{"headless":true,"window_size":[1]}})", "invalid length 1"},
      {R"({"commands":[],"browser_config":{"headless":true,"window_size":[1,2,3]}})", "invalid length 3"},
      {R"({"commands":[],"browser_config":{"headless":true,"window_size":null}})", nullptr},
      {R"({"commands":[],"browser_config":{"headless":true,"timeout":1.5}})", "invalid type"},
      {R"({"commands":[],"browser_config":{"headless":true,"timeout":-1}})", "invalid value"},
      {R"({"commands":[],"browser_config":{"headless":true,"proxy":{"proxy_type":"HTTP","host":"h","port":1}}})",
       "unknown variant `HTTP`"},
      {R"({"commands":[],"browser_config":{"headless":true,"proxy":{"proxy_type":"http","host":"h","port":70000}}})",
       "invalid value"},
      {R"({"commands":[],"browser_config":{"headless":true,"proxy":{"proxy_type":"http","host":"h","port":"80"}}})",
       "invalid type"},
      {R"({"commands":[],"browser_config":{"headless":true,"proxy":{"host":"h"}}})", "missing field `proxy_type`"},
      {R"({"commands":[],"browser_config":{"headless":true,"proxy":{"proxy_type":"socks5"}}})",
       "missing field `host`"},
      {R"({"commands":[],"browser_config":[true,null,null,null,null]})", nullptr},
      {R"({"commands":[],"browser_config":[true,null]})", "invalid length 2"},
  };
  for (const auto& c : cases) {
    const json v = json::parse(c.text);
    if (!c.error) {
      EXPECT_NO_THROW(record::read<ScrapperRequest>(v)) << c.text;
      continue;
    }
    try {
      record::read<ScrapperRequest>(v);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const record::ReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.text << " → " << e.what();
    }
  }
  auto r = record::read<ScrapperRequest>(json::parse(
      R"({"commands":[],"session_id":"","browser_config":{"headless":false,"window_size":[800,600],
          "proxy":{"proxy_type":"socks4","host":"10.0.0.5","port":1080}}})"));
  EXPECT_EQ(r.session_id, "");
  EXPECT_EQ((*r.browser_config->window_size)[0], 800u);
  EXPECT_EQ(r.browser_config->proxy->proxy_type, scrapper::ProxyType::Socks4);
}

TEST(EngineRecords, ResponseAndEventKeyOrders) {
  scrapper::ScrapperResponse response{false, "m", nullptr, std::nullopt};
  json w = record::write(response);
  EXPECT_EQ(w.dump(), R"({"success":false,"message":"m","data":null,"session_id":null})");
  scrapper::ExecutionProgressEvent ev;
  ev.session_id = "s";
  ev.command_name = "click";
  ev.status = "running";
  json e = record::write(ev);
  EXPECT_EQ(keys_of(e), (std::vector<std::string>{"session_id", "block_id", "command_name", "status", "progress",
                                                   "executed_commands", "total_commands", "message",
                                                   "loop_start_block_id", "loop_index", "loop_total", "loop_value"}));
  EXPECT_TRUE(e["loop_index"].is_null());
  EXPECT_TRUE(e["block_id"].is_null());
}

// --- parameter readers, selectors, numbers ----------------------------------------------------------

TEST(EngineParameters, GettersCleaningAndValidation) {
  const json p = json::parse(R"({"s":"x","n":500,"f":2.5,"b":true,"bt":"true","nt":"500","nul":null})");
  EXPECT_EQ(scrapper::get_string_param(p, "s"), "x");
  EXPECT_EQ(scrapper::get_number_param(p, "n"), 500.0);
  EXPECT_EQ(scrapper::get_number_param(p, "f"), 2.5);
  EXPECT_TRUE(scrapper::get_bool_param(p, "b"));
  auto fails = [&](auto fn, const char* name, const std::string& text) {
    try {
      fn(p, name);
      ADD_FAILURE() << name;
    } catch (const CommandFailure& e) {
      EXPECT_EQ(e.what(), text);
    }
  };
  fails(&scrapper::get_bool_param, "bt", "Missing or invalid boolean parameter: bt");
  fails(&scrapper::get_number_param, "nt", "Missing or invalid number parameter: nt");
  fails(&scrapper::get_string_param, "n", "Missing or invalid string parameter: n");
  fails(&scrapper::get_string_param, "nul", "Missing or invalid string parameter: nul");
  fails(&scrapper::get_string_param, "absent", "Missing or invalid string parameter: absent");
  EXPECT_EQ(scrapper::find_number_param(p, "nt"), std::nullopt);  // the optional readers convert nothing either
  EXPECT_EQ(scrapper::find_bool_param(p, "b"), true);
  EXPECT_EQ(scrapper::find_string_param(json::array(), "s"), std::nullopt);

  const json cleaned = scrapper::clean_internal_parameters(json::parse(R"({"__block_id":"a","url":"u","_x":1,"__":2,"_":3})"));
  EXPECT_EQ(cleaned.dump(), R"({"url":"u","_x":1,"_":3})");

  const auto dict = ScrapperExecutor::get_command_dictionary();
  EXPECT_NO_THROW(scrapper::validate_parameters(dict.at("navigate"), json::parse(R"({"url":null})")));
  EXPECT_NO_THROW(scrapper::validate_parameters(dict.at("take_screenshot"), json::parse(R"({"save_folder":"x"})")));
  try {
    scrapper::validate_parameters(dict.at("type_text"), json::object());
    ADD_FAILURE();
  } catch (const CommandFailure& e) {
    EXPECT_STREQ(e.what(), "Required parameter 'selector' is missing");
  }
  try {
    scrapper::validate_parameters(dict.at("scroll"), json::object());
    ADD_FAILURE();
  } catch (const CommandFailure& e) {
    EXPECT_STREQ(e.what(), "Required parameter 'direction' is missing");
  }

  scrapper::CommandExecution c;
  c.parameters = json::parse(R"({"__block_id":5})");
  EXPECT_FALSE(ScrapperExecutor::get_block_id(c));
  c.parameters = json::parse(R"({"__block_id":"click-1"})");
  EXPECT_EQ(ScrapperExecutor::get_block_id(c), "click-1");
}

// The steps take their parameters' defaults from the catalogue's records:
// every default there must read as its parameter's type.
TEST(EngineParameters, CatalogueDefaultsReadAsTheirTypes) {
  using scrapper::ParameterType;
  EXPECT_EQ(scrapper::catalogue_number("10"), 10.0);
  EXPECT_EQ(scrapper::catalogue_number("2.5"), 2.5);
  for (const char* bad : {"", "10s", " 10", "ten"}) EXPECT_EQ(scrapper::catalogue_number(bad), std::nullopt) << bad;
  EXPECT_EQ(scrapper::catalogue_bool("true"), true);
  EXPECT_EQ(scrapper::catalogue_bool("false"), false);
  for (const char* bad : {"", "True", "1", "yes"}) EXPECT_EQ(scrapper::catalogue_bool(bad), std::nullopt) << bad;

  int defaults = 0;
  for (const auto& command : ScrapperExecutor::catalogue()) {
    for (const auto& p : command.parameters) {
      if (!p.default_value) continue;
      ++defaults;
      const std::string where = command.name + " " + p.name + " = " + *p.default_value;
      if (p.param_type == ParameterType::Number || p.param_type == ParameterType::Timeout) {
        EXPECT_TRUE(scrapper::catalogue_number(*p.default_value)) << where;
      } else if (p.param_type == ParameterType::Boolean) {
        EXPECT_TRUE(scrapper::catalogue_bool(*p.default_value)) << where;
      }
    }
  }
  EXPECT_GT(defaults, 0);
}

TEST(EngineParameters, SelectorsNumbersAndPorts) {
  using webdriver::Locator;
  for (const char* x : {"//div", "(//a)[2]", "//"}) EXPECT_EQ(scrapper::classify_selector(x), Locator::XPath) << x;
  for (const char* c : {"/html/body", "./span", "(/html)", "(/", "", "div > a", "/"})
    EXPECT_EQ(scrapper::classify_selector(c), Locator::Css) << c;

  EXPECT_EQ(scrapper::format_number(30), "30");
  EXPECT_EQ(scrapper::format_number(2.5), "2.5");
  EXPECT_EQ(scrapper::format_number(-5), "-5");
  EXPECT_EQ(scrapper::format_seconds(0.123456789), "0.123456789");
  EXPECT_EQ(scrapper::format_seconds(1e-7), "0.0000001");
  EXPECT_EQ(scrapper::to_u64(2.9), 2u);
  EXPECT_EQ(scrapper::to_u64(-1), 0u);
  EXPECT_EQ(scrapper::to_u64(std::nan("")), 0u);
  EXPECT_EQ(scrapper::to_u64(1e30), UINT64_MAX);
  EXPECT_EQ(scrapper::to_u32(-5), 0u);
  EXPECT_EQ(scrapper::to_u32(5e9), UINT32_MAX);
  EXPECT_EQ(scrapper::to_i64(-2.9), -2);
  EXPECT_EQ(scrapper::to_i64(-1e30), INT64_MIN);

  EXPECT_EQ(scrapper::describe_limit(std::chrono::minutes(30)), "30 minutes");
  EXPECT_EQ(scrapper::describe_limit(std::chrono::seconds(1)), "1 second");
  EXPECT_EQ(scrapper::describe_limit(std::chrono::milliseconds(1500)), "1.5 seconds");
}

// --- browser session against the fake server -----------------------------------------------------------

class EngineFake : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = home_.root() / "profile";
    executor_ = std::make_unique<ScrapperExecutor>(fake_options(fake_, profile_));
  }
  scrapper::ScrapperResponse run(const Flow& flow, const std::string& id = "fake-run",
                                 std::optional<BrowserConfig> config = Flow::headless()) {
    return executor_->execute_commands(flow.request(id, std::move(config)), &app_);
  }
  json args_of_last_session() const { return fake_.last_capabilities()["goog:chromeOptions"]["args"]; }
  static bool has(const json& args, const std::string& a) {
    for (const auto& x : args)
      if (x == a) return true;
    return false;
  }

  TempHome home_;
  std::filesystem::path profile_;
  FakeWebDriver fake_;
  HeadlessAppHandle app_;
  std::unique_ptr<ScrapperExecutor> executor_;
};

TEST_F(EngineFake, CapabilitiesFromBrowserSettings) {
  Flow f;
  f.chain("go-back-1", "go_back");
  // No settings: visible, 1920 × 1080, implicit wait 1800 s.
  auto response = executor_->execute_commands(f.request("defaults", std::nullopt), &app_);
  ASSERT_TRUE(response.success) << response.message;
  json caps = fake_.last_capabilities();
  json args = caps["goog:chromeOptions"]["args"];
  EXPECT_EQ(caps["goog:chromeOptions"]["binary"], "/usr/bin/chromium");
  EXPECT_EQ(args[0], "--user-data-dir=" + profile_.string());
  EXPECT_EQ(args[1], "--enable-features=VizDisplayCompositor");
  EXPECT_EQ(args[2], "--profile-directory=Default");
  EXPECT_EQ(args[3], "--window-size=1920,1080");
  EXPECT_FALSE(has(args, "--headless"));
  EXPECT_TRUE(has(args, "--disable-renderer-backgrounding"));
  EXPECT_FALSE(caps.contains("proxy"));
  EXPECT_TRUE(std::filesystem::is_directory(profile_));
  bool implicit = false;
  for (const auto& r : fake_.requests())
    if (r.path == "/timeouts" && r.body == json{{"implicit", 1800000}}) implicit = true;
  EXPECT_TRUE(implicit);

  struct ProxyCase {
    scrapper::ProxyType type;
    json expected;
  };
  const ProxyCase proxies[] = {
      {scrapper::ProxyType::Http, {{"proxyType", "manual"}, {"httpProxy", "10.0.0.5:8080"}, {"sslProxy", "10.0.0.5:8080"}}},
      {scrapper::ProxyType::Https, {{"proxyType", "manual"}, {"sslProxy", "10.0.0.5:8080"}}},
      {scrapper::ProxyType::Socks4, {{"proxyType", "manual"}, {"socksProxy", "10.0.0.5:8080"}, {"socksVersion", 4}}},
      {scrapper::ProxyType::Socks5, {{"proxyType", "manual"}, {"socksProxy", "10.0.0.5:8080"}, {"socksVersion", 5}}},
  };
  for (const auto& p : proxies) {
    BrowserConfig c = Flow::headless(std::nullopt);
    c.user_agent = "Agent/1.0";
    c.proxy = scrapper::ProxyConfig{p.type, "10.0.0.5", 8080};
    fake_.clear();
    ASSERT_TRUE(run(f, "proxy", c).success);
    caps = fake_.last_capabilities();
    EXPECT_EQ(caps["proxy"], p.expected);
    args = caps["goog:chromeOptions"]["args"];
    EXPECT_EQ(args[3], "--headless");
    EXPECT_EQ(args[4], "--window-size=1024,768");
    EXPECT_EQ(args[5], "--user-agent=Agent/1.0");
    // Without `timeout` the implicit wait is left alone.
    for (const auto& r : fake_.requests())
      EXPECT_FALSE(r.path == "/timeouts" && r.body.contains("implicit")) << r.body.dump();
  }
}

// A visible run attaches only to the browser that holds our profile, through
// a socket that the browser's own process holds (here the stand-in DevTools
// server of this process, which a lock naming our pid makes the profile's
// browser), at that socket's address.
TEST_F(EngineFake, AttachesOnlyThroughOurOwnBrowsersSocket) {
  quenvart::Logger::create();  // this test's log file
  FixtureServer devtools;
  int status = 200;
  const std::string endpoint = "/devtools/browser/abc-123";
  devtools.server().Get("/json/version", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(json{{"Browser", "Chrome/1"}, {"webSocketDebuggerUrl", "ws://127.0.0.1" + endpoint}}.dump(),
                    "application/json");
  });
  const int port = devtools.start();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  executor_->options().debugging_port = static_cast<std::uint16_t>(port);
  std::filesystem::create_directories(profile_);
  Flow f;
  f.chain("go-back-1", "go_back");

  struct Case {
    std::optional<std::string> lock;  // SingletonLock target
    int status;
    bool headless;
    bool attach;
    std::optional<std::string> port_file = std::nullopt;  // DevToolsActivePort
  };
  char host[256] = {0};
  ::gethostname(host, sizeof host - 1);
  const std::string our_lock = std::string(host) + "-" + std::to_string(::getpid());
  const Case cases[] = {
      {our_lock, 200, false, true},
      {our_lock, 200, true, false},
      {our_lock, 500, false, false},
      {std::string(host) + "-1", 200, false, false},  // pid 1 does not listen there
      {"elsewhere-" + std::to_string(::getpid()), 200, false, false},
      {std::nullopt, 200, false, false},
      // The port and the listener's own endpoint named in the profile prove
      // nothing: a program that passes every byte on to the browser answers
      // just the same.
      {std::nullopt, 200, false, false, std::to_string(port) + "\n" + endpoint + "\n"},
  };
  BrowserConfig visible = Flow::headless();
  visible.headless = false;
  auto check = [&](bool attach) {
    json options = fake_.last_capabilities()["goog:chromeOptions"];
    if (attach) {
      EXPECT_EQ(options["debuggerAddress"], address);
      EXPECT_FALSE(options.contains("binary"));
      EXPECT_EQ(options["args"][0], "--window-size=1024,768");
      for (const auto& a : options["args"]) EXPECT_EQ(a.get<std::string>().find("--user-data-dir"), std::string::npos);
    } else {
      EXPECT_FALSE(options.contains("debuggerAddress")) << options.dump();
      EXPECT_EQ(options["binary"], "/usr/bin/chromium");
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lock.value_or("no lock") + " " + std::to_string(c.status) + (c.headless ? " headless" : ""));
    std::filesystem::remove(profile_ / "DevToolsActivePort");
    std::filesystem::remove(profile_ / "SingletonLock");
    if (c.port_file) std::ofstream(profile_ / "DevToolsActivePort") << *c.port_file;
    if (c.lock) std::filesystem::create_symlink(*c.lock, profile_ / "SingletonLock");
    status = c.status;
    BrowserConfig config = visible;
    config.headless = c.headless;
    ASSERT_TRUE(run(f, "attach", config).success);
    check(c.attach);
  }
  const auto log_file = home_.root() / "data" / "quenvart" / "logs" / "quenvart.log";
  EXPECT_NE(read_text(log_file).find("INFO: Attaching to existing browser session at " + address + "\n"),
            std::string::npos);

  // Another program that listens at the same address (the stand-in's
  // SO_REUSEPORT lets a process of this user share it): a connection made
  // there may reach either, so the run does not attach, and the log says why.
  std::filesystem::remove(profile_ / "DevToolsActivePort");
  std::filesystem::remove(profile_ / "SingletonLock");
  std::filesystem::create_symlink(our_lock, profile_ / "SingletonLock");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const char c = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0 ? 'y' : 'n';
    [[maybe_unused]] auto w = ::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(c, 'y');
  const auto shared = run(f, "attach", visible);
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  ASSERT_TRUE(shared.success) << shared.message;
  check(false);
  EXPECT_NE(read_text(log_file).find("WARN: Not attaching to the browser on the persistent profile at " + address +
                                     ": another program listens there too\n"),
            std::string::npos)
      << read_text(log_file);
}

TEST_F(EngineFake, SessionReuseAndStaleSessions) {
  auto first = executor_->get_or_create_driver("reuse", Flow::headless());
  auto again = executor_->get_or_create_driver("reuse", std::nullopt);
  EXPECT_EQ(first.session, again.session);
  EXPECT_EQ(fake_.sessions_created(), 1);
  fake_.fail_on("GET /url", 404, "invalid session id", "invalid session id");
  auto fresh = executor_->get_or_create_driver("reuse", Flow::headless());
  EXPECT_NE(fresh.session, first.session);
  EXPECT_EQ(fake_.sessions_created(), 2);
  EXPECT_TRUE(executor_->has_session("reuse"));
  EXPECT_NO_THROW(executor_->close_session("reuse"));
  EXPECT_FALSE(executor_->has_session("reuse"));
  EXPECT_NO_THROW(executor_->close_session("never-opened"));
}

TEST_F(EngineFake, FailureToSetTheImplicitWaitFailsTheStart) {
  fake_.fail_on("POST /timeouts", 500, "unknown error", "cannot set timeouts");
  Flow f;
  f.chain("go-back-1", "go_back");
  auto response = run(f, "no-wait");
  EXPECT_FALSE(response.success);
  EXPECT_EQ(response.message, "Failed to initialize browser: unknown error: cannot set timeouts");
  EXPECT_TRUE(fake_.wait_for("DELETE"));  // the half-made session is quit
  EXPECT_FALSE(executor_->has_session("no-wait"));
}

TEST_F(EngineFake, TablesAndEngineCommands) {
  auto executor = std::shared_ptr<ScrapperExecutor>(std::move(executor_));
  Router router(SharedState{executor, nullptr});
  Reply reply;
  router.dispatch(app_, "cancel_scrapper_execution", json{{"sessionId", "ghost"}}, [&](Reply r) { reply = r; });
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "Session not found: ghost");
  router.dispatch(app_, "cancel_scrapper_execution", json::object(), [&](Reply r) { reply = r; });
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.error.find("sessionId"), std::string::npos);

  std::promise<Reply> p;
  router.dispatch(app_, "execute_scrapper_commands", json{{"request", {{"commands", "nope"}}}},
                  [&](Reply r) { p.set_value(r); });
  Reply bad = p.get_future().get();
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("invalid args `request` for command `execute_scrapper_commands`"), std::string::npos)
      << bad.error;
  EXPECT_EQ(fake_.sessions_created(), 0);

  std::promise<Reply> q;
  router.dispatch(app_, "close_scrapper_session", json{{"sessionId", "ghost"}}, [&](Reply r) { q.set_value(r); });
  Reply closed = q.get_future().get();
  EXPECT_TRUE(closed.ok);
  EXPECT_TRUE(closed.value.is_null());

  ScrapperExecutor::emit_execution_progress(nullptr, scrapper::ExecutionProgressEvent{});
}

// --- the persistent profile's damaged files ------------------------------------------------------

// Chrome's files that the driver must read to start a session: one that is
// not a JSON object is moved aside (its bytes kept), a sound one and the rest
// of the profile stay as they are.
TEST(EngineProfile, DamagedFilesAreMovedAsideAndTheRestStays) {
  namespace fs = std::filesystem;
  struct Case {
    std::string name;
    std::string preferences;   // Default/Preferences; "-" for none
    std::string local_state;   // Local State; "-" for none
    std::vector<std::string> moved;  // the names moved aside
  } cases[] = {
      {"empty preferences", "", "{}", {"Preferences"}},
      {"cut short", R"({"profile": {"name": )", "-", {"Preferences"}},
      {"not an object", "[1, 2]", "-", {"Preferences"}},
      {"empty local state", R"({"a": 1})", "", {"Local State"}},
      {"both", "", "garbage", {"Local State", "Preferences"}},
      {"sound", R"({"a": 1})", R"({"b": 2})", {}},
      {"missing", "-", "-", {}},
  };
  for (const auto& c : cases) {
    TempHome home;
    const fs::path profile = home.root() / "profile";
    fs::create_directories(profile / "Default");
    auto put = [](const fs::path& p, const std::string& text) {
      if (text != "-") std::ofstream(p, std::ios::binary) << text;
    };
    put(profile / "Default" / "Preferences", c.preferences);
    put(profile / "Local State", c.local_state);
    put(profile / "Default" / "Bookmarks", "{not json, not ours}");
    put(profile / "Default" / "History", "");

    const auto moved = scrapper::repair_damaged_profile(profile);
    std::vector<std::string> names;
    for (const auto& m : moved) {
      const std::string file = m.filename().string();
      const std::string original = file.substr(0, file.find(".damaged-"));
      names.push_back(original);
      EXPECT_TRUE(std::regex_match(file.substr(original.size()), std::regex(R"(\.damaged-\d{8}T\d{6}Z)"))) << file;
      EXPECT_EQ(m.parent_path(), original == "Preferences" ? profile / "Default" : profile) << c.name;
      EXPECT_EQ(read_text(m), original == "Preferences" ? c.preferences : c.local_state) << c.name;
      EXPECT_FALSE(fs::exists(m.parent_path() / original)) << c.name;
    }
    EXPECT_EQ(names, c.moved) << c.name;
    if (std::find(names.begin(), names.end(), "Preferences") == names.end() && c.preferences != "-")
      EXPECT_EQ(read_text(profile / "Default" / "Preferences"), c.preferences) << c.name;
    EXPECT_EQ(read_text(profile / "Default" / "Bookmarks"), "{not json, not ours}") << c.name;
    EXPECT_TRUE(fs::exists(profile / "Default" / "History")) << c.name;
    EXPECT_TRUE(scrapper::repair_damaged_profile(profile).empty()) << c.name << ": a second look moved more";
  }
}

// A damaged file behind a symbolic link: the link is moved aside and the
// file it leads to, outside the profile, is left as it was. Links to sound
// files, to nothing or to a folder stay.
TEST(EngineProfile, LinkedFilesAreJudgedByTheirTargetAndTheLinkIsMoved) {
  namespace fs = std::filesystem;
  struct Case {
    std::string name;
    std::string target;  // what the link leads to: a file's text, "<folder>" or "<nothing>"
    bool moved;
  } cases[] = {
      {"empty file", "", true},
      {"not json", "{cut", true},
      {"sound file", R"({"a": 1})", false},
      {"nothing", "<nothing>", false},
      {"folder", "<folder>", false},
  };
  for (const auto& c : cases) {
    TempHome home;
    const fs::path profile = home.root() / "profile";
    const fs::path outside = home.root() / "elsewhere" / "Preferences";
    fs::create_directories(profile / "Default");
    fs::create_directories(outside.parent_path());
    if (c.target == "<folder>") fs::create_directory(outside);
    else if (c.target != "<nothing>") std::ofstream(outside, std::ios::binary) << c.target;
    const fs::path link = profile / "Default" / "Preferences";
    fs::create_symlink(outside, link);

    const auto moved = scrapper::repair_damaged_profile(profile);
    ASSERT_EQ(moved.size(), c.moved ? 1u : 0u) << c.name;
    if (c.moved) {
      EXPECT_EQ(moved[0].parent_path(), profile / "Default") << c.name;
      EXPECT_TRUE(fs::is_symlink(moved[0])) << c.name << ": the link itself is moved";
      EXPECT_EQ(fs::read_symlink(moved[0]), outside) << c.name;
      EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << c.name;
    } else {
      EXPECT_TRUE(fs::is_symlink(link)) << c.name;
    }
    // The file outside the profile is untouched, and nothing new is beside it.
    if (c.target != "<folder>" && c.target != "<nothing>") EXPECT_EQ(read_text(outside), c.target) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.parent_path()), fs::directory_iterator()),
              c.target == "<nothing>" ? 0 : 1)
        << c.name;
  }
}

// The time in a moved file's name is UTC whatever the machine's zone.
TEST(EngineProfile, MovedAsideNameCarriesTheUtcTimeInAnyZone) {
  namespace fs = std::filesystem;
  const char* old_zone = std::getenv("TZ");
  const std::optional<std::string> saved = old_zone ? std::optional<std::string>(old_zone) : std::nullopt;
  ::setenv("TZ", "KIT-14", 1);  // fourteen hours ahead of UTC
  ::tzset();
  TempHome home;
  const fs::path profile = home.root() / "profile";
  fs::create_directories(profile / "Default");
  std::ofstream(profile / "Default" / "Preferences", std::ios::binary) << "";
  // Read by the clock the product stamps with: std::time may answer from a coarser clock that lags
  // behind it near a second's edge.
  auto utc_stamp = [] {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return std::string(text);
  };
  const std::string before = utc_stamp();
  const auto moved = scrapper::repair_damaged_profile(profile);
  const std::string after = utc_stamp();
  if (saved) ::setenv("TZ", saved->c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
  ASSERT_EQ(moved.size(), 1u);
  const std::string name = moved[0].filename().string();
  ASSERT_TRUE(name.starts_with("Preferences.damaged-")) << name;
  const std::string stamp = name.substr(std::string("Preferences.damaged-").size());
  EXPECT_GE(stamp, before) << name;
  EXPECT_LE(stamp, after) << name;
}

// --- the walk ---------------------------------------------------------------------------------------------

TEST_F(EngineFake, LinearFlowEventsAndResults) {
  fake_.set_present({"#a", "#b", "body"});
  Flow f;
  f.chain("element-exists-1", "element_exists", {{"selector", "#a"}});
  f.chain("element-visible-2", "element_visible", {{"selector", "#b"}});
  f.chain("text-contains-3", "text_contains", {{"text", "world"}});
  auto response = run(f);
  ASSERT_TRUE(response.success) << response.message;
  EXPECT_EQ(response.data["extracted_data"], json::parse("[true,true,true]"));
  EXPECT_EQ(keys_of(response.data),
            (std::vector<std::string>{"extracted_data", "execution_logs", "total_duration", "commands_executed"}));
  auto events = progress_events(app_);
  ASSERT_EQ(events.size(), 6u);
  const int executed[] = {0, 1, 1, 2, 2, 3};
  const int progress[] = {0, 33, 33, 67, 67, 100};
  const char* status[] = {"running", "completed", "running", "completed", "running", "completed"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(events[i]["executed_commands"], executed[i]);
    EXPECT_EQ(events[i]["progress"], progress[i]);
    EXPECT_EQ(events[i]["status"], status[i]);
    EXPECT_EQ(events[i]["total_commands"], 3);
    EXPECT_EQ(events[i]["session_id"], "fake-run");
    EXPECT_TRUE(events[i]["loop_index"].is_null());
  }
  EXPECT_EQ(events[0]["message"], "Running element_exists");
  EXPECT_EQ(events[1]["message"], "Completed element_exists");
  EXPECT_EQ(events[2]["block_id"], "element-visible-2");
  EXPECT_TRUE(fake_.wait_for("DELETE"));  // quit in the background
}

// Immediate lookups switch the implicit wait only when needed and untimed
// The error-page check after a navigation: a prompt the page has open is
// left alone (no script, which would have the driver dismiss it); otherwise
// the probe runs under a short script limit of its own and the session's
// limit is put back, also when the probe times out on a busy page. A limit
// that cannot be put back fails the step with the driver's text, so nothing
// later runs under the probe's limit.
TEST_F(EngineFake, ErrorPageCheckLeavesAPromptAndHasItsOwnScriptLimit) {
  const std::vector<std::string> probe = {"GET /alert/text", R"(POST /timeouts {"script":3000})",
                                          "POST /execute/sync", R"(POST /timeouts {"script":30000})"};
  struct Case {
    std::string name;
    std::optional<std::string> alert;
    std::string failing;  // the request that fails, "never" for none
    std::string error;    // the run's message; empty when it succeeds
    std::vector<std::string> expected;  // the requests after the navigation
  } cases[] = {
      {"plain page", std::nullopt, "never", "", probe},
      {"busy page", std::nullopt, "POST /execute/sync", "", probe},
      {"open alert", "hello", "never", "", {"GET /alert/text"}},
      {"limit not put back", std::nullopt, R"(POST /timeouts {"script":30000})",
       "unknown error: cannot set timeouts", probe},
  };
  for (const auto& c : cases) {
    fake_.clear();
    fake_.set_alert(c.alert);
    fake_.fail_on(c.failing, 500, c.failing == "POST /execute/sync" ? "script timeout" : "unknown error",
                  c.failing == "POST /execute/sync" ? "script timeout\n  (Session info: chrome=1.0)"
                                                    : "cannot set timeouts");
    Flow f;
    f.chain("navigate-1", "navigate", {{"url", "http://127.0.0.1/page"}});
    f.chain("inject-javascript-2", "inject_javascript", {{"js_code", "return 1;"}});
    auto r = run(f, "probe");
    EXPECT_EQ(r.success, c.error.empty()) << c.name << ": " << r.message;
    if (!c.error.empty()) {
      EXPECT_EQ(r.message, c.error) << c.name;
    }
    std::vector<std::string> seen;
    bool after = false;
    for (const auto& q : fake_.requests()) {
      if (q.method == "POST" && q.path == "/url") {
        after = true;
        continue;
      }
      if (!after || q.method == "DELETE") continue;
      seen.push_back(q.method + " " + q.path + (q.path == "/timeouts" ? " " + q.body.dump() : ""));
    }
    // The user's script comes after the check, under the session's limit.
    std::vector<std::string> expected = c.expected;
    if (c.error.empty()) expected.push_back("POST /execute/sync");
    EXPECT_EQ(seen, expected) << c.name;
  }
}

// lookups get the session's own wait back (not a fixed 30 s).
TEST_F(EngineFake, ImplicitWaitRequestSequence) {
  fake_.set_present({"#a", "#in"});
  Flow f;
  f.chain("element-exists-1", "element_exists", {{"selector", "#a"}});
  f.chain("element-exists-2", "element_exists", {{"selector", "#nope"}});
  f.chain("type-text-3", "type_text", {{"selector", "#in"}, {"text", "x"}});
  f.chain("click-4", "click", {{"selector", "#in"}, {"timeout", 3}});
  f.chain("type-text-5", "type_text", {{"selector", "#gone"}, {"text", "x"}});
  auto r = run(f, "waits", Flow::headless(7));
  EXPECT_TRUE(r.message.starts_with("Element not found: #gone - no such element")) << r.message;
  std::vector<std::string> seen;
  for (const auto& r : fake_.requests()) {
    if (r.path == "/timeouts") seen.push_back("timeouts " + r.body.dump());
    else if (r.method == "POST" && r.path == "/element") seen.push_back("find " + r.body["value"].get<std::string>());
    else if (r.path.find("/value") != std::string::npos) seen.push_back("keys");
    else if (r.path.find("/clear") != std::string::npos) seen.push_back("clear");
    else if (r.path.find("/click") != std::string::npos) seen.push_back("click");
  }
  // The element of type_text is there: no switch. The missing one is looked
  // for once more under the session's own wait.
  EXPECT_EQ(seen, (std::vector<std::string>{R"(timeouts {"implicit":7000})", R"(timeouts {"implicit":0})", "find #a",
                                            "find #nope", "find #in", "clear", "keys", "find #in", "click",
                                            "find #gone", R"(timeouts {"implicit":7000})", "find #gone"}));
}

// Lookups that must not wait: the options of a select and the scope element
// of wait_for_text are searched for once with the implicit wait switched
// off, even in a session whose own wait is 1800 s.
TEST_F(EngineFake, OptionAndScopeSearchesDoNotWait) {
  fake_.set_present({"#color"});
  struct Case {
    const char* command;
    json params;
    std::string searched;  // the one search that finds nothing
    std::string message_prefix;
  };
  const Case cases[] = {
      {"select_option", {{"selector", "#color"}, {"value", "purple"}}, "//option[@value='purple']", "no such element"},
      {"select_option", {{"selector", "#color"}, {"text", "Purple"}}, "//option[text()='Purple']", "no such element"},
      {"wait_for_text", {{"selector", "#nope"}, {"text", "x"}, {"timeout", 5}}, "#nope",
       "Element not found: #nope - no such element"},
  };
  for (const auto& c : cases) {
    fake_.clear();
    Flow f;
    f.chain("step-1", c.command, c.params);
    auto r = run(f, "no-wait", Flow::headless(1800));
    EXPECT_TRUE(r.message.starts_with(c.message_prefix)) << c.command << ": " << r.message;
    std::vector<std::string> seen;
    for (const auto& q : fake_.requests()) {
      if (q.path == "/timeouts") seen.push_back("timeouts " + q.body.dump());
      else if (q.method == "POST" && q.path.ends_with("/element")) seen.push_back("find " + q.body["value"].get<std::string>());
    }
    ASSERT_GE(seen.size(), 2u) << c.command;
    EXPECT_EQ(seen.back(), "find " + c.searched) << c.command;
    EXPECT_EQ(seen[seen.size() - 2], R"(timeouts {"implicit":0})") << c.command;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "find " + c.searched), 1) << c.command;
  }
}

TEST_F(EngineFake, TimedLookupRetriesOnSchedule) {
  Flow f;
  f.chain("click-1", "click", {{"selector", "#nope"}, {"timeout", 2}});
  auto response = run(f);
  EXPECT_EQ(response.message,
            "Element not found: #nope - no such element: Unable to locate element: "
            "{\"method\":\"css selector\",\"selector\":\"#nope\"}");
  int searches = 0;
  for (const auto& r : fake_.requests())
    if (r.path == "/element") ++searches;
  EXPECT_EQ(searches, 5);
  // Four pauses of 500 ms; the bound only catches a wait for the implicit
  // wait instead of the schedule.
  const double elapsed = step_seconds(response, 1);
  EXPECT_GE(elapsed, 2.0) << response.data.dump(2);
  EXPECT_LT(elapsed, 60.0);
}

TEST_F(EngineFake, WalkerEdgeCases) {
  fake_.set_present({"#a"});
  {  // A start command without __block_id: nothing runs.
    Flow f;
    f.add("navigate-1", "navigate", {{"url", "http://x"}});
    f.commands()[0].parameters.erase("__block_id");
    auto r = run(f);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.data["message"], "No data extracted");
    EXPECT_EQ(r.data["commands_executed"], 0);
  }
  {  // No start command: the session and the flag stay until closed.
    Flow f;
    f.add("navigate-1", "navigate", {{"url", "http://x"}});
    f.commands()[0].parameters["__execution_path"] = "a -> navigate-1";
    auto r = run(f, "no-start");
    EXPECT_EQ(r.message, "No starting node found in execution graph");
    EXPECT_TRUE(r.data.is_null());
    EXPECT_TRUE(executor_->has_session("no-start"));
    EXPECT_TRUE(executor_->has_cancel_flag("no-start"));
    EXPECT_NO_THROW(executor_->cancel_execution("no-start"));
    executor_->close_session("no-start");
    EXPECT_FALSE(executor_->has_session("no-start"));
  }
  {  // A cycle without end blocks stops at the step limit.
    Flow f;
    f.add("loop-continue-1", "loop_continue", {}, {next_node("loop-continue-2")});
    f.add("loop-continue-2", "loop_continue", {}, {next_node("loop-continue-1")});
    auto r = run(f);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "Execution stopped: Maximum iteration limit reached (possible infinite loop)");
    EXPECT_EQ(r.data["total_commands"], 2);
    EXPECT_TRUE(r.data["execution_logs"][1].get<std::string>().starts_with("✅ [1] Completed in "));
    EXPECT_EQ(r.data["execution_logs"][2], "🔁 [1] Loop Continue had no active multi-input loop");
  }
  {  // One result is returned as itself; "always" nodes are followed; of
     // several next nodes of an ordinary block only the first counts; hasNext
     // false ends the branch.
    Flow f;
    f.add("element-exists-1", "element_exists", {{"selector", "#nope"}},
          {next_node("go-back-9", "true"), next_node("go-back-2", "always")});
    f.add("go-back-2", "go_back", {}, {next_node("end-execution-3"), next_node("go-back-9")});
    f.add("end-execution-3", "go_forward");
    f.commands()[2].parameters["__flow_control"] = json{{"hasNext", false}, {"nextNodes", {next_node("go-back-9")}}};
    f.add("go-back-9", "refresh");
    auto r = run(f);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.data["extracted_data"], false);
    std::string all = r.data["execution_logs"].dump();
    EXPECT_EQ(all.find("go-back-9"), std::string::npos) << all;
    EXPECT_NE(all.find("Condition: false -> Following always path"), std::string::npos) << all;
  }
  {  // A target that no command carries ends the walk successfully; the later
     // of two commands with one id is the one that runs.
    Flow f;
    f.add("go-back-1", "go_back", {}, {next_node("x-2")});
    f.add("x-2", "element_exists", {{"selector", "#nope"}}, {next_node("nowhere")});
    f.add("x-2", "element_exists", {{"selector", "#a"}}, {next_node("nowhere")});
    auto r = run(f);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.data["extracted_data"], true);
  }
  {  // An end block stops the walk with success; what follows does not run.
    Flow f;
    f.chain("end-execution-1", "end_execution");
    f.chain("element-exists-2", "element_exists", {{"selector", "#a"}});
    auto r = run(f);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.data["commands_executed"], 0);
    EXPECT_EQ(last_of(r.data["execution_logs"]), "🔚 [1] Execution terminated by end block");
  }
}

TEST_F(EngineFake, MultiInputLoops) {
  fake_.set_present({"#a"});
  {  // Three urls and no next block: three runs at step 0.
    Flow f;
    f.add("navigate-1", "navigate", {{"url", "http://own"}, {"urls", {"http://u1", "http://u2", "http://u3"}}});
    auto r = run(f);
    ASSERT_TRUE(r.success);
    std::vector<std::string> urls;
    for (const auto& q : fake_.requests())
      if (q.method == "POST" && q.path == "/url") urls.push_back(q.body["url"]);
    EXPECT_EQ(urls, (std::vector<std::string>{"http://u1", "http://u2", "http://u3"}));
    int i = 0;
    for (const auto& e : progress_events(app_)) {
      if (e["status"] != "running") continue;
      EXPECT_EQ(e["executed_commands"], 0);
      EXPECT_EQ(e["loop_index"], ++i);
      EXPECT_EQ(e["loop_total"], 3);
      EXPECT_EQ(e["loop_start_block_id"], "navigate-1");
    }
    EXPECT_EQ(i, 3);
  }
  fake_.clear();
  {  // Numbers only: no inputs, the block runs once with its own url.
    Flow f;
    f.add("navigate-1", "navigate", {{"url", "http://own"}, {"urls", {1, 2}}});
    auto r = run(f);
    ASSERT_TRUE(r.success);
    int navigations = 0;
    for (const auto& q : fake_.requests())
      if (q.method == "POST" && q.path == "/url") {
        ++navigations;
        EXPECT_EQ(q.body["url"], "http://own");
      }
    EXPECT_EQ(navigations, 1);
    EXPECT_NE(r.data["execution_logs"][0].get<std::string>().find(", loop: 1/0)"), std::string::npos);
  }
  {  // texts with loop_continue, then the loop-continue block's own next.
    Flow f;
    f.add("type-text-1", "type_text", {{"selector", "#a"}, {"text", "t"}, {"texts", {"one", "two"}}},
          {next_node("loop-continue-2")});
    f.add("loop-continue-2", "loop_continue", {}, {next_node("element-exists-3")});
    f.add("element-exists-3", "element_exists", {{"selector", "#a"}});
    auto r = run(f);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.data["extracted_data"], true);
    std::string all = r.data["execution_logs"].dump();
    EXPECT_NE(all.find("🔁 [2] Continuing type_text loop with input 2/2"), std::string::npos) << all;
    EXPECT_NE(all.find("🔁 [4] Completed type_text loop after 2 inputs"), std::string::npos) << all;
    const json last = last_of(progress_events(app_));
    EXPECT_EQ(last["command_name"], "element_exists");
    EXPECT_TRUE(last["loop_index"].is_null());
  }
}

// Nested multi-input loops: a type_text with texts inside a navigate with
// urls. Each case gives the inputs the browser saw, in order.
TEST_F(EngineFake, NestedMultiInputLoops) {
  fake_.set_present({"#in"});
  const json urls = {"http://u1", "http://u2"};
  const json nav = {{"url", "http://own"}, {"urls", urls}};
  auto type = [](json texts) { return json{{"selector", "#in"}, {"text", "own"}, {"texts", std::move(texts)}}; };
  struct Case {
    const char* what;
    std::function<Flow()> flow;
    std::size_t step_limit;
    std::vector<std::string> inputs;
    std::string message_prefix;
    std::string log_fragment;
  };
  const std::vector<Case> cases = {
      {"loop-continue repeats the inner loop; the outer one resumes when the branch ends",
       [&] {
         Flow f;
         f.add("navigate-1", "navigate", nav, {next_node("type-text-2")});
         f.add("type-text-2", "type_text", type({"a", "b"}), {next_node("loop-continue-3")});
         f.add("loop-continue-3", "loop_continue");
         return f;
       },
       1000, {"http://u1", "a", "b", "http://u2", "a", "b"}, "Successfully executed",
       "🔁 [3] Continuing type_text loop with input 2/2"},
      {"a branch that ends with the inner loop used up ends the walk, outer inputs left or not",
       [&] {
         Flow f;
         f.add("navigate-1", "navigate", nav, {next_node("type-text-2")});
         f.add("type-text-2", "type_text", type({"a", "b"}));
         return f;
       },
       1000, {"http://u1", "a", "b"}, "Successfully executed", "🔗 [2] type_text (block: type-text-2, execution: 1, loop: 2/2 (b))"},
      {"loop-continue acts on the innermost loop only",
       [&] {
         Flow f;
         f.add("navigate-1", "navigate", nav, {next_node("type-text-2")});
         f.add("type-text-2", "type_text", type({"a"}), {next_node("loop-continue-3")});
         f.add("loop-continue-3", "loop_continue", {}, {next_node("end-execution-4")});
         f.add("end-execution-4", "end_execution");
         return f;
       },
       1000, {"http://u1", "a"}, "Successfully executed", "🔁 [3] Completed type_text loop after 1 inputs"},
      {"a block whose loop is open anywhere on the stack reuses it at its current input",
       [&] {
         Flow f;
         f.add("navigate-1", "navigate", nav, {next_node("type-text-2")});
         f.add("type-text-2", "type_text", type({"a", "b"}), {next_node("navigate-1")});
         return f;
       },
       4, {"http://u1", "a", "http://u1", "a"}, "Execution stopped: Maximum iteration limit reached",
       "🔗 [3] navigate (block: navigate-1, execution: 1, loop: 1/2 (a))"},
  };
  for (const auto& c : cases) {
    fake_.clear();
    executor_->options().step_limit = c.step_limit;
    auto r = run(c.flow(), "nested");
    EXPECT_TRUE(r.message.starts_with(c.message_prefix)) << c.what << ": " << r.message;
    std::vector<std::string> inputs;
    for (const auto& q : fake_.requests()) {
      if (q.method != "POST") continue;
      if (q.path == "/url") inputs.push_back(q.body["url"]);
      else if (q.path.ends_with("/value")) inputs.push_back(q.body["text"]);
    }
    EXPECT_EQ(inputs, c.inputs) << c.what;
    std::string logs;
    if (r.data.is_object())
      for (const auto& l : r.data["execution_logs"]) logs += l.get<std::string>() + "\n";
    EXPECT_NE(logs.find(c.log_fragment), std::string::npos) << c.what << "\n" << logs;
  }
}

TEST_F(EngineFake, CancellationAbortsAHangingRequest) {
  fake_.hang_on("POST /element");
  Flow f;
  f.chain("type-text-1", "type_text", {{"selector", "#a"}, {"text", "x"}});
  f.chain("go-back-2", "go_back");
  BackgroundRun background([&] { return run(f, "hang"); }, [&] { fake_.release(); });
  ASSERT_TRUE(fake_.wait_for("POST /element"));
  executor_->cancel_execution("hang");
  // The held request is aborted: the run ends while the fake still holds it.
  auto r = background.get();
  fake_.release();
  EXPECT_EQ(r.message, "Execution cancelled by user");
  const json last = last_of(progress_events(app_));
  EXPECT_EQ(last["status"], "cancelled");
  EXPECT_EQ(last["message"], "Cancelled at type_text");
}

// A cancel while the session is being created lets the creation finish and
// stops before the first step, so the new browser is quit, not left open.
TEST_F(EngineFake, CancellationDuringSetUpStopsBeforeTheFirstStep) {
  fake_.hang_on("POST /session");
  Flow f;
  f.chain("go-back-1", "go_back");
  BackgroundRun background([&] { return run(f, "early"); }, [&] { fake_.release(); });
  ASSERT_TRUE(fake_.wait_for("POST /session"));
  executor_->cancel_execution("early");
  fake_.release();
  auto r = background.get();
  EXPECT_EQ(r.message, "Execution cancelled by user");
  auto events = progress_events(app_);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["status"], "cancelled");
  EXPECT_EQ(events[0]["block_id"], "go-back-1");
  EXPECT_TRUE(fake_.wait_for("DELETE"));
  for (const auto& l : fake_.lines()) EXPECT_EQ(l.find("/back"), std::string::npos);
}

TEST_F(EngineFake, PerCommandLimitAbortsAHangingRequest) {
  executor_->options().command_time_limit = std::chrono::seconds(1);
  fake_.hang_on("POST /element");
  Flow f;
  f.chain("click-1", "click", {{"selector", "#a"}});
  auto r = run(f);
  fake_.release();
  EXPECT_EQ(r.message, "Command 'click' timed out after 1 second");
  // The held request is aborted at the limit; the upper bound only catches a
  // step that waited for the request to be let go.
  const double elapsed = step_seconds(r, 1);
  EXPECT_GE(elapsed, 1.0) << r.data.dump(2);
  EXPECT_LT(elapsed, 60.0);
  EXPECT_NE(last_of(r.data["execution_logs"]).dump().find(": Command 'click' timed out after 1 second"),
            std::string::npos);
}

// Opening the session has a limit of its own, apart from the steps' limit.
TEST_F(EngineFake, SessionLimitEndsAHangingSetUp) {
  executor_->options().session_time_limit = std::chrono::seconds(1);
  fake_.hang_on("POST /session");
  Flow f;
  f.chain("go-back-1", "go_back");
  auto r = run(f);
  fake_.release();
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "Failed to initialize browser: the browser session did not open within 1 second");
  EXPECT_TRUE(progress_events(app_).empty());
}

// A browser that was closed or crashed: the driver answers every request of
// the session with "invalid session id". No lookup reads that as "not found"
// or searches again: the command fails at once with the lost-browser text.
TEST_F(EngineFake, LookupsFailAtOnceWhenTheBrowserIsGone) {
  fake_.fail_on("/element", 404, "invalid session id",
                "invalid session id: session deleted as the browser has closed the connection\nfrom disconnected: "
                "not connected to DevTools\n  (Session info: chrome=156.0)");
  const std::string lost =
      "Lost connection to the browser: invalid session id: session deleted as the browser has closed the connection";
  const std::vector<std::pair<std::string, json>> commands = {
      {"wait_for_element", {{"selector", "#never"}, {"timeout", 25}}},
      {"click", {{"selector", "#never"}, {"timeout", 10}}},
      {"element_exists", {{"selector", "#never"}}},
      {"element_visible", {{"selector", "#never"}}},
      {"extract_text", {{"selector", "#never"}}},
      {"wait_for_text", {{"text", "x"}, {"timeout", 25}}},
      {"text_contains", {{"text", "x"}, {"selector", "#never"}}},
      {"wait_for_page_load", {{"timeout", 25}}},
      {"structured_extract", {{"row_selector", "li"}, {"columns", R"([{"name":"a","selector":"b"}])"}}},
  };
  for (const auto& [name, params] : commands) {
    SCOPED_TRACE(name);
    fake_.clear();
    Flow f;
    f.chain(name + "-1", name, params);
    auto r = run(f, "lost-" + name);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, lost);
    int searches = 0;
    for (const auto& req : fake_.requests())
      if (req.path.ends_with("/element") || req.path.ends_with("/elements")) ++searches;
    EXPECT_EQ(searches, 1);
  }
}

// A request that the driver never answers, in the middle of a wait: the wait
// ends at its own limit with its own text, and a driver that still answers
// its status is kept.
TEST_F(EngineFake, WaitsEndAtTheirOwnLimitWhenARequestHangs) {
  executor_->options().command_time_limit = std::chrono::seconds(90);
  fake_.set_present({"body"});
  struct Case {
    std::string command;
    json params;
    std::string hang;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"wait_for_element", {{"selector", "#a"}, {"timeout", 1}}, "POST /element", "Element '#a' not found within 1 seconds"},
      {"wait_for_text", {{"text", "never"}, {"timeout", 1}}, "/text", "Text 'never' not found within 1 seconds"},
      {"wait_for_page_load", {{"timeout", 1}}, "POST /element", "Page did not load within 1 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    fake_.hang_on(c.hang);
    Flow f;
    f.chain(c.command + "-1", c.command, c.params);
    auto r = run(f, "hung-" + c.command);
    fake_.release();
    EXPECT_EQ(r.message, c.text);
    const double elapsed = step_seconds(r, 1);
    EXPECT_GE(elapsed, 1.0) << r.data.dump(2);
    EXPECT_LT(elapsed, 60.0) << "the wait outlived its own limit";
    EXPECT_TRUE(fake_.wait_for("GET /status")) << "the driver was not asked how it is";
    fake_.clear();
  }
}

// A driver that answers neither a request nor then its status is taken for
// lost, and the run says so.
TEST_F(EngineFake, ADriverThatStopsAnsweringFailsTheRunWithALostDriver) {
  executor_->options().command_time_limit = std::chrono::seconds(90);
  executor_->options().driver_status_bound = std::chrono::seconds(1);
  Flow f;
  f.chain("go-back-1", "go_back");
  f.chain("wait-for-element-2", "wait_for_element", {{"selector", "#never"}, {"timeout", 2}});
  BackgroundRun background([&] { return run(f, "stopped"); }, [&] { fake_.release(); });
  // Once the wait searches (the step before it has ended: its own requests
  // are not bounded by a wait).
  ASSERT_TRUE(fake_.wait_for("POST /element"));
  fake_.hang_on(" /");  // every request from now on, the status included
  auto r = background.get();
  fake_.release();
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(r.message.starts_with("Lost connection to the browser driver (" + fake_.url() + "): it stopped answering"))
      << r.message;
  const double elapsed = step_seconds(r, 2);
  EXPECT_GE(elapsed, 2.0) << r.data.dump(2);
  EXPECT_LT(elapsed, 60.0);
}

// End while the driver has not answered New Session: the run answers at once;
// the session that opens afterwards is quit, not left open.
TEST_F(EngineFake, EndDuringAHungSetUpIsAnsweredAtOnceAndTheLateSessionQuits) {
  executor_->options().session_time_limit = std::chrono::seconds(90);
  fake_.hang_on("POST /session");
  Flow f;
  f.chain("go-back-1", "go_back");
  BackgroundRun background([&] { return run(f, "hung-setup"); }, [&] { fake_.release(); });
  ASSERT_TRUE(fake_.wait_for("POST /session"));
  const auto cancelled = std::chrono::steady_clock::now();
  executor_->cancel_execution("hung-setup");
  auto r = background.get();
  const double answered = std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelled).count();
  EXPECT_LT(answered, 30.0) << "End waited for the set-up";
  EXPECT_EQ(r.message, "Failed to initialize browser: Execution cancelled by user");
  EXPECT_TRUE(progress_events(app_).empty());
  fake_.release();
  EXPECT_TRUE(fake_.wait_for("DELETE ")) << "the late session was left open";
  EXPECT_FALSE(executor_->has_session("hung-setup"));
}

TEST_F(EngineFake, DriverGoneMidRun) {
  Flow f;
  f.chain("go-back-1", "go_back");
  f.chain("wait-for-element-2", "wait_for_element", {{"selector", "#never"}, {"timeout", 600}});
  BackgroundRun background([&] { return run(f, "gone"); }, [&] { executor_->cancel_execution("gone"); });
  // The driver goes while the wait polls.
  ASSERT_TRUE(fake_.wait_for("POST /element"));
  fake_.stop();
  auto r = background.get();
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(r.message.starts_with("Lost connection to the browser driver (POST ")) << r.message;
  const json last = last_of(progress_events(app_));
  EXPECT_EQ(last["status"], "failed");
  EXPECT_EQ(last["command_name"], "wait_for_element");
}

// The program ends while a run's worker is blocked in a WebDriver call: the
// run ends as cancelled, its worker has ended and let go of what it held (and
// the session quit that its clean-up queued has run) when the end returns, and
// a run that starts after the end began opens no browser.
TEST_F(EngineFake, ProgramEndCancelsTheRunsAndJoinsTheirWorkers) {
  fake_.hang_on("POST /element");
  Flow f;
  f.chain("go-back-1", "go_back");
  f.chain("click-2", "click", {{"selector", "#a"}});
  auto outcome = std::make_shared<std::optional<scrapper::ScrapperResponse>>();
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> captured = held;
  // Should the test leave early, the run still ends before the fixture goes.
  struct AtExit {
    std::function<void()> body;
    ~AtExit() { body(); }
  } end_the_run{[this] {
    executor_->cancel_all();
    fake_.release();
    platform::TaskRuntime::get().shutdown(std::chrono::milliseconds::max());
  }};
  platform::TaskRuntime::get().spawn([this, f, outcome, held] { *outcome = run(f, "ending"); });
  held.reset();
  ASSERT_TRUE(fake_.wait_for("POST /element"));

  // The limit only stops a test whose worker would never end.
  const bool joined = scrapper::finish_program_end(*executor_, std::chrono::minutes(2));
  fake_.release();
  ASSERT_TRUE(joined);
  EXPECT_TRUE(captured.expired()) << "the run's task outlived the program's end";
  ASSERT_TRUE(outcome->has_value());
  const auto& r = **outcome;
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "Execution cancelled by user");
  EXPECT_EQ(last_of(r.data["execution_logs"]), "🛑 Execution cancelled at block: click-2");
  const json last = last_of(progress_events(app_));
  EXPECT_EQ(last["status"], "cancelled");
  EXPECT_EQ(last["block_id"], "click-2");
  const auto lines = fake_.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DELETE "), lines.end()) << "the session was not quit";
  EXPECT_FALSE(executor_->has_session("ending"));

  const int sessions = fake_.sessions_created();
  auto late = run(f, "late");
  EXPECT_EQ(late.message, "Failed to initialize browser: Execution cancelled by user");
  EXPECT_EQ(fake_.sessions_created(), sessions);
}

// A handle whose emit fails does not stop the run.
TEST_F(EngineFake, EmitFailuresAreIgnored) {
  struct Broken : AppHandle {
    void emit(const std::string&, const json&) override { throw std::runtime_error("window gone"); }
  } broken;
  Flow f;
  f.chain("go-back-1", "go_back");
  auto r = executor_->execute_commands(f.request("broken"), &broken);
  EXPECT_TRUE(r.success) << r.message;
}

}  // namespace
}  // namespace quenvart::testing
