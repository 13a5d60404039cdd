// Download and installation of the ChromeDriver that matches Chrome: the
// Chrome for Testing list, the matching rules, the download, a safe
// extraction, the check of the unpacked driver, and the installation record.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "chrome_manager/internal.hpp"
#include "chrome_manager/manager.hpp"
#include "platform/chrome_version.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/process.hpp"
#include "platform/shared_library.hpp"
#include "platform/zip_library.hpp"

namespace fs = std::filesystem;

namespace quenvart::chrome_manager {

namespace {

using detail::path_present;

constexpr const char* kDefaultCftBaseUrl = "https://googlechromelabs.github.io";
constexpr const char* kVersionsPath = "/chrome-for-testing/known-good-versions-with-downloads.json";
constexpr std::chrono::seconds kListTimeLimit{30};
constexpr std::size_t kMaxListBytes = 64u << 20;
constexpr std::size_t kMaxArchiveBytes = 256u << 20;
// What an archive may unpack to.
constexpr std::uint64_t kMaxExtractedBytes = 512ull << 20;
constexpr zip_int64_t kMaxEntries = 10000;
constexpr std::chrono::seconds kDriverCheckTimeLimit{10};

using platform::console::out;

using platform::os_error_text;

// Downloads go over HTTPS; plain http is taken only from a loopback address
// (a local stand-in of the endpoint).
bool https_url(const std::string& url) {
  return url.size() > 8 && (url.compare(0, 8, "https://") == 0 || url.compare(0, 8, "HTTPS://") == 0);
}
void check_download_url(const std::string& url) {
  if (https_url(url)) return;
  if (url.rfind("http://", 0) == 0 && platform::is_loopback_url(url)) return;
  throw std::runtime_error(fmt::format("refusing {}: downloads must use https (plain http only from a loopback address)", url));
}

std::vector<std::string> split_dots(const std::string& v) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = v.find('.', start);
    parts.push_back(v.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

std::string part(const std::vector<std::string>& parts, std::size_t i) { return i < parts.size() ? parts[i] : "0"; }

const json* platform_item(const json& entry, const std::string& platform) {
  if (!entry.is_object()) return nullptr;
  auto d = entry.find("downloads");
  if (d == entry.end() || !d->is_object()) return nullptr;
  auto c = d->find("chromedriver");
  if (c == d->end() || !c->is_array() || c->empty()) return nullptr;
  for (const auto& item : *c) {
    if (!item.is_object()) continue;
    auto p = item.find("platform");
    if (p != item.end() && p->is_string() && p->get<std::string>() == platform) return &item;
  }
  return nullptr;
}

// A stored name that could write outside the target folder.
bool unsafe_entry_name(const std::string& name) {
  if (name.empty() || name.front() == '/') return true;
  std::size_t start = 0;
  for (;;) {
    auto slash = name.find('/', start);
    std::string_view piece(name.data() + start, (slash == std::string::npos ? name.size() : slash) - start);
    if (piece == "..") return true;
    if (slash == std::string::npos) return false;
    start = slash + 1;
  }
}

std::string zip_message(zip_t* za) { return platform::zip().strerror(za); }

struct ZipCloser {
  zip_t* za;
  ~ZipCloser() {
    if (za) platform::zip().discard(za);
  }
};

std::mutex& install_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::string ChromeDriverManager::cft_base_url() {
  const char* v = std::getenv("QUENVART_CFT_BASE_URL");
  return v && *v ? std::string(v) : std::string(kDefaultCftBaseUrl);
}

ChromeDriverChoice ChromeDriverManager::select_chromedriver(const json& list, const std::string& chrome_version,
                                                            const std::string& platform) {
  const json* versions = nullptr;
  if (list.is_object()) {
    auto it = list.find("versions");
    if (it != list.end() && it->is_array()) versions = &*it;
  }
  if (!versions) throw ProvisioningError("Invalid versions format");
  out(fmt::format("Target platform: {}\n", platform));
  const auto chrome = split_dots(chrome_version);
  out(fmt::format("Chrome version parts - Major: {}, Minor: {}, Build: {}\n", part(chrome, 0), part(chrome, 1),
                  part(chrome, 2)));

  struct Candidate {
    const json* entry;
    unsigned priority;
  };
  std::vector<Candidate> candidates;
  for (const auto& entry : *versions) {
    const json* version = nullptr;
    if (entry.is_object()) {
      auto it = entry.find("version");
      if (it != entry.end() && it->is_string()) version = &*it;
    }
    if (!version) throw ProvisioningError("Invalid version format");
    if (!platform_item(entry, platform)) continue;
    const std::string text = version->get<std::string>();
    const auto v = split_dots(text);
    if (text == chrome_version) {
      out(fmt::format("Found exact match: {}\n", text));
      candidates.insert(candidates.begin(), {&entry, 0});
    } else if (part(v, 0) == part(chrome, 0) && part(v, 1) == part(chrome, 1) && part(v, 2) == part(chrome, 2)) {
      out(fmt::format("Found same major.minor.build: {}\n", text));
      candidates.push_back({&entry, 1});
    } else if (part(v, 0) == part(chrome, 0) && part(v, 1) == part(chrome, 1)) {
      out(fmt::format("Found same major.minor: {}\n", text));
      candidates.push_back({&entry, 2});
    } else if (part(v, 0) == part(chrome, 0)) {
      out(fmt::format("Found same major version: {}\n", text));
      candidates.push_back({&entry, 3});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.priority < b.priority; });
  if (candidates.empty()) {
    out("Available ChromeDriver versions:\n");
    std::size_t shown = 0;
    for (auto it = versions->rbegin(); it != versions->rend() && shown < 10; ++it, ++shown)
      out(fmt::format("  - {}\n", (*it)["version"].get<std::string>()));
    throw ProvisioningError(fmt::format(
        "No compatible ChromeDriver version found for Chrome {} (tried multiple matching strategies)", chrome_version));
  }
  const Candidate& best = candidates.front();
  ChromeDriverChoice choice;
  choice.version = (*best.entry)["version"].get<std::string>();
  choice.priority = best.priority;
  out(fmt::format("Selected ChromeDriver version: {} (priority: {})\n", choice.version, choice.priority));
  const json& downloads = (*best.entry)["downloads"]["chromedriver"];
  if (!downloads.is_array()) throw ProvisioningError("No chromedriver downloads found");
  const json* item = platform_item(*best.entry, platform);
  if (!item) throw ProvisioningError(fmt::format("No chromedriver for platform: {}", platform));
  auto url = item->find("url");
  if (url == item->end() || !url->is_string()) throw ProvisioningError("Invalid download URL");
  choice.download = {platform, url->get<std::string>()};
  return choice;
}

ChromeDriverChoice ChromeDriverManager::get_chromedriver_version(const std::string& chrome_version,
                                                                 const std::string& base_url,
                                                                 std::chrono::milliseconds stall_limit) {
  std::string base = base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = base + kVersionsPath;
  platform::HttpResponse response;
  try {
    check_download_url(url);
    platform::HttpRequest req;
    req.url = url;
    req.timeout = kListTimeLimit;
    req.stall_timeout = stall_limit;
    req.https_only = https_url(url);
    req.max_body_bytes = kMaxListBytes;
    response = platform::http_request(req);
  } catch (const std::exception& e) {
    throw ProvisioningError(fmt::format("Failed to fetch ChromeDriver versions: {}", e.what()));
  }
  json list;
  try {
    list = record::parse_json(response.body);
  } catch (const std::exception& e) {
    throw ProvisioningError(fmt::format("Failed to parse versions response: {}", e.what()));
  }
  return select_chromedriver(list, chrome_version, target_platform());
}

void ChromeDriverManager::download_file(const std::string& url, const fs::path& target,
                                        std::chrono::milliseconds stall_limit, SlowLimit slow_limit) {
  platform::HttpResponse response;
  try {
    check_download_url(url);
    platform::HttpRequest req;
    req.url = url;
    req.https_only = https_url(url);
    req.max_body_bytes = kMaxArchiveBytes;
    // No limit on the whole (an archive may come slowly), only on a
    // transfer that stops or that trickles.
    req.stall_timeout = stall_limit;
    req.low_speed = {slow_limit.bytes_per_second, slow_limit.period};
    response = platform::http_request(req);
  } catch (const platform::HttpError& e) {
    if (std::string_view(e.what()) == "response body too large")
      throw ProvisioningError(fmt::format("Failed to download file: the archive is larger than {} MiB",
                                          kMaxArchiveBytes >> 20));
    // A response had begun: its body is what failed.
    if (e.status() != 0) throw ProvisioningError(fmt::format("Failed to download file: {}", e.what()));
    throw ProvisioningError(fmt::format("Failed to start download: {}", e.what()));
  } catch (const std::exception& e) {
    throw ProvisioningError(fmt::format("Failed to start download: {}", e.what()));
  }
  try {
    platform::write_file(target, response.body, 0644);
  } catch (const platform::FileError& e) {
    const char* what = e.step() == platform::FileError::Step::Open ? "Failed to create file" : "Failed to write file";
    throw ProvisioningError(fmt::format("{}: {}", what, e.what()));
  }
}

void ChromeDriverManager::extract_zip(const fs::path& archive, const fs::path& target) {
  if (!path_present(target)) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) throw ProvisioningError(fmt::format("Failed to create extract directory: {}", ec.message()));
  }
  {
    const platform::UniqueFd fd = platform::open_file(archive, O_RDONLY | O_CLOEXEC);
    if (!fd) throw ProvisioningError(fmt::format("Failed to open zip file: {}", os_error_text(errno)));
  }
  const platform::ZipLibrary* loaded = nullptr;
  try {
    loaded = &platform::zip();
  } catch (const platform::LibraryError& e) {
    throw ProvisioningError(fmt::format("Failed to read zip archive: {}", e.what()));
  }
  const platform::ZipLibrary& z = *loaded;
  int code = 0;
  zip_t* za = z.open(archive.c_str(), ZIP_RDONLY, &code);
  if (!za) {
    zip_error_t ze;
    z.error_init_with_code(&ze, code);
    std::string msg = z.error_strerror(&ze);
    z.error_fini(&ze);
    throw ProvisioningError(fmt::format("Failed to read zip archive: {}", msg));
  }
  ZipCloser closer{za};
  const zip_int64_t count = z.get_num_entries(za, 0);
  if (count < 0) throw ProvisioningError(fmt::format("Failed to read zip archive: {}", zip_message(za)));
  if (count > kMaxEntries)
    throw ProvisioningError(
        fmt::format("Failed to read zip archive: {} entries, more than the {} this archive may hold", count, kMaxEntries));

