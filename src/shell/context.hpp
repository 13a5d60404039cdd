// The application context: identity, the one window, the resolved capability
// of that window, the default window icon and the embedded front end. Built
// once at start-up from what the generator compiled into the program.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "record/record.hpp"
#include "shell/assets.hpp"
#include "shell/capability.hpp"

namespace quenvart::shell {

struct WindowConfig {
  std::string label = "main";
  std::string title;
  std::string url = "index.html";
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
};

struct ApplicationContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  // The development server; set only in builds configured to use it.
  std::optional<std::string> dev_url;
  std::vector<WindowConfig> windows;
  Authority authority;
  AssetTable assets{std::span<const AssetEntry>()};
  std::span<const unsigned char> icon_rgba;  // width * height * 4 bytes
  int icon_width = 0;
  int icon_height = 0;
  json package_info;

  const WindowConfig* window(const std::string& label) const;
};

// Builds a context from a configuration, a resolved authority and an asset
// table; throws std::runtime_error when a part is malformed.
ApplicationContext make_context(const json& config, const json& authority, std::span<const AssetEntry> assets,
                                bool dev_build);

// Built once at start-up from the compiled-in configuration and asset table.
std::shared_ptr<ApplicationContext> build_application_context();

}  // namespace quenvart::shell
