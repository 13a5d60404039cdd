// The in-page reading of many elements against the per-element WebDriver
// reading it stands in for: the same cells read both ways and compared one by
// one, on a page built to hit the hard cases and on HTML documentation that
// Debian's packages install; then the data commands themselves run both ways.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "extraction_suite.hpp"
#include "platform/console.hpp"
#include "scrapper/executor.hpp"
#include "scrapper/command_context.hpp"
#include "scrapper/page_reading.hpp"
#include "support/fixture_server.hpp"

namespace fs = std::filesystem;
using namespace quenvart;
using namespace quenvart::scrapper;
using namespace quenvart::scrapper::extraction;
using webdriver::ElementRef;
using webdriver::Locator;
using webdriver::WebDriverError;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

PageRead text_read(std::string child = "") { return {PageRead::Kind::Text, "", std::move(child)}; }
PageRead attr_read(std::string name, std::string child = "") {
  return {PageRead::Kind::Attribute, std::move(name), std::move(child)};
}
PageRead prop_read(std::string name, std::string child = "") {
  return {PageRead::Kind::Property, std::move(name), std::move(child)};
}

std::string describe(const PageRead& r) {
  const char* kind = r.kind == PageRead::Kind::Text ? "text" : r.kind == PageRead::Kind::Property ? "prop" : "attr";
  return std::string(kind) + (r.name.empty() ? "" : " " + r.name) + (r.child_css.empty() ? "" : " in " + r.child_css);
}

// What the comparison found.
struct Tally {
  std::size_t cells = 0;
  std::size_t in_page = 0;
  std::set<std::string> by_element;  // "{label}: {read}"
  std::vector<std::string> mismatches;
};

}  // namespace

class PageReading : public quenvart::testing::SharedBrowserSuite<PageReading> {
 public:
  static void mount(quenvart::testing::FixtureServer& pages) {
    pages.mount("/doc", "/usr/share/doc");
    pages.mount("/", EXTRACTION_FIXTURES);
  }

 protected:
  void TearDown() override {
    executor->options().element_reading = ElementReading::InPage;
    SharedBrowserSuite::TearDown();
  }

  webdriver::WebDriverSession& session() { return browser->session(); }
  void open(const std::string& path) { session().navigate_to(server->url(path)); }

  // A label for messages: the element's id, else its tag name and number.
  std::string label(const ElementRef& el, std::size_t i) {
    if (auto id = session().attribute(el, "id"); id && !id->empty()) return "#" + *id;
    return session().tag_name(el) + "[" + std::to_string(i) + "]";
  }

  // Reads `reads` of the elements matching `selector` in the page, then every
  // cell again through WebDriver, and compares them.
  Tally compare(const std::string& selector, const std::vector<PageRead>& reads) {
    Tally t;
    const Locator locator = classify_selector(selector);
    std::vector<ElementRef> elements = session().find_elements(locator, selector);
    EXPECT_FALSE(elements.empty()) << selector;
    std::vector<PageCell> cells = read_in_page(session(), locator, selector, elements, reads);
    EXPECT_EQ(cells.size(), elements.size() * reads.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
      for (std::size_t j = 0; j < reads.size(); ++j) {
        const PageRead& read = reads[j];
        const PageCell& cell = cells[i * reads.size() + j];
        ++t.cells;
        std::optional<ElementRef> target = elements[i];
        if (!read.child_css.empty()) {
          try {
            target = session().find_element_from(elements[i], Locator::Css, read.child_css);
          } catch (const WebDriverError& e) {
            if (e.lost()) throw;
            target.reset();
          }
        }
        auto where = [&] { return label(elements[i], i) + ": " + describe(read); };
        if (cell.state == PageCell::State::ByElement) {
          t.by_element.insert(where());
          if (!cell.element || !target || cell.element->id != target->id)
            t.mismatches.push_back(where() + ": handed back another element");
          continue;
        }
        if (cell.state == PageCell::State::Unread) {
          t.mismatches.push_back(where() + ": left unread");
          continue;
        }
        ++t.in_page;
        if (cell.state == PageCell::State::NoChild) {
          if (target) t.mismatches.push_back(where() + ": the page found no element, WebDriver did");
          continue;
        }
        if (!target) {
          t.mismatches.push_back(where() + ": WebDriver found no element");
          continue;
        }
        std::optional<std::string> expected;
        if (read.kind == PageRead::Kind::Text) expected = session().text(*target);
        else if (read.kind == PageRead::Kind::Attribute) expected = session().attribute(*target, read.name);
        else if (json v = session().property(*target, read.name); v.is_string()) expected = v.get<std::string>();
        std::optional<std::string> got;
        if (cell.state == PageCell::State::Value) got = cell.value;
        if (got != expected) {
          t.mismatches.push_back(where() + ": page " + (got ? json(*got).dump() : "absent") + ", WebDriver " +
                                 (expected ? json(*expected).dump() : "absent"));
        }
      }
    }
    return t;
  }
};

