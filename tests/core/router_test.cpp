/*
 * Sends commands to the router by name and checks the replies. A Waiter supplies the resolver
 * given to dispatch, keeps the reply under its mutex and lets the test block until it is there;
 * the fixture's call joins these steps. The fixture's router has a default-made SharedState. The
 * last test goes past the name lookup and gives run_handler commands of its own, to see how thrown
 * errors become replies.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "chrome_manager/manager.hpp"
#include "db/mod.hpp"
#include "platform/http.hpp"
#include "platform/process.hpp"
#include "platform/shared_library.hpp"
#include "router.hpp"
#include "scrapper/chrome_manager.hpp"
#include "scrapper/command_context.hpp"
#include "scrapper/extraction_support.hpp"
#include "webdriver/webdriver.hpp"

namespace {

using quenvart::json;

struct Waiter {
  std::mutex m;
  std::condition_variable cv;
  std::optional<quenvart::Reply> reply;
  quenvart::Resolver resolver() {
    // The resolver keeps a plain pointer to this Waiter and may run on another thread than wait,
    // hence the lock around the reply.
    return [this](quenvart::Reply r) {
      std::lock_guard lock(m);
      reply = std::move(r);
      // Notifying under the lock keeps wait from returning, and the Waiter from being destroyed,
      // while cv is still in use here.
      cv.notify_all();
    };
  }
  quenvart::Reply wait() {
    std::unique_lock lock(m);
    // The predicate covers a reply that came before the wait began as well as a spurious wake-up.
    // After ten seconds without one, the line below makes a failed reply, so a lost answer fails
    // the test instead of hanging it.
    cv.wait_for(lock, std::chrono::seconds(10), [this] { return reply.has_value(); });
    return reply.value_or(quenvart::Reply{false, nullptr, "no reply"});
  }
};

class RouterTest : public ::testing::Test {
 protected:
  quenvart::HeadlessAppHandle app;
  quenvart::Router router{quenvart::SharedState{}};

  quenvart::Reply call(const std::string& name, json args) {
    Waiter w;
    // A name that dispatch does not take gets a text of its own, to tell it from a handler's
    // error.
    if (!router.dispatch(app, name, std::move(args), w.resolver())) return {false, nullptr, "not handled"};
    return w.wait();
  }
};

TEST_F(RouterTest, TableHasEveryCommandOnceWithTheSyncFour) {
  std::set<std::string_view> names, sync;
  for (const auto& c : quenvart::command_table()) {
    // insert reports false for a name already in the set, so a duplicate is named here.
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    if (c.mode == quenvart::Mode::Sync) sync.insert(c.name);
  }
  // The count and the set below are fixed on purpose: adding a command, or changing which ones are
  // Sync, means changing them too.
  EXPECT_EQ(names.size(), 45u);
  EXPECT_EQ(sync, (std::set<std::string_view>{"greet", "get_available_commands", "stop_chromedriver",
                                               "cancel_scrapper_execution"}));
}

TEST_F(RouterTest, ExactNamesOnly) {
  Waiter w;
  EXPECT_FALSE(router.dispatch(app, "move_projekt", json::object(), w.resolver()));  // same length as a real one
  EXPECT_FALSE(router.dispatch(app, "Greet", json::object(), w.resolver()));
  // A refused name must leave the resolver uncalled.
  EXPECT_FALSE(w.reply.has_value());
}

TEST_F(RouterTest, GreetAnswersSynchronouslyAndIgnoresExtraKeys) {
  // Uses its own Waiter because call would wait, and so would accept a late reply too.
  Waiter w;
  ASSERT_TRUE(router.dispatch(app, "greet", json{{"name", "Ada"}, {"extra", 1}}, w.resolver()));
  ASSERT_TRUE(w.reply.has_value());  // answered before dispatch returned
  EXPECT_TRUE(w.reply->ok);
  EXPECT_NE(w.reply->value.get<std::string>().find("Ada"), std::string::npos);
}

TEST_F(RouterTest, ArgumentErrorsNameTheKeyAndTheCommand) {
  auto missing = call("greet", json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "invalid args `name` for command `greet`: command greet missing required key name");

  auto wrong = call("greet", json{{"name", 5}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.error, "invalid args `name` for command `greet`: invalid type: integer `5`, expected a string");

  // An array has no keys at all, yet the error must still name the one that was looked for.
  auto not_object = call("greet", json::array());
  EXPECT_FALSE(not_object.ok);
  EXPECT_NE(not_object.error.find("`name`"), std::string::npos);
}

TEST_F(RouterTest, MissingSharedStateRejectsInsteadOfCrashing) {
  // Only a failed reply with some text is asked for; the wording is left open.
  auto r = call("get_available_commands", json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
}

// Every error class of the back end is a quenvart::Error, and a handler's
// error of any class reaches the page as its text alone.
TEST(Errors, EveryClassSharesTheBaseAndAnswersItsText) {
  namespace p = quenvart::platform;
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string text;
  };
  // A class made with "x" must give back just that, without its name or reason; RequestInterrupted
  // and pool_timed_out take no text and have fixed ones.
  const std::vector<Case> cases = {
      {"CommandError", [] { throw quenvart::CommandError("x"); }, "x"},
      {"ArgumentError", [] { throw quenvart::ArgumentError("x"); }, "x"},
      {"ReadError", [] { throw quenvart::record::ReadError("x"); }, "x"},
      {"ProcessError", [] { throw p::ProcessError("x"); }, "x"},
      {"HttpError", [] { throw p::HttpError(p::HttpError::Reason::Timeout, "x"); }, "x"},
      {"WebDriverError", [] { throw quenvart::webdriver::WebDriverError(quenvart::webdriver::WebDriverError::Reason::Transport, "", "x"); }, "x"},
      {"RequestInterrupted", [] { throw quenvart::webdriver::RequestInterrupted(quenvart::webdriver::RequestInterrupted::Reason::Aborted); },
       "request aborted"},
      {"ProvisioningError", [] { throw quenvart::chrome_manager::ProvisioningError("x"); }, "x"},
      {"ServiceError", [] { throw quenvart::chrome_manager::ServiceError("x"); }, "x"},
      {"DbError", [] { throw quenvart::db::DbError::pool_timed_out(); },
       "pool timed out while waiting for an open connection"},
      {"ExtractionError", [] { throw quenvart::scrapper::extraction::ExtractionError("x"); }, "x"},
      {"ChromeManagerError", [] { throw quenvart::scrapper::ChromeManagerError("x"); }, "x"},
      {"CommandFailure", [] { throw quenvart::scrapper::CommandFailure("x"); }, "x"},
      {"LibraryError", [] { throw p::LibraryError("x"); }, "x"},
  };
  // A type outside the common base lands in the last catch and is reported by name, so the
  // remaining cases still run.
  for (const auto& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << c.name << " was not thrown";
    } catch (const quenvart::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.text) << c.name;
    } catch (...) {
      ADD_FAILURE() << c.name << " is not a quenvart::Error";
    }
  }

  // Static so that the handler below, a lambda without captures, can reach the case the loop has
  // just stored.
  static std::function<void()> raise;
  quenvart::HeadlessAppHandle app;
  for (const auto& c : cases) {
    raise = c.raise;
    quenvart::CommandCall call("any", json::object(), app, quenvart::SharedState{});
    const quenvart::CommandSpec spec{"any", quenvart::Mode::Sync, [](quenvart::CommandCall&) -> json {
                                       raise();
                                       // Each stored function throws, so this only gives the
                                       // lambda a value to return.
                                       return nullptr;
                                     }};
    const auto reply = quenvart::Router::run_handler(spec, call);
    EXPECT_FALSE(reply.ok);
    // The text must arrive bare, without the command name that argument errors from dispatch
    // carry.
    EXPECT_EQ(reply.error, c.text) << c.name;
  }
}

}  // namespace
