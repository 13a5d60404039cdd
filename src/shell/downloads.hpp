// The files of the view's downloads, without the window (view_policy.cpp
// hands WebKit's download signals to these).
//
// What the page downloads is a project export: every block's settings, typed
// text included. A download is written into a folder of its own inside the
// Downloads folder, made for the user alone, so that no other account can
// read it while it is written; once complete it is made the user's alone
// (0600, as the store's files) and moved to a free name in Downloads, never
// over a file that is there. A download that fails leaves nothing behind,
// and the folder of a download that a killed program left is removed at the
// next download.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "error.hpp"

namespace quenvart::shell {

// A download's files that cannot be made or moved: the system's reason
// ("Not a directory", "No space left on device").
class DownloadError : public Error {
 public:
  using Error::Error;
};

// Where one download is written while it lasts.
struct StagedDownload {
  std::filesystem::path folder;  // the download's own folder in Downloads
  std::filesystem::path file;    // the file the web view writes, named as suggested
};

// Makes the Downloads folder when it is missing, and the download's own
// folder inside it. Throws DownloadError.
StagedDownload stage_download(const std::filesystem::path& downloads, const std::string& suggested);

// Makes the finished file the user's alone and moves it to a free name in
// Downloads ("name.ext", else "name (1).ext", ...); its own folder goes.
// Returns where it landed. Throws DownloadError (the staged files are then
// left for discard_download).
std::filesystem::path land_download(const StagedDownload& staged, const std::filesystem::path& downloads);

// Removes the download's own folder with what is in it. Never throws.
void discard_download(const StagedDownload& staged) noexcept;

// Why a download failed when the system can tell it better than the web
// view does (which names a full disk "Load request cancelled"): "No space
// left on device" when the file system that holds Downloads has no room for
// what was still to be written (`expected`: the download's whole size, 0
// when it is not known) or no file entry left. Nothing otherwise. Asked
// before the staged files are discarded.
std::optional<std::string> download_failure_cause(const StagedDownload& staged, std::uint64_t expected);

}  // namespace quenvart::shell