// Every case of the fixture page, read both ways: texts, an attribute and the
// markup; then the cases that are not read in the page, by name.
TEST_F(PageReading, HardCasesEqualWebDriverOrGoThroughIt) {
  open("/reading.html");
  Tally t = compare(".case", {text_read(), attr_read("class"), prop_read("innerHTML")});
  EXPECT_EQ(t.mismatches, std::vector<std::string>{});
  std::set<std::string> texts_by_element, others_by_element;
  for (const auto& cell : t.by_element) {
    if (cell.find(": text") != std::string::npos) texts_by_element.insert(cell.substr(0, cell.find(':')));
    else others_by_element.insert(cell);
  }
  // Whatever the page cannot show equal goes through WebDriver: joiners and
  // other zero-width marks than the three the driver drops, break-spaces,
  // capitalize, content pushed off the page, clipped or scrolled away by
  // overflow, a fixed box outside the viewport, display: contents,
  // content-visibility, form controls, SVG, shadow trees, and a form whose
  // controls shadow its own properties (the driver reads it as "").
  EXPECT_EQ(texts_by_element,
            (std::set<std::string>{"#zwjoiners", "#breakspaces", "#cap", "#offleft", "#offtop", "#clipped",
                                   "#scrolled", "#fixedout", "#contents", "#cvhidden", "#select", "#form", "#svg",
                                   "#shadowhost", "#slotted", "#formshadow"}));
  EXPECT_EQ(others_by_element, std::set<std::string>{"#formshadow: attr class"});
  EXPECT_GE(t.in_page, t.cells - texts_by_element.size() - others_by_element.size());

  // Attributes as WebDriver reads them: boolean ones as "true", names in any
  // case, absent ones, on HTML, SVG and form elements.
  Tally a = compare("#attrs, #anchor, #checkbox, #svg text, #table td",
                    {attr_read("id"), attr_read("data-id"), attr_read("title"), attr_read("href"), attr_read("HREF"),
                     attr_read("nowrap"), attr_read("checked"), attr_read("disabled"), attr_read("readonly"),
                     attr_read("hidden"), attr_read("data-empty"), attr_read("style"), attr_read("value"),
                     attr_read("aria-label"), attr_read("lang"), attr_read("data-upper"), attr_read("target"),
                     attr_read("x"), attr_read("missing"), prop_read("outerHTML")});
  EXPECT_EQ(a.mismatches, std::vector<std::string>{});
  EXPECT_EQ(a.by_element, std::set<std::string>{});

  // Attributes the driver reads as written too: styles as written and as
  // scripts changed them, values and checked and selected states changed by
  // script after load, boolean names outside the driver's list (as written,
  // "" when empty) and inside it ("true", in any case).
  Tally b = compare(".attrcase",
                    {attr_read("style"), attr_read("value"), attr_read("checked"), attr_read("CHECKED"),
                     attr_read("selected"), attr_read("inert"), attr_read("disablepictureinpicture"),
                     attr_read("disableremoteplayback"), attr_read("playsinline"), attr_read("webkitdirectory"),
                     attr_read("autofocus"), attr_read("hidden"), attr_read("data-flag"), attr_read("missing")});
  EXPECT_EQ(b.mismatches, std::vector<std::string>{});
  EXPECT_EQ(b.by_element, std::set<std::string>{});
  EXPECT_EQ(b.in_page, b.cells);

  // Elements inside each case, as a structured export finds them: missing
  // ones, selectors that are no CSS, and what they read.
  Tally c = compare(".case", {text_read("b"), attr_read("href", "a"), text_read("//b"), text_read("span + span"),
                              prop_read("innerHTML", "td"), attr_read("class", "[class]")});
  EXPECT_EQ(c.mismatches, std::vector<std::string>{});
}

