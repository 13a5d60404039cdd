// Whether a program file found on disk may be run as this user: judged by
// who owns it and who can change it, never by its name or place alone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quenvart::platform {

// Why the program at the absolute `path` is not ours alone; nothing when it
// is. It is ours alone when the file and everything met on the way to it
// (every folder above it, every symbolic link, and the folders and files
// those links lead to) belong to this user or root, and nobody else can
// write them: a folder above that others may write is fine only when it is
// sticky, as /tmp is (nobody else can rename what is ours in it), but the
// file itself and the folder that holds it (or holds a link on the way)
// must not be writable by others at all. The file is a regular file. A
// relative path is never ours alone: the caller makes it absolute once and
// runs what was checked.
std::optional<std::string> why_untrusted(const std::filesystem::path& path);

inline bool ours_alone(const std::filesystem::path& path) { return !why_untrusted(path); }

// `path` made absolute against the working folder as it is now ("." parts
// left out, ".." kept for the walk to resolve); nothing when the working
// folder cannot be told (it was removed).
std::optional<std::filesystem::path> absolute_once(const std::filesystem::path& path);

}  // namespace quenvart::platform
