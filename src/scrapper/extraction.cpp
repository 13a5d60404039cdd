/*
 * Runs the commands that read, photograph, script and tabulate a web page, taking parameters and
 * the browser session from a CommandContext and returning JSON. Reads of many elements first try
 * one call inside the page and then ask the driver about single elements whose cell came back
 * unsettled. Commands that write files check the file name before creating the folder, and create
 * the folder before writing. The helpers' ExtractionError is turned into CommandFailure here.
 * Where a WebDriverError is caught, it is rethrown if the browser is lost and otherwise becomes an
 * empty cell or a failure result.
 */
#include "scrapper/extraction.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/paths.hpp"
#include "platform/uuid.hpp"
#include "scrapper/extraction_support.hpp"
#include "scrapper/page_reading.hpp"

namespace quenvart::scrapper::extraction {

namespace fs = std::filesystem;
using webdriver::ElementRef;
using webdriver::Locator;
using webdriver::WebDriverError;

namespace {

using platform::console::print;

const char* yes_no(bool b) { return b ? "true" : "false"; }

// The HTML of an element. innerHTML and outerHTML are DOM properties, not
// attributes of the markup, so they are read as properties; undefined reads
// as the empty text.
std::string element_html(webdriver::WebDriverSession& session, const ElementRef& el, const std::string& which) {
  // A property that is null or not a string ends up as the empty text, so callers test for
  // emptiness and need no separate error path.
  json v = session.property(el, which);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// extract_text's reading of one element: the attribute when one is named (an
// absent attribute is the empty text), else the visible text.
std::string text_or_attribute(webdriver::WebDriverSession& session, const ElementRef& el,
                              const std::optional<std::string>& attribute) {
  if (attribute) return session.attribute(el, *attribute).value_or("");
  return session.text(el);
}

// Reads one read of every element in the page (see page_reading.hpp); none
// when the commands are to read one element at a time, or there is nothing
// to read.
std::optional<std::vector<PageCell>> read_all(CommandContext& ctx, const std::string& selector,
                                              const std::vector<ElementRef>& elements, PageRead read) {
  // With nullopt the callers' cell pointer stays null for each element, which sends them down the
  // driver path. An empty element list also ends here, so no script call is spent on it.
  if (ctx.element_reading() != ElementReading::InPage || elements.empty()) return std::nullopt;
  return read_in_page(ctx.session(), classify_selector(selector), selector, elements, {std::move(read)});
}

}  // namespace

// ---- extract_text -----------------------------------------------------------

json extract_text(CommandContext& ctx) {
  std::string selector = ctx.string_param("selector");
  bool multiple = ctx.bool_or_default("multiple");
  std::optional<std::string> attribute = ctx.opt_string("attribute");
  auto& session = ctx.session();
  if (multiple) {
    json out = json::array();
    auto elements = ctx.find_elements(selector);
    // One read per element is requested, so the cell at index i belongs to elements[i]. The loop
    // below depends on that pairing.
    auto cells = read_all(ctx, selector, elements,
                          attribute ? PageRead{PageRead::Kind::Attribute, *attribute, ""} : PageRead{});
    for (std::size_t i = 0; i < elements.size(); ++i) {
      // A Value cell is used as it is and an Absent one becomes the empty text, matching what
      // text_or_attribute gives for a missing attribute. Every other state, and having no cells at
      // all, costs a driver request for this element. The output keeps one entry per element, in
      // order.
      const PageCell* cell = cells ? &(*cells)[i] : nullptr;
      if (cell && cell->state == PageCell::State::Value) out.push_back(cell->value);
      else if (cell && cell->state == PageCell::State::Absent) out.push_back("");
      else out.push_back(text_or_attribute(session, elements[i], attribute));
    }
    return out;
  }
  ElementRef el = ctx.find_element(selector);
  return text_or_attribute(session, el, attribute);
}

// ---- extract_html -----------------------------------------------------------

std::string save_html_to_file(const std::string& folder, const std::string& base_filename,
                              std::optional<std::size_t> index, std::string_view html) {
  print("🔍 save_html_to_file called with: save_location='{}', base_filename='{}', index={}, html_length={}\n", folder,
      base_filename, index ? std::to_string(*index) : std::string("none"), html.size());
  std::string stamp = file_stamp(platform::now());
  // The index keeps the files of one multiple extraction apart even when they share a stamp. Base
  // "page.html" with stamp 20240102_030405 and index 0 becomes "page_20240102_030405_1.html".
  std::string name = html_file_name(base_filename, stamp, index);
  // The name is checked before the folder is made, so a refused name leaves no new directory
  // behind.
  if (auto problem = file_name_problem(name)) throw CommandFailure(*problem);
  // This test chooses between the two log lines; ensure_folder makes its own check and returns
  // without change when something is already there.
  if (!platform::path_present(folder)) {
    print("🔍 Creating directory: {}\n", folder);
    try {
      ensure_folder(folder);
    } catch (const ExtractionError& e) {
      throw CommandFailure(e.what());
    }
  } else {
    print("🔍 Directory already exists: {}\n", folder);
  }
  std::string path = fmt::format("{}/{}", folder, name);
  try {
    write_file_replacing(path, html);
  } catch (const ExtractionError& e) {
    // The ExtractionError from the write carries just the reason, so the path is added here.
    throw CommandFailure(fmt::format("Failed to write HTML file {}: {}", path, e.what()));
  }
  print("✅ HTML content saved to: {}\n", path);
  return path;
}

// The shape of the result depends on whether a file was written. Without one it is the bare HTML
// string, or an array of strings with multiple; with one it is an object that holds the content,
// the path or paths and the save location.
json extract_html(CommandContext& ctx) {
  print("🔍 extract_html command received parameters: {}\n", ctx.raw_parameters().dump());
  print("🔍 clean_parameters: {}\n", ctx.parameters().dump());
  std::string selector = ctx.string_param("selector");
  bool multiple = ctx.bool_or_default("multiple");
  bool inner_html = ctx.bool_or_default("inner_html");
  // An empty save_location means that nothing is written, whatever the filename says.
  std::string save_location = ctx.string_or("save_location", "");
  std::string filename = ctx.string_or_default("filename");
  print("🔍 Parsed parameters - selector: {}, multiple: {}, inner_html: {}, save_location: '{}', filename: '{}'\n",
      selector, yes_no(multiple), yes_no(inner_html), save_location, filename);
  const std::string attribute = inner_html ? "innerHTML" : "outerHTML";
  auto& session = ctx.session();

  if (multiple) {
    json contents = json::array();
    json saved = json::array();
    auto elements = ctx.find_elements(selector);
    auto cells = read_all(ctx, selector, elements, PageRead{PageRead::Kind::Property, attribute, ""});
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const PageCell* cell = cells ? &(*cells)[i] : nullptr;
      // Only a Value cell is taken from the page. Unlike extract_text, an Absent cell is also read
      // again through the driver, where element_html turns a missing property into the empty text.
      std::string html = cell && cell->state == PageCell::State::Value ? cell->value
                                                                     : element_html(session, elements[i], attribute);
      contents.push_back(html);
      // Empty elements keep their place in contents but get no file, so files_saved can be shorter
      // than content. If the second of three elements is empty, the files end in _1 and _3, and
      // that number still leads back to the element.
      if (!save_location.empty() && !html.empty()) {
        print("🔍 Attempting to save HTML file for element {}: save_location='{}', filename='{}'\n", i, save_location,
            filename);
        saved.push_back(save_html_to_file(save_location, filename, i, html));
      } else {
        print("🔍 Skipping file save for element {}: save_location_empty={}, html_empty={}\n", i,
            yes_no(save_location.empty()), yes_no(html.empty()));
      }
    }
    // When nothing was written, because no location was given or all the HTML was empty, the
    // caller gets the bare array even if it passed a save_location.
    if (saved.empty()) return contents;
    json out = json::object();
    out["content"] = std::move(contents);
    out["files_saved"] = std::move(saved);
    out["save_location"] = save_location;
    return out;
  }

