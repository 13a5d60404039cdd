// Reading the page's messages and writing the shell's replies; the bridge's
// rules (origin, one reply per call, the FIFO, listeners) behind a fake host.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/bridge.hpp"
#include "shell/context.hpp"
#include "shell/shell.hpp"

namespace qs = quenvart::shell;
using quenvart::json;

// Tests how the shell talks with its page, first through free functions for parsing, reply text,
// origins, event names and download paths, then through a whole Bridge on a fake host. In the
// second half a message enters by handle_message or an event by emit, both wait in one queue, and
// drain delivers them to reply sinks and as scripts. The fake host only counts requests for a
// drain and never runs one, so each test decides when delivery happens. Fixture tests call make()
// first, since there is no bridge before it.
TEST(Bridge, MessagesAreReadStrictly) {
  // Missing or null `args` both turn into an empty object and extra keys are ignored, but `cmd`
  // has to be a non-empty string. `error_part` is searched for inside the error, so a row fixes
  // only the part that matters.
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
  // 200,000 nested arrays would exhaust the stack of a reader that recurses without a limit. The
  // brackets are balanced, so depth is the only reason to refuse the text.
  const std::string deep = R"({"cmd":"store_run_scraped_data","args":{"runId":"r","data":)" +
                           std::string(200000, '[') + std::string(200000, ']') + "}}";
  auto m = qs::parse_message(deep);
  EXPECT_FALSE(m.ok);
  EXPECT_NE(m.error.find("malformed message"), std::string::npos) << m.error;
}

TEST(Bridge, NumbersBeyondADoubleAreMalformedMessages) {
  // The largest double is about 1.8e308, so 1e309 cannot be held. In the last text the number sits
  // under an extra key that is otherwise ignored, which shows that the whole text is parsed before
  // its fields are looked at.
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
  // The name plus k0 to k199999 makes 200,001 keys. "name" being first shows that insertion order
  // is kept, as sorting would put "k0" ahead of it.
  ASSERT_EQ(m.args.size(), 200001u);
  EXPECT_EQ(m.args.begin().key(), "name");
  EXPECT_EQ(m.args.back(), 199999);

  // One byte over the limit of 67,108,864. The text is all blanks and would be malformed if
  // parsed, so the size error shows that the length is checked first.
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
  // Parsing the reply is the real check, as a raw 0xff inside it would make the parser throw. What
  // stands in its place is left open.
  EXPECT_TRUE(json::parse(text)["ok"].get<bool>());
  // A result written as text by its handler goes out as it is, in the same
  // envelope as a value.
  quenvart::Reply written = qs::ok(nullptr);
  // The reply's value is null here, yet the object is what goes out: `value_text` takes precedence
  // over the value.
  written.value_text = R"({"a":[1,2.5]})";
  EXPECT_EQ(qs::reply_text(written), R"({"ok":true,"value":{"a":[1,2.5]}})");
  EXPECT_EQ(qs::reply_text(std::move(written)), R"({"ok":true,"value":{"a":[1,2.5]}})");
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
  // Letters, dashes, slashes, colons and underscores pass; blanks, quotes and brackets do not. The
  // last name below would end a string literal and start a call if it were pasted into a script.
  EXPECT_TRUE(qs::valid_event_name("scrapper-progress"));
  EXPECT_TRUE(qs::valid_event_name("a/b:c_d"));
  EXPECT_FALSE(qs::valid_event_name(""));
  EXPECT_FALSE(qs::valid_event_name("bad name"));
  EXPECT_FALSE(qs::valid_event_name("x\"); alert(1); (\""));
}

