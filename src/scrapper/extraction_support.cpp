/*
 * Supplies the parts from which the extraction commands build their files and results: CSV
 * records, file names and writes, column definitions, page scripts, link resolution, Base64 and
 * PNG sizes. Column JSON becomes ColumnDef values, whose names form the header row, and
 * table_for_chaining later uses that row as its object keys. CsvBuffer keeps state between calls,
 * namely the text so far and the width of its records. Folder, write, column and record-width
 * failures are thrown as ExtractionError, while file name and Base64 problems are reported through
 * the returned optional.
 */
#include "scrapper/extraction_support.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <nettle/base64.h>

#include "platform/curl_library.hpp"
#include "platform/files.hpp"
#include "platform/utf8.hpp"

namespace quenvart::scrapper::extraction {

namespace fs = std::filesystem;

// ---- CSV -------------------------------------------------------------------

std::string csv_field(std::string_view field) {
  // Quotes are added only where a comma, quote or line break would otherwise split the field. A
  // quote inside is doubled, so a"b is written as "a""b".
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
  std::string out;
  out.reserve(field.size() + 2);
  out.push_back('"');
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// No fields, or a single empty one, is written as a pair of quotes, because a bare line break
// would look like a blank line and not like a record. Two empty fields need no such care and give
// a lone comma.
std::string csv_record(const std::vector<std::string>& fields) {
  if (fields.empty() || (fields.size() == 1 && fields[0].empty())) return "\"\"\n";
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back(',');
    out += csv_field(fields[i]);
  }
  out.push_back('\n');
  return out;
}

void CsvBuffer::write_record(const std::vector<std::string>& fields) {
  // The first record fixes the width for all later ones. The check comes before the append, so a
  // refused record leaves the buffer unchanged.
  if (fields_ && *fields_ != fields.size()) {
    throw ExtractionError(fmt::format(
        "CSV error: found record with {} fields, but the previous record has {} fields", fields.size(),
        *fields_));
  }
  fields_ = fields.size();
  data_ += csv_record(fields);
}

// ---- Output files ----------------------------------------------------------

std::optional<std::string> file_name_problem(std::string_view name) {
  // A slash would lead out of the folder or into a subfolder, "." and ".." name directories, and a
  // NUL byte would cut the name short in system calls that take C strings.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return fmt::format("Invalid file name '{}': it must name a file inside the folder, not a path", name);
  }
  return std::nullopt;
}

bool ensure_folder(const std::string& folder) {
  // Something is there already (a folder, or a file that the write reports).
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling symbolic link counts as present and
  // no directory is attempted in its place.
  if (fs::exists(fs::symlink_status(folder, ec))) return false;
  fs::create_directories(folder, ec);
  if (ec) throw ExtractionError(fmt::format("Failed to create directory {}: {}", folder, ec.message()));
  return true;
}

void write_file_replacing(const fs::path& path, std::string_view bytes, bool append_to_existing) {
  try {
    platform::write_file_atomic(path, bytes, {.append = append_to_existing});
  } catch (const platform::FileError& e) {
    // Passes on just the reason, since the callers put the path into their own message.
    throw ExtractionError(e.reason());
  }
}

