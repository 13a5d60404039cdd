// The parts of the extraction commands that need no browser: CSV records,
// output files written safely inside their folder, file names, the column
// definitions of a structured export, the scripts run in the page, origins of
// page addresses and Base64.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "platform/clock.hpp"
#include "record/record.hpp"

namespace quenvart::scrapper::extraction {

// A failure whose text is the command's failure text.
class ExtractionError : public Error {
 public:
  explicit ExtractionError(const std::string& what) : Error(what) {}
};

// ---- CSV -------------------------------------------------------------------

// One field: enclosed in double quotes only when it holds a comma, a double
// quote, a carriage return or a line feed; inner double quotes are doubled.
std::string csv_field(std::string_view field);

// One record ending in a line feed. A record without fields, or with a single
// empty field, is written as two double quotes.
std::string csv_record(const std::vector<std::string>& fields);

// Collects the records of one write. Every record must have as many fields as
// the first one; another count throws ExtractionError and leaves the buffer
// as it was.
class CsvBuffer {
 public:
  void write_record(const std::vector<std::string>& fields);
  const std::string& data() const { return data_; }

 private:
  std::string data_;
  std::optional<std::size_t> fields_;
};

// ---- Output files ----------------------------------------------------------

// Error text when `name` does not name a file directly inside a folder (empty,
// "." or "..", or holding '/' or NUL); none when it is a plain file name.
std::optional<std::string> file_name_problem(std::string_view name);

// Creates `folder` with every missing parent (0777 before the umask) when
// nothing exists at that path. Returns true when it created it. Throws
// ExtractionError("Failed to create directory {folder}: {reason}").
bool ensure_folder(const std::string& folder);

// Writes `bytes` to a new file beside `path` and renames it over `path`, so a
// failure leaves whatever was at `path` untouched. With `append_to_existing`
// the new file starts with the bytes of the existing one. Throws
// ExtractionError("{reason}") with the system's error text; the caller adds
// its context.
void write_file_replacing(const std::filesystem::path& path, std::string_view bytes,
                          bool append_to_existing = false);

// "%Y%m%d_%H%M%S" of the UTC time.
std::string file_stamp(platform::SystemTime t);

// Base name of an HTML file: a name ending in ".html" (at least 5 bytes, the
// test made in lower case) loses every trailing repetition of the exact
// ".html"; any other name is kept.
std::string html_base_name(std::string_view base);
// "{base}_{stamp}_{index+1}.html", or "{base}_{stamp}.html" without an index.
std::string html_file_name(std::string_view base, std::string_view stamp, std::optional<std::size_t> index);

inline constexpr std::string_view kDefaultCsvFile = "extracted-data.csv";
// The CSV file name for `output_file` and `file_mode` (see structured_extract).
std::string csv_file_name(std::string_view output_file, std::string_view file_mode, std::string_view stamp);

// ---- Structured export -----------------------------------------------------

struct ColumnDef {
  std::optional<std::string> name;  // header cell and key of the row objects
  std::string selector;             // CSS inside the row; empty = the row itself
  std::string attribute = "text";   // "text", "html" or an attribute name
  bool is_js = false;
  std::string js_code;              // jsCode, else selector, else empty
};

// Reads one column definition; anything that is not an object gives the
// defaults. Keys of another JSON type count as absent.
ColumnDef read_column(const json& value);

// Parses the `columns` text. Throws ExtractionError("Invalid columns JSON: {}")
// when it is not the text of a JSON array.
std::vector<ColumnDef> parse_columns(std::string_view text);

// The header cells: the names of the columns that have one, in order.
std::vector<std::string> header_row(const std::vector<ColumnDef>& columns);

// `extracted_data`: with headers, one object per data row keyed by the header
// cells (a shorter row gives empty texts); without, the table itself.
json table_for_chaining(const std::vector<std::vector<std::string>>& table, bool include_headers);

// ---- Page scripts ----------------------------------------------------------

// The script of a script column for row `row` (counting from 0).
std::string row_cell_script(std::string_view row_selector, std::size_t row, std::string_view code);

// inject_javascript with and without waiting.
std::string inject_wait_script(std::string_view code);
std::string inject_nowait_script(std::string_view code);

// A script's return value as a cell or result text: a JSON string is itself,
// anything else its compact JSON text.
std::string script_value_text(const json& value);

// ---- Links -----------------------------------------------------------------

// The ASCII serialization of the URL's origin (scheme "://" host, ":" port when
// not the scheme's default), "null" for an opaque origin or an address that
// does not parse.
std::string url_origin(std::string_view url);

// A link of extract_links with absolute_urls: an href beginning with "/" is
// joined to the page address (a path-absolute href gets the origin in front;
// a scheme-relative "//host/..." gets the page's scheme); any other href is
// returned as read.
std::string absolute_link(std::string_view href, std::string_view page_url);

// ---- Base64 ----------------------------------------------------------------

std::string base64_encode(std::string_view bytes);  // standard alphabet, padded
std::optional<std::string> base64_decode(std::string_view text);

// Width and height from a PNG's header, none when it is no PNG.
struct PngSize {
  unsigned width = 0;
  unsigned height = 0;
};
std::optional<PngSize> png_size(std::string_view bytes);

}  // namespace quenvart::scrapper::extraction