TEST(Bridge, DownloadsNeverOverwriteAndStayInTheFolder) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("qv-dl-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  EXPECT_EQ(qs::unique_download_path(dir, "project.json"), dir / "project.json");
  // The temporary stream is closed at the end of this statement, so the file exists when the next
  // line asks for the same name and gets "project (1).json", with the counter before the
  // extension.
  std::ofstream(dir / "project.json") << "1";
  EXPECT_EQ(qs::unique_download_path(dir, "project.json"), dir / "project (1).json");
  // Only the last part of the name is used. When that leaves nothing usable, as with an empty name
  // or "..", the file is called "download".
  EXPECT_EQ(qs::unique_download_path(dir, "../../etc/passwd"), dir / "passwd");
  EXPECT_EQ(qs::unique_download_path(dir, ""), dir / "download");
  EXPECT_EQ(qs::unique_download_path(dir, ".."), dir / "download");
  fs::remove_all(dir);
}

// ---- the bridge behind a host without a window ----


namespace {

// A host that records what the bridge asks of the window.
struct FakeHost : qs::BridgeHost {
  // Stands for the address the page shows now. Tests change it between messages to post from
  // another origin.
  std::string uri = "quenvart://localhost/";
  // Scripts in the order they were run. Reply sinks read its size to tell how many events had
  // reached the page before them.
  std::vector<std::string> scripts;
  std::atomic<int> drains_asked{0};
  // The picker's answer; an empty optional means that the user cancelled.
  std::optional<std::string> folder;
  bool drop_picker = false;  // the picker goes away without answering
  std::vector<qs::DialogOptions> pickers;
  std::string current_uri() const override { return uri; }
  void evaluate_script(const std::string& script) override { scripts.push_back(script); }
  // Answers at once, inside the call. With `drop_picker` set, `done` is destroyed without having
  // been called, and that is the only sign the bridge gets.
  void pick_folder(const qs::DialogOptions& o, std::function<void(std::optional<std::string>)> done) override {
    pickers.push_back(o);
    if (!drop_picker) done(folder);
  }
  void schedule_drain() override { ++drains_asked; }  // atomic: workers ask too
  bool ready = true;  // whether replies may go to the page now
  // Counts the questions, so that a test can show one drain asks once however many replies it
  // carries.
  int ready_asked = 0;
  bool ready_to_reply() override {
    ++ready_asked;
    return ready;
  }
};

class BridgeCalls : public ::testing::Test {
 protected:
  static const qs::ApplicationContext& context() {
    // Built on first use and then shared by the tests of this process, as they need only its
    // authority.
    static auto ctx = qs::build_application_context();
    return *ctx;
  }
  // `automation` turns on the plugin:automation|emit command, through which a page message can
  // raise an event.
  void make(bool automation = false) {
    bridge = std::make_unique<qs::Bridge>(host, context().authority,
                                          std::make_unique<quenvart::Router>(quenvart::SharedState{}),
                                          quenvart::SharedState{}, qs::BridgeOptions{"quenvart://localhost", automation});
  }
  // A message as the page posts it; a text is copied out only when asked for.
  qs::PageMessage page(const std::optional<std::string>& text) {
    qs::PageMessage m;
    // No text stands for a page message that is not a string, which the bridge has to answer as
    // well.
    m.is_string = text.has_value();
    if (text) {
      // The byte count equals the UTF-16 length only for ASCII, which is what these tests send.
      m.utf16_length = static_cast<double>(text->size());
      // The closure owns its copy of the text because a worker may read it after the caller's
      // string is gone. `texts_read` shows whether it was read at all.
      m.text = [this, t = *text] {
        ++texts_read;
        return t;
      };
    }
    return m;
  }
  qs::ReplySink sink() {
    // Parses each reply, so one that is not valid JSON throws here.
    return [this](const std::string& r) { replies.push_back(json::parse(r)); };
  }
  // Posts one message and returns the replies delivered by the next drain.
  std::vector<json> call(const std::optional<std::string>& text) {
    // The list is emptied after the message is handed in and before the drain. A bridge that
    // replied straight from handle_message would lose that reply here, and the test would find
    // none.
    bridge->handle_message(page(text), sink());
    return drain();
  }
  // The optional is spelled out because a plain string converts equally well to json, and the call
  // would be ambiguous.
  std::vector<json> call(const json& message) { return call(std::optional<std::string>(message.dump())); }
  std::vector<json> drain() {
    replies.clear();
    bridge->drain();
    return replies;
  }