// Pages nobody here wrote: the HTML documentation of packages installed on
// this machine (tables, lists, definition lists, code, collapsed history
// tables and permalinks that show only on hover). Every cell read both ways.
TEST_F(PageReading, InstalledDocumentationEqualsWebDriver) {
  const std::vector<std::string> pages = {
      "nodejs/api/url.html",                      // tables, code, <details> history, permalinks
      "libexpat1-dev/expat.html/reference.html",  // definition lists, code
      "python3/python-policy.html",               // Sphinx: hidden header links, lists
      "libffi8/html/Primitive-Types.html",        // texinfo: tables, definition lists
      "valgrind/html/manual-core.html",           // DocBook: definition lists, tables
  };
  std::size_t read = 0;
  for (const auto& page : pages) {
    if (!fs::exists("/usr/share/doc/" + page)) continue;
    SCOPED_TRACE(page);
    ++read;
    open("/doc/" + page);
    Tally t = compare("td, th, li, dt, dd, p, pre, h1, h2, h3, h4, h5, summary, table, dl", {text_read()});
    EXPECT_EQ(t.mismatches, std::vector<std::string>{});
    // The page reads nearly everything itself; that is the point of it.
    EXPECT_GE(t.in_page * 10, t.cells * 9) << t.in_page << " of " << t.cells << " cells read in the page";
    Tally links = compare("a", {text_read(), attr_read("href")});
    EXPECT_EQ(links.mismatches, std::vector<std::string>{});
    EXPECT_GE(links.in_page * 10, links.cells * 9) << links.in_page << " of " << links.cells;
    std::cout << page << ": " << t.cells + links.cells << " cells, " << t.in_page + links.in_page
              << " read in the page\n";
  }
  if (read == 0) GTEST_SKIP() << "no HTML documentation of the listed packages on this machine";
}

// The common layout `html, body { height: 100% }` with `body { overflow-y:
// scroll }`: <body> is no clipping box while <html>'s overflow is visible
// (the viewport scrolls), so text below the first screen is read in the page.
// With <html>'s overflow hidden, <body> scrolls itself and clips: that goes
// through WebDriver, still equal.
TEST_F(PageReading, BodyScrollingForTheViewportIsReadInThePage) {
  open("/reading-scroll.html");
  const std::vector<PageRead> reads = {text_read(), attr_read("id"), text_read("b"), text_read("td"),
                                       attr_read("href", "a")};
  Tally t = compare(".case", reads);
  EXPECT_EQ(t.mismatches, std::vector<std::string>{});
  EXPECT_EQ(t.by_element, std::set<std::string>{});
  EXPECT_EQ(t.in_page, t.cells);

  session().execute_script("document.documentElement.style.overflow = 'hidden';");
  Tally clipped = compare(".case", reads);
  EXPECT_EQ(clipped.mismatches, std::vector<std::string>{});
  EXPECT_FALSE(clipped.by_element.empty());
}

