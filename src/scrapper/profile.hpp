// Where the persistent browser profile lives: the Chrome user-data folder that
// every run's new browser and the profile commands use, and which folder a
// new browser of a run really gets.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fd.hpp"

namespace quenvart::scrapper {

// <base>/quenvart/browser_sessions/default_profile, the base being the user's
// data folder, else the home folder, else the working folder. Chrome's
// profile inside it is "Default". The folder is not created here.
std::filesystem::path browser_session_user_data_dir();

// Makes a folder that holds browser profiles (the persistent profile, the
// folder of the temporary ones) ready for a browser. Chrome writes its log,
// its state and the user's logins into it: it and every folder above it that
// is missing are made for the user alone (0700, as Chrome makes its own),
// and it and the folder that holds it ("browser_sessions"), where an earlier
// version made them readable by others, are narrowed to the user (a mode
// that cannot be set is logged). `ec` is the error of a folder that cannot
// be made.
void make_private_profile_folder(const std::filesystem::path& folder, std::error_code& ec);

// The files of a Chrome user-data folder that the driver and Chrome read
// before a session can start: "Local State" and the "Default" profile's
// "Preferences". One that is not a JSON object (left empty by a full disk,
// cut short by a crash) fails every New Session ("session not created"). Each
// such file is moved aside beside itself as "<name>.damaged-<UTC time>"
// (Chrome makes it anew) and the move is logged; the rest of the folder
// stays. A symbolic link in a file's place is judged by the file it leads
// to, and the link itself is moved aside (that file stays as it is). Returns the new names of the files moved aside. Throws
// std::runtime_error naming the file and how to clear the profile when a
// damaged file cannot be moved aside.
std::vector<std::filesystem::path> repair_damaged_profile(const std::filesystem::path& user_data_dir);

// The profile folder of one new browser, from the moment the session set-up
// chooses it until the session's browser has ended.
//
// Only one Chrome can hold a profile folder. A run gets the persistent
// profile (its damaged files moved aside: repair_damaged_profile) unless it
// is held:
//   - by a browser of another running session of this program, or by any
//     browser that is not a leftover of ours (the user's own browser, a live
//     session of another program): the run gets a temporary profile of its
//     own, removed when its session closes, and says so (note());
//   - by a session of ours that is closing: the run waits for its browser to
//     end (at most kClosingWait), then takes the profile;
//   - by a browser that a driver of ours started and that outlived its driver
//     (the driver was killed, the program was killed): that browser is ended
//     first.
// Temporary profiles left behind by a program that was killed are removed,
// with their leftover browsers, the next time a profile is chosen.
class ProfileLease {
 public:
  static constexpr auto kClosingWait = std::chrono::seconds(20);

  // Chooses the folder (created when missing) for a new browser. Throws
  // std::runtime_error with the system's text when no folder can be made.
  static std::shared_ptr<ProfileLease> acquire(const std::filesystem::path& persistent);

  ~ProfileLease();
  ProfileLease(const ProfileLease&) = delete;
  ProfileLease& operator=(const ProfileLease&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  bool temporary() const { return temporary_; }
  // What the run's log should say about the choice (empty for the plain
  // persistent profile).
  const std::string& note() const { return note_; }

  // The browser that New Session started on the folder.
  void adopt(pid_t browser);
  std::optional<pid_t> browser() const;
  // The session is being quit: a run that wants the persistent profile now
  // waits for finish() instead of taking a temporary one.
  void closing();
  // The session's browser stopped answering: it is ended at once, with the
  // processes it started; finish() still gives the folder back.
  void end_hung_browser();
  // After the session was quit (or could not be): waits a little for its
  // browser to end, ends it when it does not, removes a temporary folder and
  // gives the folder back. Idempotent.
  void finish();

  // The program ends: every browser of our sessions is ended and every
  // temporary profile removed.
  static void end_all();

 private:
  ProfileLease(std::filesystem::path folder, bool temporary, platform::UniqueFd lock_fd);

  std::filesystem::path folder_;
  bool temporary_ = false;
  platform::UniqueFd lock_fd_;  // a temporary folder's lock: held while the folder is in use
  std::string note_;
  mutable std::mutex mutex_;
  std::optional<pid_t> browser_;
  bool finished_ = false;
};

}  // namespace quenvart::scrapper
