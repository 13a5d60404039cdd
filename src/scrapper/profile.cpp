#include "scrapper/profile.hpp"

#include <fcntl.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "chrome_manager/owned_browsers.hpp"
#include "logging.hpp"
#include "platform/files.hpp"
#include "platform/process_checks.hpp"
#include "platform/paths.hpp"
#include "platform/runtime.hpp"
#include "platform/uuid.hpp"
#include "record/record.hpp"

namespace fs = std::filesystem;

namespace quenvart::scrapper {

fs::path browser_session_user_data_dir() {
  fs::path base;
  if (auto data = platform::user_data_dir()) {
    base = *data;
  } else if (auto home = platform::home_dir()) {
    base = *home;
  } else {
    std::error_code ec;
    base = fs::current_path(ec);
  }
  return base / "quenvart" / "browser_sessions" / "default_profile";
}

void make_private_profile_folder(const fs::path& folder, std::error_code& ec) {
  platform::create_folders(folder, 0700, ec);
  if (ec) return;
  for (const fs::path& p : {folder.parent_path(), folder}) {
    if (!platform::narrow_folder_to_owner(p))
      log_warn(fmt::format("Failed to make {} private to its user: {}", p.string(), platform::os_error_text(errno)));
  }
}

namespace {

constexpr const char* kTemporaryFolder = "temporary_profiles";
constexpr const char* kLockFile = ".quenvart-session";
// A temporary folder without its lock file is taken for one being made
// until it is this old.
constexpr auto kUnlockedLeftoverAge = std::chrono::hours(1);
// How long a quit browser gets to close by itself before it is ended.
constexpr std::chrono::milliseconds kQuitPatience{5000};

// The folders our sessions use, and which of them are closing.
struct Claims {
  std::mutex mutex;
  std::condition_variable released;
  std::map<fs::path, ProfileLease*> held;
  std::map<ProfileLease*, bool> leases;  // every lease not finished; true while closing
};

Claims& claims() {
  static auto* c = new Claims();  // lives until the process ends
  return *c;
}

// A browser that a driver started and that outlived its driver.
bool leftover_browser(const platform::ProcessFacts& p) {
  return chrome_manager::started_by_webdriver(p) && !chrome_manager::parent_is_driver(p);
}

// Ends the leftover browser that holds `folder`; true when the folder is free
// afterwards. In a folder that one of our sessions holds (`ours`) any browser
// a driver started is that session's, whether its driver still runs or not.
bool free_from_leftover(const fs::path& folder, bool ours = false) {
  const auto holder = chrome_manager::profile_holder(folder);
  if (!holder) return true;
  const auto facts = platform::process_facts(*holder);
  if (!facts) return true;
  if (!(ours ? chrome_manager::started_by_webdriver(*facts) : leftover_browser(*facts))) return false;
  if (!ours)
    log_warn(fmt::format("Ending browser process {} that was left running on {} by an earlier run", *holder,
                         folder.string()));
  platform::end_process(*holder, facts->start_time, chrome_manager::kBrowserGrace);
  return !chrome_manager::profile_holder(folder);
}

// Removes the temporary profiles whose session is gone (their program was
// killed): their lock is free. Folders of live sessions hold their lock.
void remove_leftover_temporaries(const fs::path& root) {
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path folder = it->path();
    std::error_code sec;
    if (!fs::is_directory(folder, sec)) continue;
    const platform::UniqueFd fd = platform::open_file(folder / kLockFile, O_RDWR | O_CLOEXEC);
    if (!fd) {
      const auto age = fs::file_time_type::clock::now() - fs::last_write_time(folder, sec);
      if (sec || age < kUnlockedLeftoverAge) continue;
    } else if (!platform::try_lock_exclusive(fd.get())) {
      continue;  // a live session's folder
    }
    if (free_from_leftover(folder)) {
      fs::remove_all(folder, sec);
      log_info(fmt::format("Removed the temporary browser profile {} left by an earlier run", folder.string()));
    }
  }
}

std::string system_text(const std::error_code& ec) { return ec.message(); }

// A browser's helper processes can still write into its profile for a moment
// after the browser itself has ended (its network state, its preferences),
// longer on a busy machine: a removed temporary profile is looked for again
// a few times on a worker and removed again if it came back.
constexpr int kLateSweeps = 10;
constexpr auto kLateSweepPause = std::chrono::milliseconds(300);

void sweep_later(const fs::path& folder) {
  try {
    platform::TaskRuntime::get().spawn([folder] {
      for (int i = 0; i < kLateSweeps; ++i) {
        std::this_thread::sleep_for(kLateSweepPause);
        std::error_code ec;
        if (fs::exists(folder, ec)) fs::remove_all(folder, ec);
      }
    });
  } catch (...) {
    // No worker to be had (the program is ending): the next run's start
    // removes what is left (remove_leftover_temporaries).
  }
}

// Whether Chrome's JSON file can be read as the object it must be. A file
// that cannot be read at all (no permission) is left for Chrome to report.
bool damaged_json_file(const fs::path& file) {
  std::string text;
  try {
    text = platform::read_file(file);
  } catch (const platform::FileError&) {
    return false;
  }
  const json value = json::parse(text, nullptr, false);
  return value.is_discarded() || !value.is_object();
}

}  // namespace

