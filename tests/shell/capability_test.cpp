// The main window's capability as this build compiles it, and the checks the
// shell makes with it on every plugin call.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "shell/capability.hpp"
#include "shell/context.hpp"
#include "shell/shell.hpp"

namespace qs = quenvart::shell;
namespace fs = std::filesystem;

namespace {

// The static local is built on the first call and lives until the process ends, so the tests that
// call this read one shared context. It is handed out as const because a change made in one test
// would show up in the next.
const qs::ApplicationContext& context() {
  static auto ctx = qs::build_application_context();
  return *ctx;
}

}  // namespace

TEST(ApplicationContext, IdentityWindowAndIcon) {
  const auto& c = context();
  EXPECT_EQ(c.product_name, "Quenvart");
  EXPECT_EQ(c.version, "1.0.4");
  EXPECT_EQ(c.identifier, "com.quenvart");
  EXPECT_FALSE(c.dev_url) << "a release build serves only the embedded table";
  ASSERT_EQ(c.windows.size(), 1u);
  const auto* w = c.window("main");
  // An assertion rather than an expectation, since the lines below dereference the pointer.
  ASSERT_TRUE(w);
  EXPECT_EQ(w->title, "Quenvart");
  EXPECT_EQ(w->width, 1280);
  EXPECT_EQ(w->height, 800);
  EXPECT_EQ(w->min_width, 1024);
  EXPECT_EQ(w->min_height, 640);
  EXPECT_TRUE(w->center);
  EXPECT_EQ(c.icon_width, 32);
  EXPECT_EQ(c.icon_height, 32);
  // Four bytes for each pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(c.icon_rgba.size(), 4096u);
}