  std::uint64_t total = 0;
  auto too_large = [] {
    return ProvisioningError(
        fmt::format("Failed to extract file: the archive unpacks to more than {} MiB", kMaxExtractedBytes >> 20));
  };
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    z.stat_init(&st);
    if (z.stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      throw ProvisioningError(fmt::format("Failed to read zip entry: {}", zip_message(za)));
    const std::string name = st.name;
    if (unsafe_entry_name(name)) {
      out(fmt::format("Skipping archive entry outside the extract folder: {}\n", name));
      continue;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    mode_t mode = 0;
    if (z.file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX)
      mode = static_cast<mode_t>(attributes >> 16);
    const bool is_dir = !name.empty() && name.back() == '/';
    const mode_t type = mode & S_IFMT;
    if (type != 0 && type != S_IFREG && type != S_IFDIR) {
      // Symbolic links, devices and the like are never created.
      out(fmt::format("Skipping archive entry that is not a plain file or folder: {}\n", name));
      continue;
    }
    const fs::path path = target / name;
    std::error_code ec;
    if (is_dir) {
      fs::create_directories(path, ec);
      if (ec) throw ProvisioningError(fmt::format("Failed to create directory: {}", ec.message()));
    } else {
      const fs::path parent = path.parent_path();
      if (!path_present(parent)) {
        fs::create_directories(parent, ec);
        if (ec) throw ProvisioningError(fmt::format("Failed to create parent directory: {}", ec.message()));
      }
      if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxExtractedBytes - std::min(total, kMaxExtractedBytes))
        throw too_large();
      platform::UniqueFd fd = platform::open_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (!fd) throw ProvisioningError(fmt::format("Failed to create output file: {}", os_error_text(errno)));
      zip_file_t* zf = z.fopen_index(za, static_cast<zip_uint64_t>(i), 0);
      if (!zf) {
        throw ProvisioningError(fmt::format("Failed to extract file: {}", zip_message(za)));
      }
      char buf[65536];
      std::string failure;
      for (;;) {
        const zip_int64_t n = z.fread(zf, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
          failure = z.file_strerror(zf);
          break;
        }
        total += static_cast<std::uint64_t>(n);
        if (total > kMaxExtractedBytes) {
          failure = "too large";
          break;
        }
        try {
          platform::write_all(fd.get(), std::string_view(buf, static_cast<std::size_t>(n)));
        } catch (const platform::FileError& e) {
          failure = e.what();
          break;
        }
      }
      z.fclose(zf);
      if (fd.close() != 0 && failure.empty()) failure = os_error_text(errno);
      if (failure == "too large") throw too_large();
      if (!failure.empty()) throw ProvisioningError(fmt::format("Failed to extract file: {}", failure));
    }
    if (mode & 07777) {
      // No set-id or sticky bits and no write for group and others; the
      // owner keeps access to its folders.
      mode_t bits = mode & 0755;
      if (is_dir) bits |= 0700;
      if (!platform::set_file_mode(path, bits))
        throw ProvisioningError(fmt::format("Failed to set permissions: {}", os_error_text(errno)));
    }
  }
}

fs::path ChromeDriverManager::find_file_recursive(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw ProvisioningError(fmt::format("Failed to read directory: {}", ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw ProvisioningError(fmt::format("Failed to read directory entry: {}", ec.message()));
    const fs::path p = it->path();
    std::error_code sec;
    if (p.filename() == name && fs::is_regular_file(p, sec)) return p;
    // Folders are searched at once; links to folders are not followed.
    if (fs::is_directory(fs::symlink_status(p, sec))) {
      try {
        return find_file_recursive(p, name);
      } catch (const ProvisioningError&) {
      }
    }
  }
  if (ec) throw ProvisioningError(fmt::format("Failed to read directory entry: {}", ec.message()));
  throw ProvisioningError(fmt::format("File not found: {}", name));
}

fs::path ChromeDriverManager::find_chromedriver_executable(const fs::path& dir) {
  return find_file_recursive(dir, get_chromedriver_filename());
}

void ChromeDriverManager::verify_chromedriver(const fs::path& driver, const std::string& version) {
  auto fail = [](const std::string& why) {
    return ProvisioningError(fmt::format("ChromeDriver verification failed: {}", why));
  };
  unsigned char header[20] = {0};
  {
    const platform::UniqueFd fd = platform::open_file(driver, O_RDONLY | O_CLOEXEC);
    if (!fd) throw fail(os_error_text(errno));
    const long n = platform::read_some(fd.get(), header, sizeof header);
    if (n != static_cast<long>(sizeof header)) throw fail("the file is not an executable program");
  }
#if defined(__x86_64__)
  constexpr unsigned kMachine = 62;  // EM_X86_64
  constexpr const char* kMachineName = "x86-64";
#elif defined(__aarch64__)
  constexpr unsigned kMachine = 183;  // EM_AARCH64
  constexpr const char* kMachineName = "aarch64";
#else
#error "unsupported machine"
#endif
  const bool elf = header[0] == 0x7F && header[1] == 'E' && header[2] == 'L' && header[3] == 'F';
  const bool class64 = header[4] == 2;  // ELFCLASS64
  const bool little = header[5] == 1;   // ELFDATA2LSB
  const unsigned machine = header[18] | (header[19] << 8);
  const unsigned type = header[16] | (header[17] << 8);
  if (!elf || !class64 || !little || machine != kMachine || (type != 2 && type != 3))
    throw fail(fmt::format("the file is not a 64-bit {} Linux executable", kMachineName));
  platform::RunResult run;
  try {
    run = platform::run_capture({driver.string(), "--version"}, kDriverCheckTimeLimit);
  } catch (const std::exception& e) {
    throw fail(fmt::format("it cannot be run: {}", e.what()));
  }
  if (run.timed_out)
    throw fail(fmt::format("`--version` gave no answer within {} seconds", kDriverCheckTimeLimit.count()));
  const std::string said(detail::trim(run.out));
  const auto words = platform::split_words(said);
  const bool names_driver = std::find(words.begin(), words.end(), "ChromeDriver") != words.end();
  const auto reported = platform::parse_chrome_version(said);
  if (!names_driver || !reported || *reported != version)
    throw fail(fmt::format("it reports '{}' instead of ChromeDriver {}", said, version));
}

ChromeDriverInstallation ChromeDriverManager::download_chromedriver(const AppHandle& app,
                                                                    const std::string& chrome_version,
                                                                    const std::string& base_url,
                                                                    std::chrono::milliseconds stall_limit,
                                                                    SlowLimit slow_limit) {
  // One installation at a time: two would write the same files.
  std::lock_guard lock(install_mutex());
  out(fmt::format("Looking for ChromeDriver for Chrome version: {}\n", chrome_version));
  const ChromeDriverChoice choice = get_chromedriver_version(chrome_version, base_url, stall_limit);
  const fs::path dir = get_chromedriver_dir(app);
  const fs::path zip_path = dir / "chromedriver.zip";
  const fs::path extract_dir = dir / "extracted";
  out(fmt::format("Downloading ChromeDriver from: {}\n", choice.download.url));
  download_file(choice.download.url, zip_path, stall_limit, slow_limit);
  extract_zip(zip_path, extract_dir);
  const fs::path found = find_chromedriver_executable(extract_dir);
  out(fmt::format("Found ChromeDriver in archive: {}\n", found.string()));

  // The new driver is written beside the installed one and renamed over it,
  // so a driver that is running keeps working until it is replaced. It is
  // written through a descriptor that no started program inherits, synced
  // and closed before anything starts it (a start that still meets a copy of
  // that descriptor in a child being started is tried again: process.hpp).
  const fs::path installed = dir / get_chromedriver_filename();
  const fs::path staged = dir / "chromedriver.new";
  std::error_code ec;
  fs::remove(staged, ec);
  try {
    platform::copy_file_atomic(found, staged, {.mode = 0755});
  } catch (const platform::FileError& e) {
    throw ProvisioningError(fmt::format("Failed to move chromedriver: {}", e.what()));
  }
  if (!platform::set_file_mode(staged, 0755)) {
    const int err = errno;
    fs::remove(staged, ec);
    throw ProvisioningError(fmt::format("Failed to set executable permissions: {}", os_error_text(err)));
  }
  try {
    verify_chromedriver(staged, choice.version);
  } catch (...) {
    fs::remove(staged, ec);
    throw;
  }
  try {
    platform::rename_file(staged, installed);
  } catch (const platform::FileError& e) {
    fs::remove(staged, ec);
    throw ProvisioningError(fmt::format("Failed to move chromedriver: {}", e.what()));
  }

  ChromeDriverInstallation record{chrome_version, choice.version, installed.string(), platform::now_rfc3339()};
  std::string text;
  try {
    text = serialize_installation(record);
  } catch (const std::exception& e) {
    throw ProvisioningError(fmt::format("Failed to serialize installation info: {}", e.what()));
  }
  // Written beside and renamed, so a reader never sees half a record.
  try {
    platform::write_file_atomic(dir / "installation.json", text, {.mode = 0644});
  } catch (const platform::FileError& e) {
    throw ProvisioningError(fmt::format("Failed to write installation file: {}", e.what()));
  }

  fs::remove(zip_path, ec);
  fs::remove_all(extract_dir, ec);
  out(fmt::format("ChromeDriver {} installed at: {}\n", choice.version, installed.string()));
  return record;
}

}  // namespace quenvart::chrome_manager