// A page that changed after the lookup, or elements of a page that is gone,
// are not read in the page: every cell is left to the per-element reading.
// Every element is compared, not only the count and the ends of the list.
TEST_F(PageReading, ChangedPageLeavesCellsUnread) {
  struct Change {
    const char* what;
    const char* script;
  };
  const std::vector<Change> changes = {
      {"first removed", "var e = document.getElementById('plain'); e.parentNode.removeChild(e);"},
      {"middle replaced by a copy", "var e = document.getElementById('nested'); e.replaceWith(e.cloneNode(true));"},
      {"middle two swapped",
       "var a = document.getElementById('paras'), b = document.getElementById('blocks'); a.before(b);"},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    open("/reading.html");
    auto elements = session().find_elements(Locator::Css, ".case");
    session().execute_script(change.script);
    auto cells = read_in_page(session(), Locator::Css, ".case", elements, {text_read()});
    ASSERT_EQ(cells.size(), elements.size());
    for (const auto& c : cells) EXPECT_EQ(c.state, PageCell::State::Unread);
  }

  open("/reading.html");
  auto elements = session().find_elements(Locator::Css, ".case");
  open("/table.html");
  auto cells = read_in_page(session(), Locator::Css, ".case", elements, {text_read()});
  for (const auto& c : cells) EXPECT_EQ(c.state, PageCell::State::Unread);
}

// A form whose controls shadow the built-ins a reader uses (here firstChild
// and getAttribute: WebDriver's own attribute reading of it fails with a
// script error) is handed back whole, and so is the text of everything inside
// it; nothing of it is read in the page. (WebDriver is not asked here.)
TEST_F(PageReading, FormsShadowingBuiltInsAreHandedBack) {
  open("/reading.html");
  session().execute_script(
      "var f = document.createElement('form'); f.id = 'walker';"
      "f.innerHTML = 'x <input name=\"firstChild\"> <input id=\"getAttribute\"> <span class=\"inside\">in</span>';"
      "document.body.appendChild(f);");
  auto forms = session().find_elements(Locator::Css, "#walker");
  auto cells = read_in_page(session(), Locator::Css, "#walker", forms,
                            {text_read(), attr_read("id"), text_read(".inside")});
  ASSERT_EQ(cells.size(), 3u);
  for (const auto& c : cells) EXPECT_EQ(c.state, PageCell::State::ByElement);
  auto inside = session().find_elements(Locator::Css, "#walker .inside");
  cells = read_in_page(session(), Locator::Css, "#walker .inside", inside, {text_read(), attr_read("class")});
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].state, PageCell::State::ByElement);
  EXPECT_EQ(cells[1].state, PageCell::State::Value);  // an attribute of an element inside reads as always
}