  print("🔍 Attempting to find element with selector: '{}'\n", selector);
  ElementRef el = ctx.find_element(selector);
  print("🔍 Element found, getting attribute: '{}'\n", attribute);
  std::string html = element_html(session, el, attribute);
  // Only the exact selector "html" gets the fallbacks, because the page source can stand in for
  // the root element but not for an arbitrary one. For other selectors an empty result is returned
  // as it is.
  if (html.empty() && selector == "html") {
    if (attribute == "innerHTML") {
      print("🔧 HTML selector with innerHTML is empty, trying outerHTML instead...\n");
      html = element_html(session, el, "outerHTML");
      print("🔧 Fallback outerHTML length: {}\n", html.size());
    }
    // If outerHTML was the property asked for, it has already come back empty, so the page source
    // is the next thing to try.
    if (html.empty()) {
      print("🔧 HTML element content still empty, trying page source...\n");
      html = session.page_source();
      print("🔧 Page source length: {}\n", html.size());
    }
  }
  print("🔍 Final HTML extraction result: selector='{}', attribute='{}', html_length={}\n", selector, attribute,
      html.size());
  if (html.empty()) {
    print("⚠️  Warning: HTML content is still empty! This might be due to:\n");
    print("   - Page not fully loaded\n");
    print("   - JavaScript-rendered content not ready\n");
    print("   - Network issues\n");
  }
  if (!save_location.empty() && !html.empty()) {
    print("🔍 Attempting to save single HTML file: save_location='{}', filename='{}'\n", save_location, filename);
    std::string path = save_html_to_file(save_location, filename, std::nullopt, html);
    json out = json::object();
    out["content"] = html;
    // A single extraction reports "file_saved" with one path, while the multiple form reports
    // "files_saved" with a list. Consumers have to tell the two keys apart.
    out["file_saved"] = path;
    out["save_location"] = save_location;
    return out;
  }
  print("🔍 Skipping single file save: save_location_empty={}, html_empty={}\n", yes_no(save_location.empty()),
      yes_no(html.empty()));
  return html;
}

// ---- extract_links ----------------------------------------------------------

json extract_links(CommandContext& ctx) {
  std::string selector = ctx.string_or_default("selector");
  bool absolute_urls = ctx.bool_or_default("absolute_urls");
  auto& session = ctx.session();
  auto elements = ctx.find_elements(selector);
  // The address is read once, so all links of this call are resolved against the same page.
  std::string page_url = session.current_url();
  auto cells = read_all(ctx, selector, elements, PageRead{PageRead::Kind::Attribute, "href", ""});
  json links = json::array();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const PageCell* cell = cells ? &(*cells)[i] : nullptr;
    // An unset href means that the element has no such attribute, which differs from an attribute
    // that is present but empty. An Absent cell leaves it unset without a request; an unsettled
    // cell, or no cells, asks the driver.
    std::optional<std::string> href;
    if (cell && cell->state == PageCell::State::Value) href = cell->value;
    else if (!cell || cell->state != PageCell::State::Absent) href = session.attribute(elements[i], "href");
    // Elements without an href are dropped, so the result may be shorter than the list of matched
    // elements. An empty href is kept as an empty string.
    if (!href) continue;
    links.push_back(absolute_urls ? absolute_link(*href, page_url) : *href);
  }
  return links;
}

