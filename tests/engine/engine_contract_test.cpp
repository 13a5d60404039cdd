// The contract with the front end: every command list that the front end's
// compiler produced from a committed canvas runs in headless Chromium on the
// contract's fixture pages and gives the committed outcome.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine_support.hpp"
#include "support/fixture_server.hpp"

namespace quenvart::testing {
namespace {

const std::filesystem::path kContract = CONTRACT_DIR;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The keys of expected.json decide which tests exist: a command list without an entry there is not
// run. An unreadable file gives empty text, and parsing that throws before any test starts.
std::vector<std::string> contract_names() {
  std::vector<std::string> names;
  const json expected = json::parse(read_file(kContract / "expected.json"));
  for (auto it = expected.begin(); it != expected.end(); ++it) names.push_back(it.key());
  return names;
}

// Each canvas gets its own home folder, driver and application handle, so the events checked at
// the end come from its run alone. The page server is shared by all canvases.
class EngineContract : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    pages_ = new FixtureServer();
    pages_->mount("/contract", (kContract / "pages").string());
    pages_->start();
  }
  static void TearDownTestSuite() {
    delete pages_;
    pages_ = nullptr;
  }
  static FixtureServer* pages_;
  TempHome home_;
  ChromeDriver driver_;
  HeadlessAppHandle app_;
};

FixtureServer* EngineContract::pages_ = nullptr;

TEST_P(EngineContract, CompiledCanvasRunsToItsExpectedOutcome) {
  const std::string name = GetParam();
  std::string text = read_file(kContract / "commands" / (name + ".json"));
  const std::string port = std::to_string(pages_->port());
  // The eight characters of the placeholder are replaced before the text is parsed. The search
  // goes on behind the inserted port: with 40123 put in at position 20, it continues at 25.
  for (auto at = text.find("{{PORT}}"); at != std::string::npos; at = text.find("{{PORT}}", at + port.size()))
    text.replace(at, 8, port);
  const json expected = json::parse(read_file(kContract / "expected.json"))[name];

  scrapper::ScrapperRequest request;
  request.commands = record::read<std::vector<scrapper::CommandExecution>>(json::parse(text));
  request.session_id = "contract-" + name;
  // The front end's own settings for a headless run.
  scrapper::BrowserConfig config;
  config.headless = true;
  config.window_size = std::array<std::uint32_t, 2>{1280, 800};
  config.timeout = 10;
  request.browser_config = config;

  // Declared after the fixture's members exist and destroyed before them, so the driver outlives
  // the executor that uses it.
  scrapper::ScrapperExecutor executor(browser_options(driver_.url(), home_.root()));
  auto response = executor.execute_commands(request, &app_);
  EXPECT_EQ(response.success, expected["success"].get<bool>()) << response.message << "\n" << response.data.dump(2);
  EXPECT_EQ(response.data["extracted_data"], expected["extracted_data"]) << response.data.dump(2);
  EXPECT_EQ(response.session_id, "contract-" + name);
  auto events = progress_events(app_);
  ASSERT_FALSE(events.empty());
  // This holds for a canvas whose expected success is false as well: no step may report a failure.
  for (const auto& e : events) EXPECT_NE(e["status"], "failed") << e.dump();
}

INSTANTIATE_TEST_SUITE_P(Canvases, EngineContract, ::testing::ValuesIn(contract_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string n = info.param;
                           // Test names may hold only letters, digits and underscores, so "a-b.c"
                           // becomes "a_b_c". Two canvases that differ only in such characters
                           // would get the same name, which gtest does not accept.
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
}  // namespace quenvart::testing
