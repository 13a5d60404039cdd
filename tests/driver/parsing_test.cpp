// Reading what outside programs and files say: Chrome's version line, the
// installation record, and the choice of a driver from the version list.
#include <gtest/gtest.h>

#include "chrome_manager/manager.hpp"
#include "platform/chrome_version.hpp"

namespace quenvart::chrome_manager {
namespace {

// A word counts as dotted only if every part between its dots is filled. In the last row "1..2"
// has an empty part and "3.4." ends in a dot, so neither qualifies and the fallback returns "3.4."
// as the last word, dot included.
TEST(ChromeVersion, FirstDottedWordElseLastWord) {
  struct Case {
    const char* output;
    std::optional<std::string> version;
  } cases[] = {
      {"Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)\n", "156.0.8078.149"},
      {"Google Chrome 120.0.6099.109 \n", "120.0.6099.109"},
      {"ChromeDriver 156.0.8078.149 (9f3bdf990179fe1c34dbeb23fef51d8b854c6410-refs/branch-heads/8078@{#2633})",
       "156.0.8078.149"},
      {"Chromium 120", "120"},  // no dotted word: the last word
      {"   \n\t ", std::nullopt},
      {"", std::nullopt},
      {"Chrome 1..2 3.4.", "3.4."},  // malformed numbers are no version; the last word
  };
  // The optional is compared whole, so blank output has to give nullopt; an empty string would not
  // pass.
  for (const auto& c : cases) EXPECT_EQ(platform::parse_chrome_version(c.output), c.version) << c.output;
}

// The record file is compared byte for byte: two-space indent, no newline at the end, and the
// struct's field order. Sorted keys would fail here, since "chromedriver_path" would then come
// before "chromedriver_version".
TEST(InstallationRecord, WritesPrettyJsonInFieldOrderAndReadsItBack) {
  ChromeDriverInstallation r{"156.0.8078.149", "156.0.8078.149", "/data/com.quenvart/chromedriver/chromedriver",
                             "2025-03-01T09:30:12.345678+00:00"};
  const std::string text = ChromeDriverManager::serialize_installation(r);
  EXPECT_EQ(text,
            "{\n"
            "  \"chrome_version\": \"156.0.8078.149\",\n"
            "  \"chromedriver_version\": \"156.0.8078.149\",\n"
            "  \"chromedriver_path\": \"/data/com.quenvart/chromedriver/chromedriver\",\n"
            "  \"installed_at\": \"2025-03-01T09:30:12.345678+00:00\"\n"
            "}");
  auto back = ChromeDriverManager::parse_installation(text);
  EXPECT_EQ(back.chromedriver_path, r.chromedriver_path);
  EXPECT_EQ(back.installed_at, r.installed_at);
}

TEST(InstallationRecord, ReadingRules) {
  struct Case {
    std::string text;
    std::string error;  // "" = reads
  } cases[] = {
      // any key order, extra keys skipped, surrounding white space
      {R"(  {"installed_at":"t","x":5,"chromedriver_path":"/p","chrome_version":"1","chromedriver_version":"2"}  )"
       "\n",
       ""},
      // the array form, in field order
      {R"(["1","2","/p","t"])", ""},
      {"{\n  \"chrome_version\": \"1\",\n  \"chromedriver_version\": \"2\",\n  \"chromedriver_path\": \"/p\"\n}",
       "missing field `installed_at` at line 5 column 1"},
      {R"({"chrome_version":"1","chrome_version":"2"})", "duplicate field `chrome_version` at line 1 column 38"},
      {R"({"chrome_version":5,"chromedriver_version":"2","chromedriver_path":"/p","installed_at":"t"})",
       "invalid type: integer `5`, expected a string at line 1 column 19"},
      {R"({"chrome_version":"1","chromedriver_version":"2","chromedriver_path":"/p","installed_at":"t"} x)", "*"},
      {"", "*"},
      {R"(["1","2","/p"])", "invalid length 3, expected struct ChromeDriverInstallation with 4 elements at line 1 column 14"},
      {R"("text")", "invalid type: string \"text\", expected struct ChromeDriverInstallation at line 1 column 6"},
  };
  // Rows that read must all hold chrome_version "1" and chromedriver_path "/p", because the loop
  // checks those two values for each of them.
  for (const auto& c : cases) {
    std::string got;
    try {
      auto r = ChromeDriverManager::parse_installation(c.text);
      EXPECT_EQ(r.chrome_version, "1") << c.text;
      EXPECT_EQ(r.chromedriver_path, "/p") << c.text;
    } catch (const std::exception& e) {
      // A text that parses leaves got empty, so a row that expects an error also fails when
      // nothing is thrown.
      got = e.what();
    }
    // "*" stands for some error whose wording is not fixed; the other rows need the exact text, or
    // none.
    if (c.error == "*") EXPECT_FALSE(got.empty()) << c.text;
    else EXPECT_EQ(got, c.error) << c.text;
  }
}

// Builds a version list with one download per entry. The URL ends in the version, so entries with
// different versions also differ in URL. A null platform gives an entry without "downloads".
json list_of(std::initializer_list<std::pair<const char*, const char*>> entries) {
  json versions = json::array();
  for (const auto& [version, platform] : entries) {
    json e = {{"version", version}};
    if (platform)
      e["downloads"] = {{"chromedriver", json::array({{{"platform", platform},
                                                        {"url", std::string("https://example.test/") + version}}})}};
    versions.push_back(e);
  }
  return {{"versions", versions}};
}

// The priority tells how much of the version agreed: 0 all of it, 1 major.minor.build, 2
// major.minor, 3 the major alone. A lower number wins wherever it stands in the list. Chrome
// 121.0.6167.85 against 121.0.6100.0 and 121.0.6150.2 agrees on 121.0 only, so both rank 2 and the
// first listed is taken.
TEST(DriverChoice, MatchPriorities) {
  struct Case {
    const char* chrome;
    json list;
    std::string version;
    unsigned priority;
  } cases[] = {
      // exact wins even when other entries of the major come first
      {"120.0.6099.109",
       list_of({{"120.0.6099.56", "linux64"}, {"120.1.0.0", "linux64"}, {"120.0.6099.109", "linux64"}}),
       "120.0.6099.109", 0},
      // several exact matches: the one listed last
      {"120.0.6099.109",
       json{{"versions", json::array({{{"version", "120.0.6099.109"},
                                       {"downloads", {{"chromedriver", json::array({{{"platform", "linux64"}, {"url", "a"}}})}}}},
                                      {{"version", "120.0.6099.109"},
                                       {"downloads", {{"chromedriver", json::array({{{"platform", "linux64"}, {"url", "b"}}})}}}}})}},
       "120.0.6099.109", 0},
      // same major.minor.build: the first listed
      {"120.0.6099.110", list_of({{"120.0.6099.56", "linux64"}, {"120.0.6099.109", "linux64"}}), "120.0.6099.56", 1},
      {"121.0.6167.85", list_of({{"121.0.6100.0", "linux64"}, {"121.0.6150.2", "linux64"}}), "121.0.6100.0", 2},
      {"121.0.6167.85", list_of({{"120.0.6099.109", "linux64"}, {"121.1.0.0", "linux64"}}), "121.1.0.0", 3},
      // a one-part version: minor and build count as "0"
      {"120", list_of({{"120.0.0.5", "linux64"}}), "120.0.0.5", 1},
      // text comparison, never numeric: "06099" is another build
      {"120.0.6099.1", list_of({{"120.0.06099.1", "linux64"}, {"120.0.6099.7", "linux64"}}), "120.0.6099.7", 1},
      // an entry only for another platform is passed over
      {"120.0.6099.109", list_of({{"120.0.6099.109", "mac-arm64"}, {"120.0.6000.1", "linux64"}}), "120.0.6000.1", 2},
  };
  for (const auto& c : cases) {
    auto choice = ChromeDriverManager::select_chromedriver(c.list, c.chrome, "linux64");
    EXPECT_EQ(choice.version, c.version) << c.chrome;
    EXPECT_EQ(choice.priority, c.priority) << c.chrome;
    // Holds for the row with the mac-arm64 entry too: its exact match has no linux64 download, so
    // the choice drops to priority 2 instead of returning another platform's file.
    EXPECT_EQ(choice.download.platform, "linux64");
  }
  // Both entries of this row have the same version and priority, so the loop above cannot tell
  // which was taken; only the URL can. The row is picked by index and must stay second in the
  // table.
  auto twice = ChromeDriverManager::select_chromedriver(cases[1].list, "120.0.6099.109", "linux64");
  EXPECT_EQ(twice.download.url, "b");
}

TEST(DriverChoice, BadListsFailWithTheirTexts) {
  json no_url = list_of({{"120.0.1.1", "linux64"}});
  no_url["versions"][0]["downloads"]["chromedriver"][0].erase("url");
  struct Case {
    json list;
    std::string error;
  } cases[] = {
      {json::array(), "Invalid versions format"},
      {json{{"versions", "none"}}, "Invalid versions format"},
      {json{{"other", 1}}, "Invalid versions format"},
      // a version that is no text fails, wherever it is and whatever came before
      {json{{"versions", json::array({list_of({{"120.0.1.1", "linux64"}})["versions"][0], {{"version", 120}}})}},
       "Invalid version format"},
      {json{{"versions", json::array({"120.0.1.1"})}}, "Invalid version format"},
      {list_of({{"119.0.1.1", "linux64"}, {"120.0.1.1", "mac-arm64"}}),
       "No compatible ChromeDriver version found for Chrome 120.0.6099.109 (tried multiple matching strategies)"},
      {no_url, "Invalid download URL"},
  };
  for (const auto& c : cases) {
    try {
      ChromeDriverManager::select_chromedriver(c.list, "120.0.6099.109", "linux64");
      // Reached only when a bad list is accepted. The failure is not fatal, so the remaining rows
      // still run.
      ADD_FAILURE() << "no failure for " << c.list.dump();
    } catch (const ProvisioningError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.list.dump();
    }
  }
}

TEST(DriverChoice, NoMatchListsTheLastTenVersionsLastFirst) {
  json versions = json::array();
  for (int i = 1; i <= 12; ++i) versions.push_back({{"version", "100.0.0." + std::to_string(i)}});
  ::testing::internal::CaptureStdout();
  // Major 100 never matches 120, which forces the failure. A missing throw would not end the test
  // here, so the capture started above is still collected.
  EXPECT_THROW(ChromeDriverManager::select_chromedriver({{"versions", versions}}, "120.0.1.1", "linux64"),
               ProvisioningError);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // Whatever is printed before the heading is cut off, but nothing after it is: the ten versions
  // must be the last output before the throw.
  auto listed = printed.substr(printed.find("Available ChromeDriver versions:\n"));
  EXPECT_EQ(listed,
            "Available ChromeDriver versions:\n  - 100.0.0.12\n  - 100.0.0.11\n  - 100.0.0.10\n  - 100.0.0.9\n"
            "  - 100.0.0.8\n  - 100.0.0.7\n  - 100.0.0.6\n  - 100.0.0.5\n  - 100.0.0.4\n  - 100.0.0.3\n");
}

}  // namespace
}  // namespace quenvart::chrome_manager
