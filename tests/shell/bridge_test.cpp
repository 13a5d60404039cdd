// Reading the page's messages and writing the shell's replies.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "shell/bridge.hpp"

namespace qs = quenvart::shell;
using quenvart::json;

TEST(Bridge, MessagesAreReadStrictly) {
  struct Case {
    const char* text;
    bool ok;
    const char* cmd;
    const char* error_part;
  } cases[] = {
      {R"({"cmd":"greet","args":{"name":"x"}})", true, "greet", ""},
      {R"({"cmd":"get_all_projects"})", true, "get_all_projects", ""},
      {R"({"cmd":"get_all_projects","args":null})", true, "get_all_projects", ""},
      {R"({"args":{},"cmd":"greet","extra":1})", true, "greet", ""},
      {R"({"cmd":"greet","args":[]})", false, "", "arguments of command greet must be an object"},
      {R"({"cmd":"greet","args":"x"})", false, "", "must be an object"},
      {R"({"cmd":""})", false, "", "`cmd`"},
      {R"({"cmd":5})", false, "", "`cmd`"},
      {R"({"args":{}})", false, "", "`cmd`"},
      {R"(["greet"])", false, "", "malformed message"},
      {R"({"cmd":"greet",)", false, "", "malformed message"},
      {"", false, "", "malformed message"},
  };
  for (const auto& c : cases) {
    auto m = qs::parse_message(c.text);
    EXPECT_EQ(m.ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(m.cmd, c.cmd);
      EXPECT_TRUE(m.args.is_object());
    } else {
      EXPECT_NE(m.error.find(c.error_part), std::string::npos) << m.error;
    }
  }
}

TEST(Bridge, DeeplyNestedArgumentsAreRefusedNotCrashed) {
  const std::string deep = R"({"cmd":"store_run_scraped_data","args":{"runId":"r","data":)" +
                           std::string(200000, '[') + std::string(200000, ']') + "}}";
  auto m = qs::parse_message(deep);
  EXPECT_FALSE(m.ok);
  EXPECT_NE(m.error.find("malformed message"), std::string::npos) << m.error;
}

TEST(Bridge, NumbersBeyondADoubleAreMalformedMessages) {
  for (const char* text : {"1e309", R"({"cmd":"greet","args":{"name":1e999}})", R"({"cmd":"greet","x":-1e400})"}) {
    auto m = qs::parse_message(text);
    EXPECT_FALSE(m.ok) << text;
    EXPECT_NE(m.error.find("malformed message"), std::string::npos) << m.error;
    EXPECT_NE(m.error.find("number overflow"), std::string::npos) << m.error;
  }
}

TEST(Bridge, LargeMessagesAreReadWholeAndTooLargeOnesRefused) {
  // 200,000 keys (about 2.6 MB): read in one pass, every key kept in order.
  std::string text = R"({"cmd":"greet","args":{"name":"Ada")";
  for (int i = 0; i < 200000; ++i) text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  text += "}}";
  auto m = qs::parse_message(text);
  ASSERT_TRUE(m.ok) << m.error;
  ASSERT_EQ(m.args.size(), 200001u);
  EXPECT_EQ(m.args.begin().key(), "name");
  EXPECT_EQ(m.args.back(), 199999);

  const std::string huge(qs::kMaxMessageBytes + 1, ' ');
  auto refused = qs::parse_message(huge);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, qs::too_large_text(huge.size()));
  EXPECT_NE(refused.error.find("message too large: 67108865 bytes"), std::string::npos) << refused.error;
}

TEST(Bridge, RepliesFollowTheContract) {
  EXPECT_EQ(qs::reply_text(qs::ok("hi")), R"({"ok":true,"value":"hi"})");
  EXPECT_EQ(qs::reply_text(qs::ok(nullptr)), R"({"ok":true,"value":null})");
  EXPECT_EQ(qs::reply_text(qs::reject("Command x not found")), R"({"ok":false,"error":"Command x not found"})");
  // Text that is not UTF-8 never breaks the reply.
  auto text = qs::reply_text(qs::ok(std::string("bad \xff byte")));
  EXPECT_TRUE(json::parse(text)["ok"].get<bool>());
  // A result written as text by its handler goes out as it is, in the same
  // envelope as a value.
  quenvart::Reply written = qs::ok(nullptr);
  written.value_text = R"({"a":[1,2.5]})";
  EXPECT_EQ(qs::reply_text(written), R"({"ok":true,"value":{"a":[1,2.5]}})");
  EXPECT_EQ(qs::reply_text(qs::reject("quote \" and \x01")), R"({"ok":false,"error":"quote \" and \u0001"})");
}

TEST(Bridge, OriginsAndWebUrls) {
  EXPECT_EQ(qs::origin_of("quenvart://localhost/"), "quenvart://localhost");
  EXPECT_EQ(qs::origin_of("quenvart://localhost"), "quenvart://localhost");
  EXPECT_EQ(qs::origin_of("QUENVART://LocalHost/x?y#z"), "quenvart://localhost");
  EXPECT_EQ(qs::origin_of("quenvart://localhost.evil.example/"), "quenvart://localhost.evil.example");
  EXPECT_EQ(qs::origin_of("quenvart://user@localhost/"), "");
  EXPECT_EQ(qs::origin_of("http://localhost:1420/index.html"), "http://localhost:1420");
  EXPECT_EQ(qs::origin_of("about:blank"), "");
  EXPECT_TRUE(qs::is_web_url("https://example.org/a"));
  EXPECT_TRUE(qs::is_web_url("http://example.org"));
  EXPECT_FALSE(qs::is_web_url("file:///etc/passwd"));
  EXPECT_FALSE(qs::is_web_url("javascript:alert(1)"));
  EXPECT_FALSE(qs::is_web_url("https://"));
}

TEST(Bridge, EventNames) {
  EXPECT_TRUE(qs::valid_event_name("scrapper-progress"));
  EXPECT_TRUE(qs::valid_event_name("a/b:c_d"));
  EXPECT_FALSE(qs::valid_event_name(""));
  EXPECT_FALSE(qs::valid_event_name("bad name"));
  EXPECT_FALSE(qs::valid_event_name("x\"); alert(1); (\""));
}

TEST(Bridge, DownloadsNeverOverwriteAndStayInTheFolder) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("qv-dl-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  EXPECT_EQ(qs::unique_download_path(dir, "project.json"), dir / "project.json");
  std::ofstream(dir / "project.json") << "1";
  EXPECT_EQ(qs::unique_download_path(dir, "project.json"), dir / "project (1).json");
  EXPECT_EQ(qs::unique_download_path(dir, "../../etc/passwd"), dir / "passwd");
  EXPECT_EQ(qs::unique_download_path(dir, ""), dir / "download");
  EXPECT_EQ(qs::unique_download_path(dir, ".."), dir / "download");
  fs::remove_all(dir);
}