  // Declared before the bridge and so destroyed after it, as the bridge is built on a reference to
  // the host.
  FakeHost host;
  std::unique_ptr<qs::Bridge> bridge;
  std::vector<json> replies;
  int texts_read = 0;
};

}  // namespace

TEST_F(BridgeCalls, OnlyOurOwnPageMayCallAndEveryCallGetsOneReply) {
  make();
  // Another site, a host that only begins like ours, no address, and a user part before the right
  // host. Each is refused, but with a reply, so the page's call does not hang.
  for (const char* uri : {"https://evil.example/", "quenvart://localhost.evil/", "", "quenvart://user@localhost/"}) {
    host.uri = uri;
    auto r = call(json{{"cmd", "greet"}, {"args", {{"name", "Ada"}}}});
    ASSERT_EQ(r.size(), 1u) << uri;
    EXPECT_EQ(r[0], (json{{"ok", false}, {"error", "messages are taken only from the application's own page"}})) << uri;
  }
  // A path other than "/" is accepted, since only the origin counts.
  host.uri = "quenvart://localhost/index.html";
  auto r = call(json{{"cmd", "greet"}, {"args", {{"name", "Ada"}}}});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0]["ok"]);
  EXPECT_NE(r[0]["value"].get<std::string>().find("Ada"), std::string::npos);

  // Every outcome is one reply: not a string, malformed, unknown, refused.
  EXPECT_EQ(call(std::nullopt).at(0)["error"], qs::kMalformedMessage);
  EXPECT_EQ(call(std::optional<std::string>("{")).size(), 1u);
  EXPECT_EQ(call(json{{"cmd", "no_such_command"}}).at(0)["error"], "Command no_such_command not found");
  // Only the number of replies is checked for these two, not their text.
  EXPECT_EQ(call(json{{"cmd", "plugin:fs|read_file"}, {"args", {{"path", "/etc/passwd"}}}}).size(), 1u);
  EXPECT_EQ(call(json{{"cmd", "plugin:automation|emit"}, {"args", {{"event", "x"}, {"payload", 1}}}}).size(), 1u);
  EXPECT_TRUE(host.scripts.empty());  // the automation hook is off here
}

TEST_F(BridgeCalls, RepliesWaitForTheDrainAndKeepTheirOrderWithEvents) {
  make(/*automation=*/true);
  // 7 is the page's own callback number and comes back in the scripts; the reply's value is the
  // listener id that the bridge gave out.
  auto listened = call(json{{"cmd", "plugin:event|listen"}, {"args", {{"event", "run-progress"}, {"handler", 7}}}});
  ASSERT_TRUE(listened.at(0)["ok"]) << listened.at(0);
  const auto event_id = listened[0]["value"].get<std::uint64_t>();

  // Listening has already asked for a drain, so the count starts afresh here.
  host.drains_asked = 0;
  replies.clear();
  // The command raises its event while it is being handled, so the event is queued ahead of the
  // command's own reply. The sink checks this by finding one script already run.
  bridge->handle_message(
      page(json{{"cmd", "plugin:automation|emit"}, {"args", {{"event", "run-progress"}, {"payload", {{"n", 1}}}}}}.dump()),
      [this](const std::string& r) {
        replies.push_back(json::parse(r));
        EXPECT_EQ(host.scripts.size(), 1u) << "the event was queued first, so it reaches the page first";
      });
  bridge->emit("run-progress", json{{"n", 2}});
  // Nobody listens to this event, so it adds no script to the two expected below.
  bridge->emit("other-event", json{{"n", 3}});
  EXPECT_TRUE(replies.empty());
  EXPECT_TRUE(host.scripts.empty());
  EXPECT_EQ(host.drains_asked, 1);  // one drain for everything queued meanwhile
  bridge->drain();
  ASSERT_EQ(replies.size(), 1u);
  // The queue held event 1, the reply and event 2. The reply stands between the events, so they go
  // out as two scripts and not as one.
  ASSERT_EQ(host.scripts.size(), 2u);
  EXPECT_NE(host.scripts[0].find("window.__quenvartCallback(7, "), std::string::npos);
  EXPECT_NE(host.scripts[0].find(R"("payload":{"n":1})"), std::string::npos);
  EXPECT_NE(host.scripts[1].find(R"("payload":{"n":2})"), std::string::npos);
  EXPECT_NE(host.scripts[1].find(fmt::format(R"("id":{})", event_id)), std::string::npos);
}

