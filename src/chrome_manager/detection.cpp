// Chrome detection, the driver folder and the installation record.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "chrome_manager/internal.hpp"
#include "chrome_manager/manager.hpp"
#include "logging.hpp"
#include "platform/chrome_version.hpp"
#include "platform/files.hpp"
#include "platform/console.hpp"
#include "platform/process.hpp"
#include "platform/trust.hpp"

namespace fs = std::filesystem;

namespace quenvart::record {

// The schema is a function-local static: built on the first call, once even if threads race, and
// the returned reference stays valid until the program ends.
const Schema<chrome_manager::ChromeInfo>& SchemaOf<chrome_manager::ChromeInfo>::get() {
  using T = chrome_manager::ChromeInfo;
  static const Schema<T> s =
      Schema<T>("ChromeInfo").field("version", &T::version).field("path", &T::path).field("is_installed", &T::is_installed);
  return s;
}

const Schema<chrome_manager::ChromeDriverInstallationInfo>&
SchemaOf<chrome_manager::ChromeDriverInstallationInfo>::get() {
  using T = chrome_manager::ChromeDriverInstallationInfo;
  static const Schema<T> s = Schema<T>("ChromeDriverInstallationInfo")
                                 .field("is_installed", &T::is_installed)
                                 .field("chromedriver_version", &T::chromedriver_version)
                                 .field("chrome_version", &T::chrome_version)
                                 .field("needs_update", &T::needs_update);
  return s;
}

// These names are the keys written to installation.json. parse_installation holds its own list of
// the same four, so a name changed here alone would make newly written records fail with "missing
// field".
const Schema<chrome_manager::ChromeDriverInstallation>& SchemaOf<chrome_manager::ChromeDriverInstallation>::get() {
  using T = chrome_manager::ChromeDriverInstallation;
  static const Schema<T> s = Schema<T>("ChromeDriverInstallation")
                                 .field("chrome_version", &T::chrome_version)
                                 .field("chromedriver_version", &T::chromedriver_version)
                                 .field("chromedriver_path", &T::chromedriver_path)
                                 .field("installed_at", &T::installed_at);
  return s;
}

}  // namespace quenvart::record