// A page that replaced a built-in the reading or the driver's own reading
// may use gets nothing read in the page: every cell goes through WebDriver,
// and the commands give the same results both ways.
TEST_F(PageReading, ReplacedBuiltInsLeaveTheReadingToWebDriver) {
  const std::vector<std::string> replacements = {
      "var push = Array.prototype.push; Array.prototype.push = function () {"
      " push.apply(this, arguments); return push.apply(this, arguments); };",
      "window.Map = function () { return {has: function () { return true; }, get: function () {},"
      " set: function () {}}; };",
      "window.String = function () { return 'string'; };",
      "RegExp.prototype.test = function () { return false; };",
      "RegExp.prototype.exec = function () { return null; };",
      "String.prototype.toUpperCase = function () { return 'upper'; };",
      "String.prototype.replace = function () { return String(this); };",
      "Array.from = function () { return []; };",
      "Object.defineProperty(Node.prototype, 'firstChild', {get: function () { return null; }, configurable: true});",
      "Object.defineProperty(Element.prototype, 'localName', {get: function () { return 'td'; }, configurable: true});",
      "Element.prototype.getAttribute = function () { return 'attribute'; };",
      "CSSStyleDeclaration.prototype.getPropertyValue = function () { return 'block'; };",
      "window.getComputedStyle = function (e) { return document.body.style; };",
      "Function.prototype.toString = function () { return 'function () { [native code] }'; };",
      "Function.prototype.call = function () { return null; };",
  };
  const json params = {{"selector", "#plain, #nested, #paras, #table, #upper, #hiddenchild, #anchor"},
                       {"multiple", true}};
  for (const auto& replacement : replacements) {
    SCOPED_TRACE(replacement);
    open("/reading.html");
    auto elements = session().find_elements(Locator::Css, ".case");
    session().execute_script(replacement);
    auto cells = read_in_page(session(), Locator::Css, ".case", elements, {text_read(), attr_read("id")});
    ASSERT_EQ(cells.size(), elements.size() * 2);
    for (const auto& c : cells) EXPECT_EQ(c.state, PageCell::State::Unread);

    std::string results[2];
    for (int way = 0; way < 2; ++way) {
      executor->options().element_reading = way == 0 ? ElementReading::PerElement : ElementReading::InPage;
      open("/reading.html");
      session().execute_script(replacement);
      DriverSession driver{browser->shared(), std::chrono::seconds(0)};
      std::ostringstream out, err;
      platform::console::Capture capture(out, err);
      CommandResult r = executor->execute_single_command(driver, CommandExecution{"extract_text", params, std::nullopt},
                                                         std::make_shared<CancelFlag>(),
                                                         std::chrono::steady_clock::now() + std::chrono::minutes(5));
      results[way] = r.ok() ? r.value.dump() : "failed: " + r.error;
    }
    EXPECT_EQ(results[1], results[0]);
  }
}

// A script column that changes the page (shows a row's detail, changes its
// state and the next row's) is seen by the ordinary columns after it and by
// later rows, as the cells are computed row by row and column by column;
// the same table both ways.
TEST_F(PageReading, ScriptColumnsChangeWhatLaterCellsRead) {
  const std::string columns = R"JSON([
    {"name": "Before", "selector": ".state"},
    {"name": "Detail before", "selector": ".detail"},
    {"name": "Script", "isJs": true, "jsCode": "(ROW.querySelector('.detail').style.display = 'table-cell', ROW.querySelector('.state').textContent += '+', ROW.nextElementSibling && (ROW.nextElementSibling.querySelector('.state').textContent = 'touched by ' + ROW.id), ROW.id)"},
    {"name": "After", "selector": ".state"},
    {"name": "Detail after", "selector": ".detail"},
    {"name": "Row", "attribute": "id"}
  ])JSON";
  const json expected = json::array({json::array({"Before", "Detail before", "Script", "After", "Detail after", "Row"}),
                                     json::array({"s0", "", "r0", "s0+", "detail 0", "r0"}),
                                     json::array({"touched by r0", "", "r1", "touched by r0+", "detail 1", "r1"}),
                                     json::array({"touched by r1", "", "r2", "touched by r1+", "detail 2", "r2"})});
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 0 ? "per element" : "in page");
    executor->options().element_reading = way == 0 ? ElementReading::PerElement : ElementReading::InPage;
    open("/order.html");
    DriverSession driver{browser->shared(), std::chrono::seconds(0)};
    std::ostringstream out, err;
    platform::console::Capture capture(out, err);
    CommandResult r = executor->execute_single_command(
        driver,
        CommandExecution{"structured_extract",
                         {{"row_selector", "tr.row"}, {"columns", columns}, {"output_file", "order"},
                          {"save_location", "out"}},
                         std::nullopt},
        std::make_shared<CancelFlag>(), std::chrono::steady_clock::now() + std::chrono::minutes(5));
    ASSERT_EQ(r.kind, CommandResult::Kind::Value) << r.error;
    EXPECT_EQ(r.value["csv_data"], expected);
  }
}