// ---- take_screenshot --------------------------------------------------------

json take_screenshot(CommandContext& ctx) {
  // A fresh UUID in the default name keeps unnamed screenshots from replacing one another in the
  // same folder.
  std::string filename = ctx.opt_string("filename").value_or(fmt::format("screenshot_{}.png", platform::new_uuid_v4()));
  const bool full_page = ctx.bool_or_default("full_page");  // the whole page, else the viewport
  std::string save_folder = ctx.string_or("save_folder", "");

  std::string encoded = full_page ? ctx.session().full_page_screenshot_base64() : ctx.session().screenshot_base64();
  // Decoding comes before any file work, so bad data from the driver fails the command without
  // creating a folder or a file.
  std::optional<std::string> png = base64_decode(encoded);
  if (!png) throw CommandFailure("Failed to decode screenshot: the driver sent invalid Base64 data");

  // Stays null in the result when no save_folder is given; the image then travels in "data" alone.
  json saved_path = nullptr;
  if (!save_folder.empty()) {
    // The name has to be checked before the join below, since joining an fs::path with an absolute
    // name drops the folder on the left. The check is made only when saving; otherwise the name is
    // merely echoed in the result.
    if (auto problem = file_name_problem(filename)) throw CommandFailure(*problem);
    try {
      ensure_folder(save_folder);
    } catch (const ExtractionError& e) {
      throw CommandFailure(e.what());
    }
    fs::path path = fs::path(save_folder) / filename;
    try {
      write_file_replacing(path, *png);
    } catch (const ExtractionError& e) {
      throw CommandFailure(fmt::format("Failed to save screenshot to {}: {}", path.string(), e.what()));
    }
    saved_path = path.string();
  }
  json out = json::object();
  out["filename"] = filename;
  out["saved_path"] = std::move(saved_path);
  // Encoded again from the decoded bytes, so "data" stands for exactly the bytes that were written
  // to the file.
  out["data"] = base64_encode(*png);
  return out;
}