namespace quenvart::chrome_manager {

namespace {

using detail::path_present;

using platform::console::out;

// Line and column (both 1-based) of the byte at `index`.
std::string position(const std::string& text, std::size_t index) {
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i <= index && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format("line {} column {}", line, column);
}

// Exactly the four whitespace characters JSON allows; std::isspace would also accept others.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One member of the top-level object of a JSON text that parsed already.
struct Member {
  // Decoded, with escapes resolved, while value_text stays raw JSON without the blanks around it.
  std::string key;
  std::size_t key_end = 0;    // index of the key's closing quote
  std::string value_text;
  std::size_t value_end = 0;  // index of the value's last byte
};

std::size_t skip_ws(const std::string& t, std::size_t i) {
  while (i < t.size() && is_ws(t[i])) ++i;
  // Equals t.size() when only blanks are left, so callers test the bound before they index.
  return i;
}

// Index of the closing quote of the string that starts at `i`.
std::size_t string_end(const std::string& t, std::size_t i) {
  for (std::size_t k = i + 1; k < t.size(); ++k) {
    if (t[k] == '\\') ++k;
    else if (t[k] == '"') return k;
  }
  return t.size() - 1;
}

// Splits the top-level object into members; returns the index of its '}'.
std::size_t scan_object(const std::string& t, std::vector<Member>& members) {
  // Relies on the caller having parsed the text as an object: the first byte that is not blank is
  // then the brace, and the scan needs no syntax checks of its own.
  std::size_t i = skip_ws(t, 0) + 1;  // past '{'
  for (;;) {
    i = skip_ws(t, i);
    if (i >= t.size() || t[i] == '}') return i;
    if (t[i] == ',') {
      ++i;
      continue;
    }
    Member m;
    const std::size_t ke = string_end(t, i);
    // Parsed with its quotes on, so a key spelled with escapes compares equal to the plain one.
    // The range excludes its end, hence the + 1.
    m.key = json::parse(t.begin() + static_cast<long>(i), t.begin() + static_cast<long>(ke) + 1).get<std::string>();
    m.key_end = ke;
    i = skip_ws(t, ke + 1) + 1;  // past ':'
    i = skip_ws(t, i);
    const std::size_t start = i;
    // Counts the brackets open inside the value. For [1,{"b":2}], the depth goes 1, 2, 1, 0; the
    // comma after the 1 is at depth 1 and passed over, and the last one, at depth 0, ends the
    // value.
    int depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        // Strings are jumped whole, so brackets and commas inside them are not counted.
        i = string_end(t, i) + 1;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      else if (c == '}' || c == ']') {
        // This brace closes the top-level object. The index stays on it, so that the outer loop
        // finds it and returns.
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0) {
        break;
      }
      ++i;
    }
    std::size_t end = i;
    while (end > start && is_ws(t[end - 1])) --end;
    m.value_text = t.substr(start, end - start);
    // A member of valid JSON has a value of at least one byte, so end - 1 does not go below start.
    m.value_end = end - 1;
    members.push_back(std::move(m));
  }
}

// A regular file that this process may execute.
bool runnable(const fs::path& p) {
  return !p.empty() && platform::is_executable_file(p);
}

// Makes every ProvisioningError an empty result, so callers treat a damaged record like an absent
// one. The reason is kept only if `error` is given.
std::optional<ChromeDriverInstallation> try_installation(const AppHandle& app, std::string* error = nullptr) {
  try {
    return ChromeDriverManager::get_chromedriver_installation(app);
  } catch (const ProvisioningError& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

}  // namespace

// Chosen when compiled, not when run. The last branch takes every system that is not Apple's.
std::string target_platform() {
#if defined(__APPLE__) && defined(__aarch64__)
  return "mac-arm64";
#elif defined(__APPLE__)
  return "mac-x64";
#else
  return "linux64";
#endif
}

std::vector<fs::path> ChromeDriverManager::chrome_candidate_paths() {
  const auto& paths = platform::chrome_application_paths();
  return {paths.begin(), paths.end()};
}

// The first candidate that passes all the checks wins, so the order of the list is the order of
// preference. A refused one is passed over without ending the search.
fs::path ChromeDriverManager::find_chrome_executable(const std::vector<fs::path>& candidates) {
  out("Searching for Chrome executable...\n");
  for (const auto& c : candidates) {
    if (!path_present(c)) continue;
    // A browser that another account could have put in place is never run.
    const auto file = platform::absolute_once(c);
    if (!file) continue;
    if (const auto why = platform::why_untrusted(*file)) {
      log_warn(fmt::format("Chrome at {} passed over: {}", file->string(), *why));
      continue;
    }
    // Returns the absolute path that was checked, not the candidate as given, so the file that
    // runs is looked up by the same path.
    return *file;
  }
  // Reached also when browsers exist but each was passed over; the warnings in the log then give
  // the reasons.
  throw ProvisioningError("Chrome not found on system");
}

std::string ChromeDriverManager::get_chrome_version(const fs::path& chrome) {
  out(fmt::format("Getting Chrome version from path: {}\n", chrome.string()));
  out("Trying standard --version approach...\n");
  std::string output;
  try {
    output = platform::chrome_version_output(chrome, {"--no-sandbox", "--disable-gpu", "--headless"});
  } catch (const platform::ProcessError& e) {
    // Callers catch ProvisioningError, so a failure to run the browser is turned into one.
    throw ProvisioningError(e.what());
  }
  // Checked before the text is used, because the version goes into JSON replies, which must be
  // UTF-8.
  if (!detail::valid_utf8(output))
    throw ProvisioningError("Failed to parse Chrome version output: invalid utf-8 sequence in the output");
  const std::string trimmed(detail::trim(output));
  out(fmt::format("Raw Chrome version output: '{}'\n", trimmed));
  auto version = platform::parse_chrome_version(trimmed);
  if (!version) throw ProvisioningError("Empty version output from Chrome");
  out(fmt::format("Extracted Chrome version: '{}'\n", *version));
  return *version;
}

// Creates the folder if it is absent, so even calls that only ask about the driver may write to
// the disk. On return the folder was either present or just created.
fs::path ChromeDriverManager::get_chromedriver_dir(const AppHandle& app) {
  auto base = app.app_data_dir();
  if (!base) throw ProvisioningError("Failed to get app data directory: no home folder or data folder is set");
  fs::path dir = *base / "chromedriver";
  log_info(fmt::format("ChromeDriver installation directory: {}", dir.string()));
  if (!path_present(dir)) {
    std::error_code ec;
    // Creates missing parents too. The error_code form does not throw filesystem_error for a
    // failed creation, which callers expecting ProvisioningError would miss.
    fs::create_directories(dir, ec);
    if (ec) throw ProvisioningError(fmt::format("Failed to create chromedriver directory: {}", ec.message()));
  }
  return dir;
}

// Parses the text twice. The parsed value shows that the syntax is valid but keeps neither
// repeated keys nor positions, so an object is scanned again as text to report both.
ChromeDriverInstallation ChromeDriverManager::parse_installation(const std::string& text) {
  json value = record::parse_json(text);
  ChromeDriverInstallation out;
  if (value.is_object()) {
    std::vector<Member> members;
    const std::size_t close = scan_object(text, members);
    // Keys, slots and seen are matched by index: a new field needs an entry in each, in the same
    // place, and the loops' bound of 4 raised.
    const std::string_view keys[] = {"chrome_version", "chromedriver_version", "chromedriver_path", "installed_at"};
    std::string* slots[] = {&out.chrome_version, &out.chromedriver_version, &out.chromedriver_path,
                            &out.installed_at};
    bool seen[4] = {false, false, false, false};
    for (const auto& m : members) {
      int index = -1;
      for (int k = 0; k < 4; ++k)
        if (m.key == keys[k]) index = k;
      // Unknown keys are ignored, so a record with extra fields still reads.
      if (index < 0) continue;
      if (seen[index])
        throw record::ReadError(fmt::format("duplicate field `{}` at {}", m.key, position(text, m.key_end)));
      try {
        *slots[index] = record::read<std::string>(json::parse(m.value_text));
      } catch (const record::ReadError& e) {
        throw record::ReadError(fmt::format("{} at {}", e.what(), position(text, m.value_end)));
      }
      seen[index] = true;
    }
    for (int k = 0; k < 4; ++k)
      if (!seen[k])
        throw record::ReadError(fmt::format("missing field `{}` at {}", keys[k], position(text, close)));
    return out;
  }
  // Here the value is not an object. The schema reader judges it, and its error is placed at the
  // last byte that is not blank.
  std::size_t end = text.size();
  while (end > 0 && is_ws(text[end - 1])) --end;
  try {
    return record::read<ChromeDriverInstallation>(value);
  } catch (const record::ReadError& e) {
    // The test for zero keeps the unsigned index from wrapping round.
    throw record::ReadError(fmt::format("{} at {}", e.what(), position(text, end ? end - 1 : 0)));
  }
}

std::string ChromeDriverManager::serialize_installation(const ChromeDriverInstallation& record) {
  return record::write(record).dump(2);
}

// Looking for the record creates the driver folder if needed. Failures to find, read or parse the
// file all leave as ProvisioningError, the one type try_installation turns into "no record".
ChromeDriverInstallation ChromeDriverManager::get_chromedriver_installation(const AppHandle& app) {
  const fs::path file = get_chromedriver_dir(app) / "installation.json";
  if (!path_present(file)) throw ProvisioningError("ChromeDriver not installed");
  std::string text;
  try {
    text = platform::read_file(file);
  } catch (const std::exception& e) {
    throw ProvisioningError(fmt::format("Failed to read installation file: {}", e.what()));
  }
  if (!detail::valid_utf8(text))
    throw ProvisioningError("Failed to read installation file: stream did not contain valid UTF-8");
  try {
    return parse_installation(text);
  } catch (const std::exception& e) {
    throw ProvisioningError(fmt::format("Failed to parse installation file: {}", e.what()));
  }
}

bool ChromeDriverManager::needs_chromedriver_update(const AppHandle& app, const std::string& chrome_version) {
  if (auto record = try_installation(app)) {
    // A recorded driver that cannot be run is as good as none.
    if (!runnable(record->chromedriver_path)) return true;
    return record->chrome_version != chrome_version;
  }
  // Can still throw if the folder cannot be located or created, although a failed record read was
  // swallowed above. The look at the file decides only the message; the answer is true either way.
  const fs::path dir = get_chromedriver_dir(app);
  if (path_present(dir / "chromedriver"))
    out("ChromeDriver executable found but no installation record - assuming update needed\n");
  return true;
}

// Throws when no browser is found or its version cannot be read; a missing driver only leaves the
// driver fields at their defaults.
ChromeDetectionResult ChromeDriverManager::detect_chrome(const AppHandle& app,
                                                         const std::vector<fs::path>& candidates) {
  log_info("Starting Chrome detection...");
  const fs::path chrome = find_chrome_executable(candidates);
  log_info(fmt::format("Found Chrome executable at: {}", chrome.string()));
  ChromeDetectionResult result;
  // The file may have gone since the search; the result then goes back with chrome_found not set.
  if (!path_present(chrome)) {
    log_warn("Chrome path does not exist!");
    return result;
  }
  out("Getting Chrome version...\n");
  result.version = get_chrome_version(chrome);
  out(fmt::format("Chrome version detected: {}\n", *result.version));
  result.path = chrome;
  // A readable record settles the matter: if the driver it names is missing, the direct path is
  // not tried and the driver counts as not installed.
  if (auto record = try_installation(app)) {
    result.chromedriver_path = fs::path(record->chromedriver_path);
    result.chromedriver_installed = path_present(record->chromedriver_path);
  } else {
    const fs::path direct = get_chromedriver_dir(app) / "chromedriver";
    out(fmt::format("No installation record found, checking direct path: {}\n", direct.string()));
    if (path_present(direct)) {
      out("Found ChromeDriver executable without installation record\n");
      result.chromedriver_path = direct;
      result.chromedriver_installed = true;
    }
  }
  out(fmt::format("Chrome detection complete - Version: {}, ChromeDriver installed: {}\n", *result.version,
                  result.chromedriver_installed));
  // Set last, so a result with chrome_found true also has its version and path.
  result.chrome_found = true;
  return result;
}

}  // namespace quenvart::chrome_manager