std::vector<fs::path> repair_damaged_profile(const fs::path& user_data_dir) {
  std::vector<fs::path> moved;
  for (const fs::path& file : {user_data_dir / "Local State", user_data_dir / "Default" / "Preferences"}) {
    std::error_code ec;
    // A symbolic link is judged by the file it leads to, and it is the link
    // that is moved aside: nothing is written outside the profile. What is
    // not a regular file (a folder, a pipe) is not read.
    const fs::file_status own = fs::symlink_status(file, ec);
    if (!fs::is_regular_file(own) && !fs::is_symlink(own)) continue;
    if (!fs::is_regular_file(fs::status(file, ec)) || !damaged_json_file(file)) continue;
    // In UTC, as the name says (fmt formats a system time point in local time).
    const std::string stamp =
        fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())));
    fs::path aside = file;
    aside += ".damaged-" + stamp;
    for (int n = 2; fs::exists(fs::symlink_status(aside, ec)); ++n) {
      aside = file;
      aside += fmt::format(".damaged-{}-{}", stamp, n);
    }
    try {
      platform::rename_file(file, aside);
    } catch (const platform::FileError& e) {
      throw std::runtime_error(fmt::format(
          "The browser profile's {} is damaged and could not be moved aside ({}). Clear the browser profile "
          "(Clear Session Data in the browser settings) or remove {}",
          file.string(), e.what(), file.string()));
    }
    log_warn(fmt::format("The browser profile's {} could not be read (empty or not JSON); moved aside as {}",
                         file.string(), aside.filename().string()));
    moved.push_back(aside);
  }
  return moved;
}

ProfileLease::ProfileLease(fs::path folder, bool temporary, platform::UniqueFd lock_fd)
    : folder_(std::move(folder)), temporary_(temporary), lock_fd_(std::move(lock_fd)) {}

ProfileLease::~ProfileLease() { finish(); }

