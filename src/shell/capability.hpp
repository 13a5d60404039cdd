// The runtime authority of the main window: which shell and plugin commands
// ("plugin:<name>|<command>") a page may call from which window, and the
// global scopes that limit file-system paths and opener URLs.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.hpp"

namespace quenvart::shell {

// Glob match: '*' matches any run of characters; with `path_mode` it does not
// cross a '/', so "$HOME/*" reaches one level below the folder only.
bool glob_match(std::string_view pattern, std::string_view text, bool path_mode);

// The values of the shell's path variables ($HOME, $DOWNLOAD, $DOCUMENT, $DESKTOP).
using PathVariables = std::map<std::string, std::filesystem::path>;
PathVariables default_path_variables();

class Authority {
 public:
  struct Grant {
    bool local = true;                  // granted to our own page only
    std::vector<std::string> windows;   // window-label patterns
    std::vector<std::string> webviews;  // web-view-label patterns
  };
  struct Scope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
  };

  Authority() = default;
  // Reads the resolved form the context generator writes; throws
  // std::runtime_error when it is malformed.
  static Authority from_json(const json& doc);

  // nullopt when the call is allowed, else the refusal text. `local` tells
  // whether the caller is our own page.
  std::optional<std::string> check_command(std::string_view key, std::string_view window_label, bool local) const;

  // Whether the file-system scope lets the page touch this path.
  bool fs_path_allowed(const std::filesystem::path& path, const PathVariables& vars) const;
  // Whether the opener scope lets the page open this URL.
  bool opener_url_allowed(std::string_view url) const;

  const std::map<std::string, std::vector<Grant>>& allowed() const { return allowed_; }
  const Scope* global_scope(const std::string& plugin) const;

 private:
  std::map<std::string, std::vector<Grant>> allowed_;
  std::map<std::string, std::vector<Grant>> denied_;
  std::map<std::string, Scope> global_;
};

}  // namespace quenvart::shell
