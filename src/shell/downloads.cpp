/*
 * Takes a download from a staging folder to its final name. stage_download comes first; a finished
 * file then goes to land_download, which clears the staging folder itself on success. After a
 * failure download_failure_cause has to look before discard_download, because it measures what
 * lies in that folder. System errors surface as DownloadError carrying the system's text.
 */
#include "shell/downloads.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/files.hpp"
#include "shell/bridge.hpp"

namespace quenvart::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStagingPrefix = ".quenvart-download-";
constexpr unsigned kPrivateFile = 0600;
// Names tried when others take the free ones meanwhile.
constexpr int kLandingTries = 100;

std::string reason(int code) { return std::strerror(code); }

}  // namespace

StagedDownload stage_download(const fs::path& downloads, const std::string& suggested) {
  std::error_code ec;
  platform::create_folders(downloads, 0777, ec);  // as any folder the user makes
  if (ec) throw DownloadError(ec.message());
  // What a download of a program that was killed meanwhile left behind.
  platform::remove_ended_process_folders(downloads, kStagingPrefix);
  const auto folder = platform::make_process_folder(downloads, kStagingPrefix);
  if (!folder) throw DownloadError(reason(errno));
  return StagedDownload{*folder, unique_download_path(*folder, suggested)};
}

fs::path land_download(const StagedDownload& staged, const fs::path& downloads) {
  // The mode is set before the move, so the file never shows up in Downloads with wider rights.
  if (!platform::set_file_mode(staged.file, kPrivateFile)) throw DownloadError(reason(errno));
  for (int i = 0; i < kLandingTries; ++i) {
    const fs::path target = unique_download_path(downloads, staged.file.filename().string());
    if (platform::move_into_place(staged.file, target)) {
      discard_download(staged);
      return target;
    }
    // The name was free when it was chosen, but another program may have taken it since. Only that
    // case picks a new name and tries again; any other error ends the landing with the staged file
    // still in place.
    if (errno != EEXIST) throw DownloadError(reason(errno));
  }
  throw DownloadError(reason(EEXIST));
}

void discard_download(const StagedDownload& staged) noexcept {
  std::error_code ec;
  if (!staged.folder.empty()) fs::remove_all(staged.folder, ec);
}

std::optional<std::string> download_failure_cause(const StagedDownload& staged, std::uint64_t expected) {
  const auto space = platform::free_space(staged.folder);
  if (!space) return std::nullopt;
  if (space->no_files_left) return reason(ENOSPC);
  // What was written so far, under whatever names the web view gave it.
  std::uint64_t written = 0;
  std::error_code ec;
  for (fs::directory_iterator it(staged.folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_ec;
    // symlink_status does not follow links, so a link counts as 0 bytes. An entry whose size
    // cannot be read is left out.
    const auto size = fs::is_regular_file(it->symlink_status(size_ec)) ? fs::file_size(it->path(), size_ec) : 0;
    if (!size_ec) written += size;
  }
  // With 1000 expected and 400 written, 600 are still needed; once written reaches expected, none
  // are. With an unknown size (0), a single free block is enough to rule out a full disk.
  const std::uint64_t needed = expected > written ? expected - written : (expected == 0 ? space->block : 0);
  if (needed > 0 && space->bytes < needed) return reason(ENOSPC);
  return std::nullopt;
}

}  // namespace quenvart::shell