TEST(Capability, ResolvedGrantsOfTheMainWindow) {
  const auto& a = context().authority;
  // Counts distinct command keys, not grants: a key with five grants, such as the fs mkdir one
  // below, adds one here. A command added to or dropped from the capability shifts this number.
  EXPECT_EQ(a.allowed().size(), 110u);
  struct Count {
    const char* key;
    size_t grants;
  } counts[] = {
      {"plugin:dialog|open", 1}, {"plugin:event|listen", 1},    {"plugin:event|unlisten", 1},
      {"plugin:fs|read_file", 1}, {"plugin:fs|remove", 4},       {"plugin:fs|write_file", 4},
      {"plugin:fs|mkdir", 5},     {"plugin:fs|write_text_file", 5}, {"plugin:opener|open_url", 1},
      {"plugin:window|title", 1}, {"plugin:fs|scope-app-index", 1},
  };
  for (const auto& c : counts) {
    auto it = a.allowed().find(c.key);
    // Stops the test on a missing key, because the next line reads through the iterator.
    ASSERT_NE(it, a.allowed().end()) << c.key;
    EXPECT_EQ(it->second.size(), c.grants) << c.key;
  }
  const auto* fs_scope = a.global_scope("fs");
  ASSERT_TRUE(fs_scope);
  // The vectors are compared in order, so reordering the scope fails too. Each folder is listed
  // twice: the bare variable covers the folder itself, the one ending in a star covers its direct
  // children.
  EXPECT_EQ(fs_scope->allow, (std::vector<std::string>{"$DOWNLOAD", "$DOWNLOAD/*", "$DOCUMENT", "$DOCUMENT/*",
                                                       "$DESKTOP", "$DESKTOP/*", "$HOME", "$HOME/*"}));
  EXPECT_TRUE(fs_scope->deny.empty());
  ASSERT_TRUE(a.global_scope("opener"));
  EXPECT_EQ(a.global_scope("opener")->allow,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(Capability, CommandCheckByWindowAndOrigin) {
  const auto& a = context().authority;
  struct Case {
    const char* key;
    const char* window;
    bool local;
    bool allowed;
  } cases[] = {
      {"plugin:dialog|open", "main", true, true},
      {"plugin:event|listen", "main", true, true},
      {"plugin:fs|write_text_file", "main", true, true},
      {"plugin:window|inner_size", "main", true, true},
      {"plugin:dialog|open", "second", true, false},   // another window gets nothing
      {"plugin:dialog|open", "main2", true, false},
      {"plugin:dialog|open", "main", false, false},    // a remote page gets nothing
      {"plugin:window|set_title", "main", true, false},  // queries only
      {"plugin:window|close", "main", true, false},
      {"plugin:webview|create_webview", "main", true, false},
      {"plugin:shell|open", "main", true, false},
      {"plugin:dialog|Open", "main", true, false},     // exact names
      {"greet", "main", true, false},                  // program commands never pass through here
  };
  // The check returns an optional refusal, so an empty result means the call may go ahead; hence
  // the negation.
  for (const auto& c : cases) {
    auto refusal = a.check_command(c.key, c.window, c.local);
    EXPECT_EQ(!refusal.has_value(), c.allowed) << c.key << " on " << c.window << (c.local ? "" : " (remote)");
    if (refusal) {
      // The refusal text has to contain the full command key, so that a blocked call can be told
      // from its message.
      EXPECT_NE(refusal->find(c.key), std::string::npos) << *refusal;
    }
  }
}

TEST(Capability, FileSystemScopeReachesOneLevelBelowEachFolder) {
  const auto& a = context().authority;
  // The process id keeps test runs that overlap on one machine out of each other's folders.
  fs::path root = fs::temp_directory_path() / ("qv-scope-" + std::to_string(::getpid()));
  fs::create_directories(root / "home" / "Documents" / "sub");
  fs::create_directories(root / "home" / "Downloads");
  fs::create_directories(root / "elsewhere");
  // The variables point into the temporary tree, so the outcome does not depend on the real home
  // of whoever runs the test. Desktop is mapped but never created, yet a file in it is expected to
  // be allowed: the folder need not exist.
  qs::PathVariables vars{{"$HOME", root / "home"},
                         {"$DOCUMENT", root / "home" / "Documents"},
                         {"$DOWNLOAD", root / "home" / "Downloads"},
                         {"$DESKTOP", root / "home" / "Desktop"}};
  fs::create_directory_symlink(root / "elsewhere", root / "home" / "Documents" / "link");
  struct Case {
    fs::path path;
    bool allowed;
  } cases[] = {
      {root / "home" / "Documents" / "notes.txt", true},
      {root / "home" / "Documents", true},
      {root / "home" / "Documents/", true},
      {root / "home" / "Documents" / "sub" / "deeper.txt", false},
      {root / "home" / "Downloads" / "run.csv", true},
      {root / "home" / "Desktop" / "x.png", true},
      {root / "home" / ".bashrc", true},
      {root / "home" / ".local" / "share" / "x", false},
      {root / "home" / "Documents" / ".." / ".." / "elsewhere" / "x", false},
      {root / "home" / "Documents" / "link" / "x", false},  // a link cannot lead out of a folder
      {root / "elsewhere" / "x", false},
      {"/etc/passwd", false},
      {"Documents/notes.txt", false},  // relative
  };
  for (const auto& c : cases) EXPECT_EQ(a.fs_path_allowed(c.path, vars), c.allowed) << c.path;
  fs::remove_all(root);
}

// The scheme matches in either case, unlike the command names above. The two slashes are part of
// the web patterns, so https:example.org is refused although its scheme is listed, whereas mailto
// and tel need only the colon.
TEST(Capability, OpenerUrlPatterns) {
  const auto& a = context().authority;
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.org/templates", true}, {"http://127.0.0.1:8080/", true}, {"HTTPS://EXAMPLE.ORG", true},
      {"mailto:someone@example.org", true},    {"tel:+4912345", true},          {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},          {"ftp://example.org", false},    {"https:example.org", false},
      {"", false},                             {"quenvart://localhost/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(a.opener_url_allowed(c.url), c.allowed) << c.url;
}

TEST(Glob, StarsAndPathLevels) {
  struct Case {
    const char* pattern;
    const char* text;
    bool path_mode;
    bool match;
  } cases[] = {
      {"main", "main", false, true},   {"main", "main2", false, false}, {"*", "anything", false, true},
      {"m*n", "main", false, true},    {"/a/*", "/a/b", true, true},     {"/a/*", "/a/b/c", true, false},
      {"/a/*", "/a/b/c", false, true}, {"/a/*", "/a", true, false},      {"/a/*", "/a/", true, true},
      {"http://*", "http://x/y", false, true}, {"*.txt", "dir/a.txt", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qs::glob_match(c.pattern, c.text, c.path_mode), c.match) << c.pattern << " ~ " << c.text;
}