// ---- inject_javascript ------------------------------------------------------

json inject_javascript(CommandContext& ctx) {
  std::string code = ctx.string_param("js_code");
  bool wait = ctx.bool_or_default("wait_for_completion");
  double timeout = ctx.number_or_default("timeout");
  print("🔧 Executing JavaScript code (timeout: {}s):\n", format_number(timeout));
  print("📜 JS Code: {}\n", code);

  // Turns a driver error into an ordinary result with success false, so that a failing script does
  // not fail the command. Callers must rethrow a lost browser before using it.
  auto failed = [](const WebDriverError& e) {
    print("❌ JavaScript execution failed: {}\n", e.what());
    json out = json::object();
    out["success"] = false;
    out["error"] = e.what();
    out["message"] = "JavaScript execution failed";
    return out;
  };

  json out = json::object();
  if (wait) {
    json value;
    try {
      // The wrapper script catches what the code throws and returns it as text that begins with
      // "ERROR: ". Such a throw therefore arrives in "result" with success true, and the handler
      // below deals with errors the driver itself reports.
      value = ctx.session().execute_script(inject_wait_script(code));
    } catch (const WebDriverError& e) {
      if (e.lost()) throw;  // a page script's failure is a value; a lost browser is not
      return failed(e);
    }
    std::string result = script_value_text(value);
    print("✅ JavaScript execution result: {}\n", result);
    out["success"] = true;
    out["result"] = result;
    out["message"] = "JavaScript executed successfully";
    return out;
  }
  try {
    // The returned value is dropped, and the result carries no "result" key. This wrapper has no
    // catch of its own, so an exception thrown while the code runs comes back as a WebDriverError
    // and goes to failed.
    ctx.session().execute_script(inject_nowait_script(code));
  } catch (const WebDriverError& e) {
    if (e.lost()) throw;
    return failed(e);
  }
  print("✅ JavaScript executed (fire and forget)\n");
  out["success"] = true;
  out["message"] = "JavaScript executed (no wait)";
  return out;
}

// ---- structured_extract -----------------------------------------------------

