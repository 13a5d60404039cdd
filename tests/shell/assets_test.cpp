// Asset lookup with its fallbacks, MIME types, and the table the build embeds.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "shell/assets.hpp"
#include "shell/context.hpp"
#include "shell/context_data.hpp"
#include "shell/shell.hpp"

namespace qs = quenvart::shell;
namespace fs = std::filesystem;

namespace {

// Tests the lookup of embedded assets, from small tables built in memory up to the table linked
// into the program. The lookup tests fill a Fixture with brotli-packed content, hand its entries
// to an AssetTable and compare the keys and unpacked bytes that come back. Those entries are
// pointers into the Fixture, so it has to stay alive and unchanged while a table uses them. The
// MIME and linked-asset tests run plain functions over lists of cases. The embedded-table tests
// build the real application context and hold it against the front-end build folder, which must be
// on disk when they run.
std::string compress(const std::string& s) {
  // `size` goes in as the room in the buffer and comes back as the number of bytes written, which
  // is why the string is cut to it before it is returned.
  size_t size = BrotliEncoderMaxCompressedSize(s.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const uint8_t*>(s.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small table made the way the generator makes one.
class Fixture {
 public:
  // Compresses before storing and records the length of the plain content, since an entry carries
  // both the packed and the unpacked size.
  void add(std::string path, std::string content) {
    packed_.push_back(compress(content));
    paths_.push_back(std::move(path));
    sizes_.push_back(content.size());
  }
  // The entries borrow c_str() and data() from the fixture's own strings. Another add() may move
  // those strings, so call this after the last one.
  std::vector<qs::AssetEntry> entries() const {
    std::vector<qs::AssetEntry> out;
    for (size_t i = 0; i < paths_.size(); ++i)
      out.push_back({paths_[i].c_str(), reinterpret_cast<const unsigned char*>(packed_[i].data()), packed_[i].size(),
                     sizes_[i]});
    return out;
  }

 private:
  // Index i in all three vectors describes the same asset; add() is what keeps them in step.
  std::vector<std::string> paths_, packed_;
  std::vector<size_t> sizes_;
};

const std::string kPage = "<!doctype html><html><body><div id=\"root\"></div></body></html>";
// The explicit lengths matter: the second literal starts with zero bytes, and without its count of
// 8 the string would end up empty.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR", 8);

// There is no check that the file opened: one that cannot be read comes back as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// The table is chosen so that each fallback is the first to match for some request. "/about" has
// no exact key but "/about.html" exists; "/docs" has neither itself nor "/docs.html", so
// "/docs/index.html" answers; "/logo-missing.png" matches nothing and gets the main page.
TEST(AssetLookup, ExactPathThenHtmlThenIndexThenThePage) {
  Fixture f;
  f.add("/index.html", kPage);
  f.add("/assets/index-AbCd1234.js", "export const x = 1;");
  f.add("/about.html", "<html>about</html>");
  f.add("/docs/index.html", "<html>docs</html>");
  f.add("/a b.svg", "<svg/>");
  auto entries = f.entries();
  qs::AssetTable table(entries);

  struct Case {
    const char* request;
    const char* key;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-AbCd1234.js", "/assets/index-AbCd1234.js"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/logo-missing.png", "/index.html"},
      {"/assets/nothing/here.js", "/index.html"},
      {"/a%20b.svg", "/a b.svg"},
      {"index.html", "/index.html"},
  };
  for (const auto& c : cases) {
    auto a = table.resolve(c.request);
    // Asserted rather than expected, because the next line dereferences the result.
    ASSERT_TRUE(a) << c.request;
    EXPECT_EQ(a->key, c.key) << c.request;
  }
  // The bytes come back unpacked, and two requests that reach the same key give the same content.
  EXPECT_EQ(table.resolve("/")->bytes, kPage);
  EXPECT_EQ(table.resolve("/index.html")->bytes, table.resolve("/")->bytes);
  EXPECT_EQ(table.resolve("/assets/index-AbCd1234.js")->bytes, "export const x = 1;");
}

// The last fallback is "/index.html" itself. Without it in the table, even "/" resolves to
// nothing, while exact paths still work.
TEST(AssetLookup, NoPageMeansNothingForUnknownPaths) {
  Fixture f;
  f.add("/app.js", "1");
  auto entries = f.entries();
  qs::AssetTable table(entries);
  EXPECT_TRUE(table.resolve("/app.js"));
  EXPECT_FALSE(table.resolve("/"));
  EXPECT_FALSE(table.resolve("/missing"));
}

TEST(AssetLookup, CorruptDataIsAnErrorNotGarbage) {
  // These five bytes do not unpack to the 10 the entry declares. The table is built outside the
  // EXPECT_THROW, so the error has to come from resolve() and not from construction.
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  qs::AssetEntry e{"/index.html", junk, sizeof junk, 10};
  qs::AssetTable table(std::span<const qs::AssetEntry>(&e, 1));
  EXPECT_THROW(table.resolve("/"), std::runtime_error);
}

// A known extension wins whatever the content: "/assets/chunk.mjs" is empty and still JavaScript,
// and "/LOGO.PNG" shows that case does not matter. When the content decides, leading blanks, an
// upper-case doctype and an XML prolog must not hide the type.
TEST(MimeTypes, ByExtensionElseByContent) {
  struct Case {
    const char* path;
    std::string content;
    const char* type;
  } cases[] = {
      {"/index.html", kPage, "text/html"},
      {"/assets/index-BBDOvRmB.js", "import x from './y.js'", "text/javascript"},
      {"/assets/chunk.mjs", "", "text/javascript"},
      {"/assets/index-Blcl5Kp-.css", "body{}", "text/css"},
      {"/blocks/navigate.svg", "<svg/>", "image/svg+xml"},
      {"/logo.png", kPng, "image/png"},
      {"/LOGO.PNG", kPng, "image/png"},
      {"/assets/ibm-plex-sans-latin-400-normal-CDDApCn2.woff2", "wOF2", "font/woff2"},
      {"/assets/ibm-plex-sans-latin-400-normal-CYLoc0-x.woff", "wOFF", "font/woff"},
      {"/manifest.json", "{}", "application/json"},
      // unknown or missing extensions: the bytes decide
      {"/image.bin", kPng, "image/png"},
      {"/page", "  <!DOCTYPE html><html></html>", "text/html"},
      {"/drawing.data", "<?xml version=\"1.0\"?><svg></svg>", "image/svg+xml"},
      {"/notes", "plain words", "text/plain"},
      {"/blob", std::string("\x01\x02\x03\x00", 4), "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(qs::mime_type_for(c.path, c.content), c.type) << c.path;
}

TEST(LinkedAssets, ScriptsAndStyleSheetsOfThePageInItsOrder) {
  // The order is that of the page, not one by kind: in the second case the style sheet comes
  // before both scripts. The third case has no script tag with a src, so the path must be found in
  // the text of the inline script's assignment.
  const struct {
    std::string html;
    std::vector<std::string> linked;
  } cases[] = {
      {R"(<script type="module" crossorigin src="/assets/index-A1.js"></script>
          <link rel="stylesheet" crossorigin href="/assets/index-B2.css">)",
       {"/assets/index-A1.js", "/assets/index-B2.css"}},
      {R"(<link rel="stylesheet" href="/assets/a.css"><link rel="modulepreload" href="/assets/b.js">
          <script type="module" src="/assets/c.js"></script>)",
       {"/assets/a.css", "/assets/b.js", "/assets/c.js"}},
      // The entry module added by the page's inline loader once the first frame is painted.
      {R"(<script>(() => { const s = document.createElement("script"); s.type = "module"; s.src="/assets/index-A1.js"; })();</script>
          <link rel="stylesheet" crossorigin href="/assets/index-B2.css">)",
       {"/assets/index-A1.js", "/assets/index-B2.css"}},
      // The icon, other folders, other kinds and an unterminated attribute are not asked for at once.
      {R"(<link rel="icon" href="/favicon.png"><img src="/assets/logo.svg"><script src="/lib/x.js"></script>
          <script src="/assets/broken.js)",
       {}},
      {kPage, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(qs::linked_assets(c.html), c.linked) << c.html;
}

// ---- the table this build embeds ----

TEST(EmbeddedTable, HoldsTheFrontEndBuildByteForByte) {
  auto ctx = qs::build_application_context();
  fs::path dist = QUENVART_FRONTEND_DIST_DIR;
  ASSERT_TRUE(fs::exists(dist / "index.html"));
  // The loop shows that each file on disk is embedded; comparing this count with the table's size
  // then shows that nothing else is.
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // Keys start with a slash and use forward slashes, as generic_string() gives them.
    std::string key = "/" + fs::relative(e.path(), dist).generic_string();
    auto bytes = ctx->assets.get(key);
    ASSERT_TRUE(bytes) << key;
    // Compared inside EXPECT_TRUE so that a mismatch prints the key and not two whole files.
    EXPECT_TRUE(*bytes == read_file(e.path())) << key;
  }
  EXPECT_EQ(ctx->assets.size(), files);
  EXPECT_EQ(ctx->assets.resolve("/")->mime_type, "text/html");
}

TEST(EmbeddedTable, EveryFileThePageBundleOrStyleSheetNamesIsPresent) {
  auto ctx = qs::build_application_context();
  std::string page = *ctx->assets.get("/index.html");
  std::set<std::string> named;
  // Takes only values that begin with a slash and run to the closing quote. One with a query or
  // fragment does not match at all.
  std::regex attr(R"re((?:src|href)="(/[^"?#]+)")re");
  for (std::sregex_iterator it(page.begin(), page.end(), attr), end; it != end; ++it) named.insert((*it)[1]);
  // An empty set would let the loop over the names pass without checking anything.
  ASSERT_FALSE(named.empty());
  // Scripts and style sheets name other assets by file name.
  std::regex asset_name(R"re(([A-Za-z0-9_-]+-[A-Za-z0-9_-]{8}\.(?:js|css|woff2?)))re");
  // A name counts when it ends in a dash, eight characters and a known extension, such as
  // "index-AbCd1234.js". Whatever has that shape in a script or style sheet is taken as an asset
  // under /assets/, even if it is only text there.
  for (const auto& e : ctx->assets.entries()) {
    std::string key = e.path;
    if (!key.ends_with(".js") && !key.ends_with(".css")) continue;
    // The key was just read from the table's own entries, so the lookup has a value to
    // dereference.
    std::string text = *ctx->assets.get(key);
    for (std::sregex_iterator it(text.begin(), text.end(), asset_name), end; it != end; ++it)
      named.insert("/assets/" + (*it)[1].str());
  }
  for (const auto& key : named) {
    if (key == "/favicon.png") continue;  // the page's icon may be missing without visible effect
    EXPECT_TRUE(ctx->assets.contains(key)) << key << " is named but not embedded";
  }
  // The page's own script and style sheet are the ones decoded ahead of their request.
  const auto linked = qs::linked_assets(page);
  for (const char* t : {".js", ".css"})
    EXPECT_TRUE(std::any_of(linked.begin(), linked.end(), [&](const std::string& k) { return k.ends_with(t); })) << t;
  for (const auto& key : linked) EXPECT_TRUE(ctx->assets.contains(key)) << key;
  const char* types[] = {".js", ".css"};
  for (const char* t : types)
    EXPECT_TRUE(std::any_of(named.begin(), named.end(), [&](const std::string& k) { return k.ends_with(t); })) << t;
}