TEST_F(BridgeCalls, RepliesWaitWhileTheHostCannotReplyAndNothingOvertakesThem) {
  make(/*automation=*/true);
  call(json{{"cmd", "plugin:event|listen"}, {"args", {{"event", "run-progress"}, {"handler", 7}}}});
  host.scripts.clear();
  std::vector<std::string> order;
  // The sink notes how many scripts had run when its reply arrived, which puts replies and events
  // on one timeline.
  auto greet = [&](const std::string& name) {
    bridge->handle_message(page(json{{"cmd", "greet"}, {"args", {{"name", name}}}}.dump()),
                           [this, &order, name](const std::string&) {
                             order.push_back(fmt::format("reply {} after {} scripts", name, host.scripts.size()));
                           });
  };
  // The queue becomes event 1, reply a, event 2, reply b.
  bridge->emit("run-progress", json{{"n", 1}});
  greet("a");
  bridge->emit("run-progress", json{{"n", 2}});
  greet("b");

  // Not ready: what comes before the first reply goes out, the rest waits,
  // however often the bridge drains meanwhile.
  host.ready = false;
  // The first drain sends event 1 and stops at reply a. The other two find that reply still at the
  // front and send nothing, so one script is the total.
  for (int i = 0; i < 3; ++i) bridge->drain();
  EXPECT_TRUE(order.empty());
  ASSERT_EQ(host.scripts.size(), 1u);
  EXPECT_NE(host.scripts[0].find(R"("payload":{"n":1})"), std::string::npos);

  // An event and a reply queued while waiting keep their places behind.
  bridge->emit("run-progress", json{{"n", 3}});
  greet("c");
  host.ready = true;
  host.ready_asked = 0;
  // Reply a, event 2, reply b, event 3 and reply c now leave in that order, which gives the script
  // counts 1, 2 and 3 noted by the sinks.
  bridge->drain();
  EXPECT_EQ(host.ready_asked, 1) << "asked once for all the replies of one drain";
  ASSERT_EQ(host.scripts.size(), 3u);
  EXPECT_NE(host.scripts[1].find(R"("payload":{"n":2})"), std::string::npos);
  EXPECT_NE(host.scripts[2].find(R"("payload":{"n":3})"), std::string::npos);
  EXPECT_EQ(order, (std::vector<std::string>{"reply a after 1 scripts", "reply b after 2 scripts",
                                             "reply c after 3 scripts"}));
  bridge->drain();
  EXPECT_EQ(order.size(), 3u) << "each reply once";
}