namespace {

// What an ordinary column reads of its element.
std::string read_cell(webdriver::WebDriverSession& session, const ElementRef& target, const ColumnDef& col) {
  try {
    // "text" and "html" are reserved words for the visible text and the inner HTML; any other
    // value is taken as an attribute name. page_read_of makes the same choice for page reads, so a
    // new keyword has to be added in both places.
    if (col.attribute == "text") return session.text(target);
    if (col.attribute == "html") return element_html(session, target, "innerHTML");
    return session.attribute(target, col.attribute).value_or("");
  } catch (const WebDriverError& e) {
    if (e.lost()) throw;  // the driver or browser is gone: no empty cells
    // An element that cannot be read costs one empty cell, not the whole table.
    return "";
  }
}

// The cell of an ordinary column read one request at a time: the search
// inside the row, then the read.
std::string ordinary_cell(CommandContext& ctx, const ElementRef& row, const ColumnDef& col) {
  // The search starts from the row itself, so a column with an empty selector reads the row
  // element. A selector that finds no child gives an empty cell.
  std::optional<ElementRef> target = row;
  if (!col.selector.empty()) target = ctx.find_child_immediate(row, col.selector);
  if (!target) return "";
  return read_cell(ctx.session(), *target, col);
}

// Describes to the page the same read that read_cell makes through the driver. The two must agree,
// because cell_from_page may settle any cell by the driver path.
PageRead page_read_of(const ColumnDef& col) {
  if (col.attribute == "text") return PageRead{PageRead::Kind::Text, "", col.selector};
  if (col.attribute == "html") return PageRead{PageRead::Kind::Property, "innerHTML", col.selector};
  return PageRead{PageRead::Kind::Attribute, col.attribute, col.selector};
}

// The cell of an ordinary column from the page's reading of it.
std::string cell_from_page(CommandContext& ctx, const ElementRef& row, const ColumnDef& col, const PageCell& cell) {
  switch (cell.state) {
    case PageCell::State::Value: return cell.value;
    case PageCell::State::Absent:
    case PageCell::State::NoChild: return "";
    // The page has already found the child and handed it over, so just the read is repeated. The
    // dereference relies on this state coming with an element.
    case PageCell::State::ByElement: return read_cell(ctx.session(), *cell.element, col);
    // Nothing is known about an Unread cell, so both the search within the row and the read are
    // done again below.
    case PageCell::State::Unread: break;
  }
  return ordinary_cell(ctx, row, col);
}

// The script finds its row again by selector and position instead of using the ElementRef. If an
// earlier script cell added or removed rows, ROW is whatever now stands at position r. That index
// counts matched rows from 0 and ignores the header row.
std::string script_cell(CommandContext& ctx, const std::string& row_selector, std::size_t r, const ColumnDef& col) {
  const std::string& label = col.name ? *col.name : std::string("unknown");
  std::string script = row_cell_script(row_selector, r, col.js_code);
  print("🔍 Executing JS for column '{}': {}\n", label, script);
  std::string cell;
  try {
    cell = script_value_text(ctx.session().execute_script(script));
  } catch (const WebDriverError& e) {
    if (e.lost()) throw;
    // A driver error gives an empty cell. An exception in the column's own code is caught inside
    // the script and shows up as "ERROR: " text in the cell instead.
    cell.clear();
  }
  print("🔍 JS result for column '{}': '{}'\n", label, cell);
  return cell;
}

// The table: the header row when asked for, then the rows' cells, computed
// row by row, column by column. Read in the page, the ordinary cells of every
// row take one call when there is no script column. A script column may
// change the page (expand a row, set a value, click), so with script columns
// each row's run of ordinary columns between two script cells is read in a
// call of its own, after the script cells before it: every cell sees the
// page as the cells before it left it.
std::vector<std::vector<std::string>> read_table(CommandContext& ctx, const std::string& row_selector,
                                                 const std::vector<ElementRef>& rows,
                                                 const std::vector<ColumnDef>& columns, bool include_headers) {
  const bool in_page = ctx.element_reading() == ElementReading::InPage;
  const bool scripted = std::any_of(columns.begin(), columns.end(), [](const ColumnDef& c) { return c.is_js; });
  const Locator row_locator = classify_selector(row_selector);
  std::vector<PageCell> page;  // every row's cells, when read at once
  // With no columns there would be nothing to read, so the call is skipped. An empty page vector
  // is also the signal that sends the loop below to the other two ways of reading.
  if (in_page && !scripted && !columns.empty()) {
    std::vector<PageRead> reads;
    for (const auto& col : columns) reads.push_back(page_read_of(col));
    page = read_in_page(ctx.session(), row_locator, row_selector, rows, reads);
  }

  std::vector<std::vector<std::string>> table;
  table.reserve(rows.size() + 1);
  // With the header in place, data row r sits at table index r + 1. Callers must pass the same
  // include_headers on when they split the table again.
  if (include_headers) table.push_back(header_row(columns));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::vector<std::string> cells;
    cells.reserve(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const auto& col = columns[c];
      if (col.is_js) {
        cells.push_back(script_cell(ctx, row_selector, r, col));
      } else if (!page.empty()) {
        // The cells lie row after row, so with 4 columns the cell for r = 2, c = 1 is at 2 * 4 + 1
        // = 9.
        cells.push_back(cell_from_page(ctx, rows[r], col, page[r * columns.size() + c]));
      } else if (in_page && scripted) {
        // Collects the ordinary columns up to the next script column. For columns A, B, script, D
        // the first run is A and B with end = 2, and the run after the script is D with end = 4.
        std::size_t end = c;
        std::vector<PageRead> run;
        for (; end < columns.size() && !columns[end].is_js; ++end) run.push_back(page_read_of(columns[end]));
        // The range r to r + 1 limits the call to this row, so read starts at column c and column
        // k is found at k - c.
        auto read = read_in_page(ctx.session(), row_locator, row_selector, rows, run, r, r + 1);
        for (std::size_t k = c; k < end; ++k) cells.push_back(cell_from_page(ctx, rows[r], columns[k], read[k - c]));
        // The loop's own increment then lands on end. In the example above c goes from 1 to 2, the
        // script column, so no column is read twice or skipped.
        c = end - 1;
      } else {
        cells.push_back(ordinary_cell(ctx, rows[r], col));
      }
    }
    table.push_back(std::move(cells));
  }
  return table;
}

}  // namespace