// The commands themselves, run the described way (one request per element)
// and with the page reading: the same values, the same printed lines, the
// same CSV file, and the same implicit wait afterwards.
TEST_F(PageReading, CommandsGiveTheSameResultsBothWays) {
  const std::string origin = server->url("");
  const char* columns = R"JSON([
    {"name": "Text"},
    {"name": "Bold", "selector": "b"},
    {"name": "Markup", "selector": "td", "attribute": "html"},
    {"name": "Class", "attribute": "class"},
    {"name": "Link", "selector": "a", "attribute": "href"},
    {"name": "Bad", "selector": "//b"},
    {"name": "Script", "isJs": true, "jsCode": "ROW.id"},
    {"name": "Empty", "attribute": "data-empty"}
  ])JSON";
  struct Case {
    const char* page;
    const char* command;
    json params;
  };
  const std::vector<Case> cases = {
      {"/reading.html", "structured_extract",
       {{"row_selector", ".case"}, {"columns", columns}, {"output_file", "cases"}, {"save_location", "out"}}},
      {"/reading.html", "structured_extract",
       {{"row_selector", "//*[contains(@class, 'case')]"},
        {"columns", R"([{"name":"Text"},{"name":"Script","isJs":true,"jsCode":"ROW.id"},{"name":"B","selector":"b"}])"},
        {"output_file", "xpath"},
        {"save_location", "out"}, {"include_headers", false}}},
      {"/table.html", "structured_extract",
       {{"row_selector", "tr.row"}, {"columns", R"([{"name":"N","selector":".name"},{"name":"P","selector":".price"}])"},
        {"output_file", "table"}, {"save_location", "out"}}},
      {"/reading.html", "extract_text", {{"selector", ".case"}, {"multiple", true}}},
      {"/reading.html", "extract_text", {{"selector", "//div[@id]"}, {"multiple", true}, {"attribute", "id"}}},
      {"/reading.html", "extract_text", {{"selector", ".case"}, {"multiple", true}, {"attribute", "data-empty"}}},
      {"/reading.html", "extract_html", {{"selector", ".case"}, {"multiple", true}}},
      {"/reading.html", "extract_html", {{"selector", "td"}, {"multiple", true}, {"inner_html", false}}},
      {"/links.html", "extract_links", json::object()},
      {"/reading.html", "extract_links", {{"selector", "a, div"}, {"absolute_urls", true}}},
      {"/reading.html", "extract_text", {{"selector", ".nothing"}, {"multiple", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.params.dump());
    std::string printed[2];
    std::string results[2];
    std::string files[2];
    std::chrono::milliseconds waits[2];
    for (int way = 0; way < 2; ++way) {
      executor->options().element_reading = way == 0 ? ElementReading::PerElement : ElementReading::InPage;
      open(c.page);
      fs::remove_all(tmp / "out");
      // As in a run: the session's own wait is long, the searches switch it off.
      DriverSession driver{browser->shared(), std::chrono::seconds(1800)};
      browser->session().set_timeouts(webdriver::Timeouts{1800000, std::nullopt, std::nullopt});
      std::ostringstream out, err;
      CommandResult r;
      {
        platform::console::Capture capture(out, err);
        r = executor->execute_single_command(driver, CommandExecution{c.command, c.params, std::nullopt},
                                             std::make_shared<CancelFlag>(),
                                             std::chrono::steady_clock::now() + std::chrono::minutes(5));
      }
      ASSERT_EQ(r.kind, CommandResult::Kind::Value) << r.error;
      printed[way] = out.str();
      results[way] = r.value.dump();
      waits[way] = browser->session().implicit_wait();
      if (r.value.is_object() && r.value.contains("output_file")) files[way] = slurp(r.value["output_file"].get<std::string>());
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(printed[1], printed[0]);
    EXPECT_EQ(files[1], files[0]);
    EXPECT_EQ(waits[1], waits[0]);
  }
}
