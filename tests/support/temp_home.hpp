// A fresh temporary folder with HOME and XDG_DATA_HOME pointed below it for
// as long as it lives; the earlier values come back and the folder goes when
// it ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quenvart::testing {

inline std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

class TempUserFolders {
 public:
  // Where HOME points: the folder itself (nothing below it is made), or its
  // own "home" beside "data" (both made).
  enum class Layout { HomeIsRoot, HomeBesideData };

  explicit TempUserFolders(const std::string& prefix = "quenvart-home", Layout layout = Layout::HomeIsRoot)
      : root_(make_temp_dir(prefix)), home_(layout == Layout::HomeIsRoot ? root_ : root_ / "home") {
    if (layout == Layout::HomeBesideData) {
      std::filesystem::create_directories(home_);
      std::filesystem::create_directories(data());
    }
    for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
      const char* v = ::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data().c_str(), 1);
  }
  ~TempUserFolders() {
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempUserFolders(const TempUserFolders&) = delete;
  TempUserFolders& operator=(const TempUserFolders&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data() const { return root_ / "data"; }

 private:
  std::filesystem::path root_, home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace quenvart::testing
