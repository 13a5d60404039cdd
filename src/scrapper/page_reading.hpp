// Reading many elements in the page with one script call instead of one
// WebDriver request per element.
//
// The data commands find their elements with WebDriver as always; then one
// script (page_reading.js, built into the program) searches again with the
// same selector, reads what it finds there and sends back the elements it
// read; the cells count only when those are exactly WebDriver's elements,
// every one compared. A text is WebDriver's "Get Element Text" (the visible text as
// ChromeDriver computes it), rebuilt in the page only where the page can show
// it is equal: wherever a part of the element might be hidden in a way the
// script cannot decide (clipped or pushed out by overflow, off the page,
// content-visibility, a shadow tree or slot, form controls and other replaced
// elements, SVG, CSS capitalisation, white-space values beyond normal/nowrap/
// pre/pre-wrap/pre-line, zero-width and unusual space characters other than
// the three the driver drops, forms whose controls shadow the form's own
// properties) the cell is handed back to be read through WebDriver, as it is
// without the page reading. An attribute is WebDriver's "Get Element
// Attribute": the attribute as written, "true" for a present one of the
// driver's boolean names. innerHTML and outerHTML are properties and read as
// such. A page that has replaced a built-in the script needs gets nothing
// read in the page.
//
// The per-element reading stays the reference: ElementReading::PerElement
// (an EngineOptions field, carried by the command context) makes every
// command read the described way, one request per element.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scrapper/command_context.hpp"
#include "webdriver/webdriver.hpp"

namespace quenvart::scrapper::extraction {

using scrapper::ElementReading;

// What one cell reads of its element.
struct PageRead {
  enum class Kind { Text, Property, Attribute };
  Kind kind = Kind::Text;
  std::string name;       // the property or attribute
  std::string child_css;  // the first element inside that matches; empty: the element itself
};

// One cell as the page read it.
struct PageCell {
  enum class State {
    Value,      // `value` is the reading
    Absent,     // the attribute is absent
    NoChild,    // nothing inside matched child_css (or it is no valid selector)
    ByElement,  // read `element` through WebDriver
    Unread,     // the page could not be read: look up and read the described way
  };
  State state = State::Unread;
  std::string value;
  std::optional<webdriver::ElementRef> element;  // ByElement
};

// Reads every read of the elements numbered [first, last) of `elements`.
// `elements` is what WebDriver found for `selector` (classified as
// `locator`) just before. Returns (last - first) × reads.size() cells,
// element by element. A page that no longer holds the same elements, one
// whose built-ins the script cannot trust, or a script call that fails,
// leaves cells Unread; a lost driver or browser escapes as its
// webdriver::WebDriverError.
std::vector<PageCell> read_in_page(webdriver::WebDriverSession& session, webdriver::Locator locator,
                                   const std::string& selector, const std::vector<webdriver::ElementRef>& elements,
                                   const std::vector<PageRead>& reads, std::size_t first = 0,
                                   std::size_t last = std::numeric_limits<std::size_t>::max());

// The script itself (page_reading.js), for tests.
const std::string& page_reading_script();

}  // namespace quenvart::scrapper::extraction
