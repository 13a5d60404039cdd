/*
 * Turns the page script's answers into a flat grid of cells, one row per element and one column
 * per read. read_in_page packs the reads into JSON once, then runs the script batch by batch, has
 * same_elements check the elements sent back and passes each entry to cell_of. Cells start as
 * Unread and are overwritten only once their batch has passed its checks, so a refused batch
 * leaves the others' results intact.
 */
#include "scrapper/page_reading.hpp"

#include <algorithm>

namespace quenvart::scrapper::extraction {

// page_reading.js, embedded by the build (cmake/embed_text.cmake).
extern const char kPageReadingScript[];

using webdriver::ElementRef;
using webdriver::WebDriverError;

const std::string& page_reading_script() {
  static const std::string script(kPageReadingScript);
  return script;
}

namespace {

// Cells per script call: keeps each answer to a few hundred kilobytes.
constexpr std::size_t kCellsPerCall = 4000;

const char* kind_name(PageRead::Kind kind) {
  switch (kind) {
    case PageRead::Kind::Text: return "text";
    case PageRead::Kind::Property: return "prop";
    case PageRead::Kind::Attribute: return "attr";
  }
  return "text";
}

// One entry of the script's answer as a cell (the protocol is written at the
// head of page_reading.js). Anything else leaves the cell Unread.
PageCell cell_of(const json& v, const PageRead& read, const ElementRef& element) {
  PageCell cell;
  const bool inside = !read.child_css.empty();
  if (v.is_string()) {
    cell.state = PageCell::State::Value;
    cell.value = v.get<std::string>();
  } else if (v.is_null()) {
    // Only an attribute can be absent.
    if (read.kind == PageRead::Kind::Attribute) cell.state = PageCell::State::Absent;
  } else if (v.is_number_integer() && v.get<int>() == 0) {
    // Without child_css there is no inner search to fail, so a 0 then leaves the cell Unread.
    if (inside) cell.state = PageCell::State::NoChild;
  } else if (v.is_number_integer() && v.get<int>() == 1) {
    // With child_css a bare 1 would point at the outer element instead of the child, so it is not
    // accepted; the child must come as a one-entry array.
    if (!inside) {
      cell.state = PageCell::State::ByElement;
      cell.element = element;
    }
  } else if (v.is_array() && v.size() == 1 && inside) {
    if (auto found = ElementRef::from_json(v[0])) {
      cell.state = PageCell::State::ByElement;
      cell.element = std::move(found);
    }
  }
  return cell;
}

// Whether the page's search found exactly the elements WebDriver found in
// [start, end), each one compared.
bool same_elements(const json& found, const std::vector<ElementRef>& elements, std::size_t start, std::size_t end) {
  if (!found.is_array() || found.size() != end - start) return false;
  for (std::size_t i = start; i < end; ++i) {
    auto element = ElementRef::from_json(found[i - start]);
    if (!element || *element != elements[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<PageCell> read_in_page(webdriver::WebDriverSession& session, webdriver::Locator locator,
                                   const std::string& selector, const std::vector<ElementRef>& elements,
                                   const std::vector<PageRead>& reads, std::size_t first, std::size_t last) {
  last = std::min(last, elements.size());
  // With 10 elements, first 12 and the default last, both become 10, so the subtraction below
  // cannot wrap around.
  first = std::min(first, last);
  std::vector<PageCell> cells((last - first) * reads.size());
  // This also covers empty reads, which would make the division below divide by zero.
  if (cells.empty()) return cells;
  json read_args = json::array();
  for (const auto& r : reads) read_args.push_back({{"css", r.child_css}, {"kind", kind_name(r.kind)}, {"name", r.name}});
  // Three reads give 4000 / 3 = 1333 elements per call; above 4000 reads the minimum of 1 keeps
  // the loop advancing.
  const std::size_t per_call = std::max<std::size_t>(1, kCellsPerCall / reads.size());
  for (std::size_t start = first; start < last; start += per_call) {
    const std::size_t end = std::min(last, start + per_call);
    json args = json::array({locator == webdriver::Locator::XPath ? "xpath" : "css", selector, elements.size(), start,
                             end, read_args});
    json answer;
    try {
      answer = session.execute_script(page_reading_script(), args);
    } catch (const WebDriverError& e) {
      if (e.lost()) throw;
      continue;  // this part stays Unread
    }
    if (!answer.is_array() || answer.size() != 2 || !same_elements(answer[0], elements, start, end)) continue;
    const json& read = answer[1];
    if (!read.is_array() || read.size() != (end - start) * reads.size()) continue;
    for (std::size_t i = start; i < end; ++i) {
      for (std::size_t j = 0; j < reads.size(); ++j) {
        // Cells count from first, the answer from start: with first 0, start 1333 and three reads,
        // element 1334's last read moves from entry 5 to cell 4004.
        cells[(i - first) * reads.size() + j] = cell_of(read[(i - start) * reads.size() + j], reads[j], elements[i]);
      }
    }
  }
  return cells;
}

}  // namespace quenvart::scrapper::extraction