std::string file_stamp(platform::SystemTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
  // The stamp is in UTC and does not depend on the machine's time zone. 3:04:05 on 2 January 2024
  // UTC gives "20240102_030405".
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

namespace {
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
}  // namespace

std::string html_base_name(std::string_view base) {
  std::string lower(base);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Repeated endings are all removed, so "page.html.html" gives "page" and the ending that
  // html_file_name adds stands alone.
  if (lower.size() >= 5 && ends_with(lower, ".html")) {
    while (ends_with(base, ".html")) base.remove_suffix(5);
  }
  return std::string(base);
}

std::string html_file_name(std::string_view base, std::string_view stamp, std::optional<std::size_t> index) {
  std::string b = html_base_name(base);
  if (index) return fmt::format("{}_{}_{}{}", b, stamp, *index + 1, ".html");
  return fmt::format("{}_{}{}", b, stamp, ".html");
}

// Append mode uses no stamp, so later runs find the same file; "report" and "report.csv" both give
// "report.csv". In other modes the default name gets a stamp, which gives later runs a new file,
// while a name chosen by the caller is kept and its file replaced.
std::string csv_file_name(std::string_view output_file, std::string_view file_mode, std::string_view stamp) {
  if (file_mode == "append") {
    if (ends_with(output_file, ".csv")) return std::string(output_file);
    return fmt::format("{}.csv", output_file);
  }
  std::string_view base = output_file;
  while (ends_with(base, ".csv")) base.remove_suffix(4);
  if (output_file == kDefaultCsvFile) return fmt::format("{}_{}.csv", base, stamp);
  return fmt::format("{}.csv", base);
}

// ---- Structured export -----------------------------------------------------

namespace {
// A key of the wrong type is treated like a missing one, so the callers' defaults cover both.
std::optional<std::string> text_key(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
}  // namespace

ColumnDef read_column(const json& value) {
  ColumnDef col;
  // An entry that is not an object still yields a default column, which keeps the number of
  // columns equal to the number of entries.
  if (!value.is_object()) return col;
  col.name = text_key(value, "name");
  col.selector = text_key(value, "selector").value_or("");
  col.attribute = text_key(value, "attribute").value_or("text");
  auto is_js = value.find("isJs");
  bool js_flag = is_js != value.end() && is_js->is_boolean() && is_js->get<bool>();
  bool js_type = false;
  // Either isJs set to true or an input_type of "js" in any letter case makes a script column.
  if (auto type = text_key(value, "input_type"); type && type->size() == 2) {
    js_type = std::tolower(static_cast<unsigned char>((*type)[0])) == 'j' &&
              std::tolower(static_cast<unsigned char>((*type)[1])) == 's';
  }
  col.is_js = js_flag || js_type;
  // Without jsCode the selector text itself is taken as the script. The selector must therefore be
  // read first.
  col.js_code = text_key(value, "jsCode").value_or(col.selector);
  return col;
}

std::vector<ColumnDef> parse_columns(std::string_view text) {
  json parsed;
  try {
    parsed = record::parse_json(text);
  } catch (const record::ReadError& e) {
    throw ExtractionError(fmt::format("Invalid columns JSON: {}", e.what()));
  }
  if (!parsed.is_array()) {
    throw ExtractionError(
        fmt::format("Invalid columns JSON: invalid type: {}, expected a sequence", record::unexpected(parsed)));
  }
  std::vector<ColumnDef> columns;
  columns.reserve(parsed.size());
  for (const auto& v : parsed) columns.push_back(read_column(v));
  return columns;
}

std::vector<std::string> header_row(const std::vector<ColumnDef>& columns) {
  std::vector<std::string> header;
  // A column without a name adds nothing, so the header can be shorter than the rows. CsvBuffer
  // refuses such a table when the header is written with them.
  for (const auto& c : columns)
    if (c.name) header.push_back(*c.name);
  return header;
}

// With headers, the rows [a, b] and [1, 2] become one object with a = "1" and b = "2"; without
// them each row stays an array. Values remain strings.
json table_for_chaining(const std::vector<std::vector<std::string>>& table, bool include_headers) {
  json out = json::array();
  if (!include_headers) {
    for (const auto& row : table) out.push_back(row);
    return out;
  }
  if (table.empty()) return out;
  const auto& header = table.front();
  for (std::size_t r = 1; r < table.size(); ++r) {
    json obj = json::object();
    for (std::size_t i = 0; i < header.size(); ++i) {
      // A row shorter than the header is filled with empty text, and cells beyond the header are
      // left out. If two columns share a name, the later one's value stays.
      obj[header[i]] = i < table[r].size() ? table[r][i] : std::string();
    }
    out.push_back(std::move(obj));
  }
  return out;
}

// ---- Page scripts ----------------------------------------------------------

std::string row_cell_script(std::string_view row_selector, std::size_t row, std::string_view code) {
  // The row lookup runs inside the script's try block, so a selector that querySelectorAll rejects
  // gives "ERROR: " text. The column code is placed after a return and must start as an
  // expression, such as ROW.id; null and undefined become the empty text.
  std::string row_statement = fmt::format("var ROW = document.querySelectorAll({})[{}];", platform::debug_quote(row_selector), row);
  return fmt::format(
      "return (function() {{ try {{ {} let __val = (function() {{ return {} }})(); return (__val === undefined "
      "|| __val === null) ? '' : String(__val); }} catch(e) {{ console.error('JS Error:', e); return 'ERROR: ' "
      "+ e.message; }} }})();",
      row_statement, code);
}

std::string inject_wait_script(std::string_view code) {
  // Code with its own return, such as "return document.title", hands back that value; code that
  // runs to its end gives 'SUCCESS'.
  return fmt::format(
      "return (function() {{ try {{ {}; return 'SUCCESS'; }} catch(e) {{ return 'ERROR: ' + e.message; }} }})();",
      code);
}

std::string inject_nowait_script(std::string_view code) { return fmt::format("(function() {{ {} }})();", code); }

std::string script_value_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Strings pass without quotes and other values become compact JSON, so 42 gives "42" and null
  // gives "null". The replace handler keeps dump from throwing on invalid UTF-8.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// ---- Links -----------------------------------------------------------------

namespace {

// Owns one curl URL handle and frees it on destruction, so it must not be copied. The member order
// matters, because h is created through c.
struct CurlUrl {
  const platform::CurlLibrary& c = platform::curl();
  CURLU* h = c.url();
  ~CurlUrl() { c.url_cleanup(h); }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (c.url_get(h, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    // The text belongs to curl, so it is copied before being released with curl's own free.
    std::string s(out);
    c.free(out);
    return s;
  }
};

std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

struct Origin {
  std::string scheme;
  std::string serialized;  // "null" when opaque
};

Origin origin_of(std::string_view url, int depth = 0) {
  Origin opaque{"", "null"};
  CurlUrl u;
  std::string text(url);
  if (!u.h || u.c.url_set(u.h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    // blob: addresses carry the address of their creator after the scheme.
    if (depth == 0 && text.size() > 5 && (text.rfind("blob:", 0) == 0 || text.rfind("BLOB:", 0) == 0)) {
      Origin inner = origin_of(std::string_view(text).substr(5), 1);
      if (inner.scheme == "http" || inner.scheme == "https") return inner;
    }
    return opaque;
  }
  auto scheme = u.get(CURLUPART_SCHEME);
  if (!scheme) return opaque;
  for (char& c : *scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto def = default_port(*scheme);
  if (!def) return opaque;  // file: and every non-special scheme have an opaque origin
  auto host = u.get(CURLUPART_HOST);
  if (!host || host->empty()) return opaque;
  for (char& c : *host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string out = *scheme + "://" + *host;
  if (auto port = u.get(CURLUPART_PORT)) {
    if (*port != std::to_string(*def)) out += ":" + *port;
  }
  return Origin{*scheme, out};
}

}  // namespace

std::string url_origin(std::string_view url) { return origin_of(url).serialized; }

std::string absolute_link(std::string_view href, std::string_view page_url) {
  if (href.empty() || href.front() != '/') return std::string(href);
  Origin origin = origin_of(page_url);
  // "//host/path" keeps its own host and takes the page's scheme.
  if (href.size() >= 2 && href[1] == '/' && !origin.scheme.empty()) return origin.scheme + ":" + std::string(href);
  return origin.serialized + std::string(href);
}

// ---- Base64 ----------------------------------------------------------------

std::string base64_encode(std::string_view bytes) {
  // The size includes padding: 4 bytes need two groups of four characters, which makes 8.
  std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
  base64_encode_raw(out.data(), bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  base64_decode_ctx ctx;
  base64_decode_init(&ctx);
  // The buffer is an upper bound, and the update sets len to the bytes really produced. "YWI="
  // reserves 3 bytes and yields 2, hence the resize at the end.
  std::string out(BASE64_DECODE_LENGTH(text.size()), '\0');
  std::size_t len = out.size();
  if (!base64_decode_update(&ctx, &len, reinterpret_cast<uint8_t*>(out.data()), text.size(), text.data()))
    return std::nullopt;
  // Catches input that stops in the middle of a group, which the update alone accepts.
  if (!base64_decode_final(&ctx)) return std::nullopt;
  out.resize(len);
  return out;
}

std::optional<PngSize> png_size(std::string_view bytes) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  // The width ends at byte 20 and the height at byte 24, so anything shorter cannot hold both. The
  // chunk type is tested at byte 12, after the signature and the chunk's 4-byte length.
  if (bytes.size() < 24 || bytes.substr(0, 8) != kSignature || bytes.substr(12, 4) != "IHDR") return std::nullopt;
  auto be32 = [&](std::size_t at) {
    // Each byte is made unsigned before it is widened, or a value from 0x80 up could spread its
    // sign into the higher bits. The bytes 00 00 04 00 give 1024.
    return (static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) << 24) |
           (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 3]));
  };
  return PngSize{be32(16), be32(20)};
}

}  // namespace quenvart::scrapper::extraction