std::shared_ptr<ProfileLease> ProfileLease::acquire(const fs::path& persistent) {
  Claims& c = claims();
  std::unique_lock lock(c.mutex);
  const fs::path root = persistent.parent_path() / kTemporaryFolder;
  remove_leftover_temporaries(root);

  // The persistent profile, unless one of our sessions uses it; wait for one
  // that is closing.
  bool in_use = false;
  const auto until = std::chrono::steady_clock::now() + kClosingWait;
  for (;;) {
    auto it = c.held.find(persistent);
    if (it == c.held.end()) break;
    if (!c.leases[it->second] || c.released.wait_until(lock, until) == std::cv_status::timeout) {
      in_use = c.held.count(persistent) > 0;
      break;
    }
  }
  std::string reason;
  if (in_use) {
    reason = "another run of this program is using it";
  } else if (!free_from_leftover(persistent)) {
    reason = "another browser is using it";
  } else {
    std::error_code ec;
    make_private_profile_folder(persistent, ec);
    if (ec) throw std::runtime_error(system_text(ec));
    // No browser holds it now: what Chrome cannot read is moved aside.
    repair_damaged_profile(persistent);
    std::shared_ptr<ProfileLease> lease(new ProfileLease(persistent, false, platform::UniqueFd()));
    c.held[persistent] = lease.get();
    c.leases[lease.get()] = false;
    return lease;
  }

  // A temporary profile of its own, locked while the session lives.
  std::error_code ec;
  make_private_profile_folder(root, ec);
  if (ec) throw std::runtime_error(system_text(ec));
  const fs::path folder = root / ("run-" + platform::new_uuid_v4());
  platform::create_folders(folder, 0700, ec);
  if (ec) throw std::runtime_error(system_text(ec));
  platform::UniqueFd fd = platform::open_file(folder / kLockFile, O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd) platform::try_lock_exclusive(fd.get());
  std::shared_ptr<ProfileLease> lease(new ProfileLease(folder, true, std::move(fd)));
  lease->note_ = fmt::format(
      "The browser profile is in use ({}): this run uses a temporary profile, removed when its session closes: {}",
      reason, folder.string());
  log_info(lease->note_);
  c.held[folder] = lease.get();
  c.leases[lease.get()] = false;
  return lease;
}

void ProfileLease::adopt(pid_t browser) {
  if (!chrome_manager::OwnedBrowsers::adopt(browser)) return;
  std::lock_guard lock(mutex_);
  browser_ = browser;
}

std::optional<pid_t> ProfileLease::browser() const {
  std::lock_guard lock(mutex_);
  return browser_;
}

void ProfileLease::end_hung_browser() {
  const auto held = browser();
  if (!held) return;
  log_warn(fmt::format("Ending browser process {} on {}: it stopped answering its session", *held, folder_.string()));
  chrome_manager::OwnedBrowsers::end_hung(*held);
}

void ProfileLease::closing() {
  Claims& c = claims();
  std::lock_guard lock(c.mutex);
  auto it = c.leases.find(this);
  if (it != c.leases.end()) it->second = true;
}

void ProfileLease::finish() {
  std::optional<pid_t> browser;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    browser = browser_;
  }
  if (browser) chrome_manager::OwnedBrowsers::end(*browser, kQuitPatience);
  if (temporary_) {
    free_from_leftover(folder_, true);  // a browser whose start we never learnt of
    lock_fd_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
    if (ec) log_warn(fmt::format("Could not remove the temporary browser profile {}: {}", folder_.string(), ec.message()));
    sweep_later(folder_);
  }
  Claims& c = claims();
  {
    std::lock_guard lock(c.mutex);
    auto it = c.held.find(folder_);
    if (it != c.held.end() && it->second == this) c.held.erase(it);
    c.leases.erase(this);
  }
  c.released.notify_all();
}

void ProfileLease::end_all() {
  chrome_manager::OwnedBrowsers::end_all();
  // The folders by value: a session may finish meanwhile.
  std::vector<std::pair<fs::path, bool>> open;
  {
    Claims& c = claims();
    std::lock_guard lock(c.mutex);
    for (const auto& [lease, closing] : c.leases) open.emplace_back(lease->folder_, lease->temporary_);
  }
  // Browsers still starting were never adopted: the folder's holder tells.
  for (const auto& [folder, temporary] : open) free_from_leftover(folder, true);
  for (const auto& [folder, temporary] : open) {
    if (!temporary) continue;
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
}

}  // namespace quenvart::scrapper