// Parses the columns before searching the page, so bad column JSON fails without a search. The
// table is then read completely in memory, and the file is written once at the end.
json structured_extract(CommandContext& ctx) {
  std::string row_selector = ctx.string_param("row_selector");
  std::string columns_text = ctx.string_param("columns");
  std::string output_file = ctx.string_or_default("output_file");
  std::string save_location = ctx.string_or("save_location", "");
  bool include_headers = ctx.bool_or_default("include_headers");
  std::string file_mode = ctx.string_or_default("file_mode");

  std::vector<ColumnDef> columns;
  try {
    columns = parse_columns(columns_text);
  } catch (const ExtractionError& e) {
    throw CommandFailure(e.what());
  }

  auto rows = ctx.find_elements_immediate(row_selector);
  // Finding no rows is a normal result. No folder or file is made, and output_file is echoed as
  // given, not as a full path.
  if (rows.empty()) {
    json out = json::object();
    out["message"] = "No rows found";
    out["rows_extracted"] = 0;
    out["columns"] = columns.size();
    out["output_file"] = output_file;
    return out;
  }
  print("📊 Found {} rows to extract from\n", rows.size());

  const std::vector<std::vector<std::string>> table = read_table(ctx, row_selector, rows, columns, include_headers);
  print("✅ Extracted {} rows with {} columns\n", rows.size(), columns.size());

  const std::string folder = save_location.empty() ? std::string("downloads") : save_location;
  const bool append = file_mode == "append";
  std::string name = csv_file_name(output_file, file_mode, file_stamp(platform::now()));
  if (auto problem = file_name_problem(name)) throw CommandFailure(*problem);
  const std::string path = fmt::format("{}/{}", folder, name);
  // Must be asked before the write, since afterwards the file exists in any case. Append mode on a
  // missing file counts as a new file, so it gets its header.
  const bool file_existed = platform::path_present(path);
  const bool appending = append && file_existed;

  // The records are checked and put together before the file system is
  // touched, so a refused record leaves no half-written file behind.
  CsvBuffer csv;
  try {
    // The header is row 0 of the table when it was asked for. It is left out of the records when
    // appending, so that it is not repeated in the middle of the file.
    std::size_t first = include_headers ? 1 : 0;
    if (include_headers && !appending) csv.write_record(table.front());
    for (std::size_t i = first; i < table.size(); ++i) csv.write_record(table[i]);
  } catch (const ExtractionError& e) {
    throw CommandFailure(e.what());
  }

  try {
    ensure_folder(folder);
  } catch (const ExtractionError& e) {
    throw CommandFailure(e.what());
  }
  try {
    write_file_replacing(path, csv.data(), appending);
  } catch (const ExtractionError& e) {
    throw CommandFailure(fmt::format("Failed to write CSV file {}: {}", path, e.what()));
  }
  std::error_code ec;
  // Taken after the write, so when appending it covers the old content as well as the new records.
  auto size = fs::file_size(path, ec);
  if (ec) throw CommandFailure(fmt::format("Failed to read the size of {}: {}", path, ec.message()));

  const char* status = appending ? "appended to existing file" : "saved to new file";
  print("📁 CSV file {}: {} ({} bytes)\n", status, path, size);

  // Holds this run's rows, including the header row if requested, even when the header was left
  // out of an appended file.
  json csv_data = json::array();
  for (const auto& row : table) csv_data.push_back(row);
  json chaining = table_for_chaining(table, include_headers);

  json out = json::object();
  out["success"] = true;
  out["message"] = fmt::format("Successfully extracted {} rows and {} {}", rows.size(), status, path);
  out["rows_extracted"] = rows.size();
  out["columns"] = columns.size();
  out["output_file"] = path;
  out["file_size"] = size;
  out["file_mode"] = file_mode;
  out["file_existed"] = file_existed;
  out["csv_data"] = std::move(csv_data);
  // The same value goes out under two keys. The copy has to come first, because the next line
  // moves the value away.
  out["extracted_data"] = chaining;
  out["data_for_chaining"] = std::move(chaining);
  return out;
}

}  // namespace quenvart::scrapper::extraction
