// Reading many elements in the page with one script call instead of one
// WebDriver request per element.
//
// The data commands find their elements with WebDriver as always; then one
// script finds the same list again with the same selector (checked by count
// and by its first and last element) and reads every element there. A text is
// WebDriver's "Get Element Text" (the visible text as ChromeDriver computes
// it), rebuilt in the page only where the page can show it is equal: wherever
// a part of the element might be hidden in a way the script cannot decide
// (clipped or pushed out by overflow, off the page, content-visibility, a
// shadow tree or slot, form controls and other replaced elements, SVG, CSS
// capitalisation, white-space values beyond normal/nowrap/pre/pre-wrap/
// pre-line, zero-width and unusual space characters) the cell is handed back
// to be read through WebDriver, as it is without the page reading. An
// attribute is WebDriver's "Get Element Attribute": the attribute as written,
// "true" for a present boolean attribute; an empty value is read through
// WebDriver. innerHTML and outerHTML are properties and read as such.
//
// The per-element reading stays the reference: ElementReading::PerElement
// makes every command read the described way, one request per element.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webdriver/webdriver.hpp"

namespace quenvart::scrapper::extraction {

enum class ElementReading { InPage, PerElement };
// Process-wide; InPage unless set. Tests and benchmarks switch it to compare.
void set_element_reading(ElementReading mode);
ElementReading element_reading();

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
  std::optional<platform::ElementRef> element;  // ByElement
};

// Reads every read of every element. `elements` is what WebDriver found for
// `selector` (classified as `locator`) just before. Returns elements.size() ×
// reads.size() cells, element by element. A page that no longer holds the
// same list, or a script call that fails, leaves cells Unread; a lost driver
// or browser escapes as its platform::WebDriverError.
std::vector<PageCell> read_in_page(platform::WebDriverSession& session, platform::Locator locator,
                                   const std::string& selector, const std::vector<platform::ElementRef>& elements,
                                   const std::vector<PageRead>& reads);

// The script itself, for tests.
const std::string& page_reading_script();

}  // namespace quenvart::scrapper::extraction
