// A store on a real database file in a temporary folder, driven through the
// real router, with HOME and XDG_DATA_HOME pointed at the same folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "db/mod.hpp"
#include "router.hpp"
#include "support/temp_home.hpp"

namespace quenvart::testing {

namespace fs = std::filesystem;

// HOME and XDG_DATA_HOME in a folder of their own each, made below the root.
class TempHome : public TempUserFolders {
 public:
  TempHome() : TempUserFolders("quenvart-db", Layout::HomeBesideData) {}
};

// Opens the store under `data` with the sample looked for in `sample_dir`;
// the lines it prints are collected in `out`.
inline std::shared_ptr<db::Database> open_store(const fs::path& data, const fs::path& sample_dir,
                                                std::ostringstream& out, std::ostringstream& err) {
  db::OpenOptions options;
  options.data_dir = data;
  options.sample_dir = sample_dir;
  options.out = &out;
  options.err = &err;
  return db::open_database(options);
}

class StoreTest : public ::testing::Test {
 protected:
  TempHome home;
  std::ostringstream out, err;
  std::shared_ptr<db::Database> database;
  HeadlessAppHandle app;
  std::unique_ptr<Router> router;

  void SetUp() override {
    database = open_store(home.data(), home.root() / "exe", out, err);
    router = std::make_unique<Router>(SharedState{nullptr, database});
  }

  Reply call(const std::string& name, json args = json::object()) {
    struct Waiter {
      std::mutex m;
      std::condition_variable cv;
      std::optional<Reply> reply;
    };
    auto w = std::make_shared<Waiter>();
    if (!router->dispatch(app, name, std::move(args), [w](Reply r) {
          std::lock_guard lock(w->m);
          w->reply = std::move(r);
          w->cv.notify_all();
        }))
      return Reply{false, nullptr, "not routed"};
    std::unique_lock lock(w->m);
    w->cv.wait_for(lock, std::chrono::seconds(60), [&] { return w->reply.has_value(); });
    return w->reply.value_or(Reply{false, nullptr, "no reply"});
  }

  // The value of a call that must succeed (read back from its text when the
  // command wrote it as text).
  json ok(const std::string& name, json args = json::object()) {
    Reply r = call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.value_text ? json::parse(*r.value_text) : r.value;
  }

  // The rejection text of a call that must fail.
  std::string fails(const std::string& name, json args = json::object()) {
    Reply r = call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << " succeeded with " << r.value.dump();
    return r.error;
  }

  fs::path db_path() const { return database->path(); }

  // A separate connection on the same file, for looking behind the commands.
  std::unique_ptr<db::Connection> raw() const { return db::Connection::open(db_path()); }

  std::int64_t count(const std::string& sql) const {
    auto conn = raw();
    db::Statement st(*conn, sql);
    st.step();
    return st.row().integer_at(0);
  }

  json new_project(const std::string& name = "P", json extra = json::object()) {
    json request = {{"name", name}, {"color", "bg-red-500"}};
    for (auto& [k, v] : extra.items()) request[k] = v;
    return ok("create_project", {{"request", request}});
  }

  json new_workspace(const std::string& name = "W") {
    return ok("create_workspace", {{"request", {{"name", name}, {"color", "bg-green-500"}}}});
  }

  static json block(const std::string& id, const std::string& block_id, const std::string& created_at,
                    const std::string& project_id = "ignored") {
    return {{"id", id},
            {"project_id", project_id},
            {"block_id", block_id},
            {"block_type", "navigate"},
            {"title", "T " + block_id},
            {"description", ""},
            {"position_x", 10.5},
            {"position_y", 20},
            {"config", "{\"url\":\"https://example.com\"}"},
            {"created_at", created_at},
            {"updated_at", created_at}};
  }

  static json connection(const std::string& id, const std::string& from, const std::string& to,
                         const std::string& created_at) {
    return {{"id", id},           {"project_id", "ignored"}, {"from_block_id", from}, {"from_connector_id", "right"},
            {"to_block_id", to}, {"to_connector_id", "left"}, {"created_at", created_at}};
  }
};

}  // namespace quenvart::testing
