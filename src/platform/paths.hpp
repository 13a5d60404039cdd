// The user's folders, as the Linux desktop names them.
#pragma once

#include <filesystem>
#include <optional>

namespace quenvart::platform {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
// The user data folder and the local data folder are the same folder here.
std::optional<std::filesystem::path> user_data_dir();
std::optional<std::filesystem::path> local_data_dir();
std::optional<std::filesystem::path> home_dir();
// $XDG_DOWNLOAD_DIR from the user-dirs file when set, else ~/Downloads.
std::optional<std::filesystem::path> download_dir();
std::optional<std::filesystem::path> document_dir();
std::optional<std::filesystem::path> desktop_dir();

// The application's data folder: the user data folder / "com.quenvart".
inline constexpr const char* kAppIdentifier = "com.quenvart";
std::optional<std::filesystem::path> app_data_dir();

// Whether anything exists at the path (symbolic links followed); false for an
// empty path or when the check itself fails. Never throws.
bool path_present(const std::filesystem::path& path) noexcept;

// The folder of the running executable, when it can be found.
std::optional<std::filesystem::path> executable_dir();

}  // namespace quenvart::platform
