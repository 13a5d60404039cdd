#include "platform/trust.hpp"

#include <cerrno>
#include <deque>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/files.hpp"

namespace quenvart::platform {

namespace fs = std::filesystem;

namespace {

// The symbolic links one path may lead through, as the kernel allows.
constexpr int kMaxLinks = 40;

bool others_may_write(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

std::optional<std::string> foreign_owner(const fs::path& p, const struct stat& st) {
  const uid_t self = ::geteuid();
  if (st.st_uid == self || st.st_uid == 0) return std::nullopt;
  return fmt::format("{} belongs to another user (uid {})", p.string(), st.st_uid);
}

// A folder on the way: ours or root's, and others may write it only when it
// is sticky.
std::optional<std::string> folder_problem(const fs::path& p, const struct stat& st) {
  if (auto foreign = foreign_owner(p, st)) return foreign;
  if (others_may_write(st) && !(st.st_mode & S_ISVTX))
    return fmt::format("{} is a folder that other users can write", p.string());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> why_untrusted(const fs::path& path) {
  if (!path.is_absolute()) return fmt::format("{} is not an absolute path", path.string());

  // The folders walked into so far, from the root down; the last one holds
  // the next name. The walk resolves the path as the kernel will when the
  // program is started, one name at a time, and judges everything it meets.
  struct Folder {
    fs::path path;
    struct stat st;
  };
  std::vector<Folder> folders;
  struct stat st {};
  if (::lstat("/", &st) != 0) return fmt::format("/ cannot be read: {}", os_error_text(errno));
  if (auto problem = folder_problem("/", st)) return problem;
  folders.push_back({"/", st});

  std::deque<std::string> names;
  for (const auto& part : path.relative_path()) names.push_back(part.string());
  int links = 0;
  while (!names.empty()) {
    const std::string name = names.front();
    names.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (folders.size() > 1) folders.pop_back();
      continue;
    }
    const Folder& holder = folders.back();
    const fs::path here = holder.path / name;
    if (::lstat(here.c_str(), &st) != 0) return fmt::format("{} cannot be read: {}", here.string(), os_error_text(errno));
    if (auto foreign = foreign_owner(here, st)) return foreign;

    const bool last = names.empty();
    if (S_ISLNK(st.st_mode) || last) {
      // A link, like the file itself, must sit where nobody else can put
      // another in its place: a sticky folder keeps others from renaming
      // what is there, not from making a name of their own before it is.
      if (others_may_write(holder.st))
        return fmt::format("{}, the folder that holds {}, can be written by other users", holder.path.string(),
                           here.filename().string());
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return fmt::format("{} leads through too many symbolic links", path.string());
      std::error_code ec;
      const fs::path target = fs::read_symlink(here, ec);
      if (ec) return fmt::format("{} cannot be read: {}", here.string(), os_error_text(ec));
      if (target.is_absolute()) folders.resize(1);
      std::vector<std::string> parts;
      for (const auto& part : target.relative_path()) parts.push_back(part.string());
      names.insert(names.begin(), parts.begin(), parts.end());
      continue;
    }
    if (last) {
      if (!S_ISREG(st.st_mode)) return fmt::format("{} is not a regular file", here.string());
      if (others_may_write(st)) return fmt::format("{} can be written by other users", here.string());
      return std::nullopt;
    }
    if (!S_ISDIR(st.st_mode)) return fmt::format("{} is not a folder", here.string());
    if (auto problem = folder_problem(here, st)) return problem;
    folders.push_back({here, st});
  }
  // The path ended on a folder ("/", or a name followed by "/" or "..").
  return fmt::format("{} is not a regular file", path.string());
}

std::optional<fs::path> absolute_once(const fs::path& path) {
  std::error_code ec;
  const fs::path whole = path.is_absolute() ? path : fs::absolute(path, ec);
  if (ec) return std::nullopt;
  fs::path clean;
  for (const auto& part : whole)
    if (part != ".") clean /= part;
  return clean;
}

}  // namespace quenvart::platform