TEST_F(BridgeCalls, EventsInARowReachThePageInOneScriptInOrder) {
  make(/*automation=*/true);
  call(json{{"cmd", "plugin:event|listen"}, {"args", {{"event", "run-progress"}, {"handler", 7}}}});
  // A second listener on the same event, so each event makes two callbacks, for 7 and then 8.
  call(json{{"cmd", "plugin:event|listen"}, {"args", {{"event", "run-progress"}, {"handler", 8}}}});
  host.scripts.clear();

  // A burst of events, a reply, then more events: the burst is one script
  // with one callback per listener and event, in queue order; the reply
  // keeps its place between the two scripts.
  for (int n = 1; n <= 3; ++n) bridge->emit("run-progress", json{{"n", n}});
  bridge->handle_message(page(json{{"cmd", "plugin:event|listen"}, {"args", {{"event", "x"}, {"handler", 9}}}}.dump()),
                         [this](const std::string&) { replies.push_back(host.scripts.size()); });
  bridge->emit("run-progress", json{{"n", 4}});
  // Drops the reply of the last listen call above, so that only the script count noted by the sink
  // remains.
  replies.clear();
  bridge->drain();
  ASSERT_EQ(replies, (std::vector<json>{1}));
  ASSERT_EQ(host.scripts.size(), 2u);
  std::vector<std::string> calls;
  for (const auto& script : host.scripts) {
    std::vector<std::string> in_script;
    // Cuts the arguments out of each callback in a script, from the bracket after the name to the
    // ")}catch" that closes it. Stepping `at` by one makes the next search go past the match just
    // found.
    for (std::size_t at = 0; (at = script.find("__quenvartCallback(", at)) != std::string::npos; ++at) {
      auto open = script.find('(', at), end = script.find(")}catch", at);
      in_script.push_back(script.substr(open + 1, end - open - 1));
    }
    calls.insert(calls.end(), in_script.begin(), in_script.end());
  }
  // Three events for two listeners make 6 callbacks in the first script, and the fourth event
  // makes 2 in the second.
  ASSERT_EQ(calls.size(), 8u);
  for (int n = 1; n <= 4; ++n)
    for (int h = 0; h < 2; ++h) {
      // Both listeners of one event stand next to each other: n = 3 and h = 1 give index 5, the
      // third event for callback 8.
      const auto& c = calls[2 * (n - 1) + h];
      EXPECT_EQ(c.rfind(std::to_string(7 + h) + ", ", 0), 0u) << c;
      EXPECT_NE(c.find(fmt::format(R"("payload":{{"n":{}}})", n)), std::string::npos) << c;
    }

  // A long burst is cut into scripts of at most kEventsPerScript callbacks.
  host.scripts.clear();
  // With two listeners this makes twice kEventsPerScript callbacks, which fill exactly two
  // scripts. The limit counts callbacks, not events.
  for (std::size_t n = 0; n < qs::kEventsPerScript; ++n) bridge->emit("run-progress", json{{"n", n}});
  bridge->drain();
  EXPECT_EQ(host.scripts.size(), 2u);
}

TEST_F(BridgeCalls, ListenAndUnlistenByIdAndEventName) {
  make();
  // A refused name registers nothing, which the count of 2 below relies on.
  EXPECT_FALSE(call(json{{"cmd", "plugin:event|listen"}, {"args", {{"event", "bad name!"}, {"handler", 1}}}})
                   .at(0)["ok"]);
  const auto id = call(json{{"cmd", "plugin:event|listen"}, {"args", {{"event", "a"}, {"handler", 1}}}})
                      .at(0)["value"]
                      .get<std::uint64_t>();
  call(json{{"cmd", "plugin:event|listen"}, {"args", {{"event", "b"}, {"handler", 2}}}});
  EXPECT_EQ(bridge->listener_count(), 2u);
  // The id with another event name removes nothing; both answers are ok.
  EXPECT_TRUE(call(json{{"cmd", "plugin:event|unlisten"}, {"args", {{"event", "b"}, {"eventId", id}}}}).at(0)["ok"]);
  EXPECT_EQ(bridge->listener_count(), 2u);
  EXPECT_TRUE(call(json{{"cmd", "plugin:event|unlisten"}, {"args", {{"event", "a"}, {"eventId", id}}}}).at(0)["ok"]);
  EXPECT_EQ(bridge->listener_count(), 1u);
  // "b" still has its listener, so an empty script list shows that events are matched by name and
  // that "a" is really gone.
  bridge->emit("a", 1);
  drain();
  EXPECT_TRUE(host.scripts.empty());
  bridge->drop_listeners();  // the page reloaded
  EXPECT_EQ(bridge->listener_count(), 0u);
}

TEST_F(BridgeCalls, TheFolderPickerAnswersThePathOrNull) {
  make();
  const json open = {{"cmd", "plugin:dialog|open"},
                     {"args", {{"options", {{"directory", true}, {"multiple", false}, {"title", "Pick"}}}}}};
  host.folder = "/home/u/out";
  EXPECT_EQ(call(open).at(0), (json{{"ok", true}, {"value", "/home/u/out"}}));
  ASSERT_EQ(host.pickers.size(), 1u);
  EXPECT_EQ(host.pickers[0].title, "Pick");
  // Cancelling is a normal answer: the call succeeds with null and is not an error.
  host.folder.reset();
  EXPECT_EQ(call(open).at(0), (json{{"ok", true}, {"value", nullptr}}));
  auto files = json(open);
  // Only folders can be picked. The request for files is turned down before the host is asked, so
  // the picker count stays at the two earlier calls.
  files["args"]["options"]["directory"] = false;
  EXPECT_FALSE(call(files).at(0)["ok"]);
  EXPECT_EQ(host.pickers.size(), 2u);  // a refused call never shows the picker

  // A picker that goes away unanswered still answers the call, once.
  host.drop_picker = true;
  // Comparing the whole list also shows that there is exactly one reply.
  EXPECT_EQ(call(open), (std::vector<json>{{{"ok", false}, {"error", qs::kUnanswered}}}));
}

TEST_F(BridgeCalls, OversizedMessagesAreRefusedUnreadAndLargeOnesReadOffTheMainLoop) {
  make();
  qs::PageMessage huge;
  huge.is_string = true;
  // Only the announced length is too large; the text itself would be empty. The refusal must
  // therefore rest on the length alone. UTF-8 needs at least one byte for each UTF-16 unit, so a
  // length over the limit means too many bytes as well.
  huge.utf16_length = static_cast<double>(qs::kMaxMessageBytes) + 1;
  huge.text = [this] {
    ++texts_read;
    return std::string();
  };
  bridge->handle_message(huge, sink());
  auto r = drain();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["error"], qs::too_large_text(qs::kMaxMessageBytes + 1));
  // Zero reads shows that the big text was not copied out of the page just to be refused.
  EXPECT_EQ(texts_read, 0);

  // Beyond the main loop's share: read on a worker, routed back through the FIFO.
  const std::string name(qs::kReadOnMainLoopBytes, 'x');
  host.drains_asked = 0;
  bridge->handle_message(page(json{{"cmd", "greet"}, {"args", {{"name", name}}}}.dump()), sink());
  std::vector<json> got;
  // This loop plays the main loop: it drains when asked and otherwise sleeps. 600 rounds of 50 ms
  // give up after about 30 seconds. It runs until a reply arrives, as a drain may only route the
  // message that the worker has read.
  for (int i = 0; i < 600 && got.empty(); ++i) {  // generous: a loaded machine may take long to read it
    if (host.drains_asked > 0) {
      // Reset before draining, so that a request made by a worker during the drain is still seen
      // in the next round.
      host.drains_asked = 0;
      auto d = drain();
      got.insert(got.end(), d.begin(), d.end());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // The name alone fills the main loop's share and the JSON around it goes over, so this reply has
  // come by way of the worker.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0]["ok"]);
  EXPECT_NE(got[0]["value"].get<std::string>().find(name), std::string::npos);
}

TEST(CommandLine, OnlyAutomationIsTaken) {
  EXPECT_FALSE(qs::parse_command_line({}).automation);
  const std::vector<std::string> automation = {"--automation"};
  EXPECT_TRUE(qs::parse_command_line(automation).automation);
  const std::vector<std::string> bogus = {"--automation", "--bogus"};
  // Caught by hand because the message is checked too: it names the argument that was not
  // understood, even after a valid one, and gives the usage on a second line.
  try {
    qs::parse_command_line(bogus);
    ADD_FAILURE() << "no usage error";
  } catch (const qs::UsageError& e) {
    EXPECT_EQ(std::string(e.what()), "quenvart: unknown argument '--bogus'\nusage: quenvart [--automation]");
  }
}
