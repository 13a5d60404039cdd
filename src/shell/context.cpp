/*
 * Turns the compiled-in JSON texts and tables into one ApplicationContext.
 * build_application_context parses the texts and hands them to make_context, which reads identity
 * and windows, checks the version, then builds the authority and the asset table. The icon is
 * attached only afterwards, so a context taken straight from make_context has an empty one.
 */
#include "shell/context.hpp"

#include <cstdio>
#include <stdexcept>

#include "shell/context_data.hpp"

namespace quenvart::shell {

// The pointer refers into `windows` and lasts only until that vector changes. Of two windows with
// the same label the first is found; an unknown label gives null.
const WindowConfig* ApplicationContext::window(const std::string& label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

ApplicationContext make_context(const json& config, const json& authority, std::span<const AssetEntry> assets,
                                bool dev_build) {
  ApplicationContext c;
  try {
    c.product_name = config.at("productName").get<std::string>();
    c.version = config.at("version").get<std::string>();
    c.identifier = config.at("identifier").get<std::string>();
    if (dev_build && config.contains("build") && config["build"].contains("devUrl"))
      c.dev_url = config["build"]["devUrl"].get<std::string>();
    for (const auto& w : config.at("app").at("windows")) {
      WindowConfig wc;
      wc.label = w.value("label", std::string("main"));
      // product_name must be read before this loop, since it is the title of a window without one.
      // A default replaces only a missing key: one that is present with the wrong type throws and
      // ends in the catch below.
      wc.title = w.value("title", c.product_name);
      wc.url = w.value("url", std::string("index.html"));
      wc.width = w.value("width", 800);
      wc.height = w.value("height", 600);
      if (w.contains("minWidth")) wc.min_width = w["minWidth"].get<int>();
      if (w.contains("minHeight")) wc.min_height = w["minHeight"].get<int>();
      wc.center = w.value("center", false);
      wc.resizable = w.value("resizable", true);
      wc.decorations = w.value("decorations", true);
      wc.visible = w.value("visible", true);
      wc.focus = w.value("focus", true);
      wc.fullscreen = w.value("fullscreen", false);
      wc.maximized = w.value("maximized", false);
      c.windows.push_back(std::move(wc));
    }
    c.package_info = config.value("package", json::object());
  } catch (const json::exception& e) {
    throw std::runtime_error(std::string("application configuration: ") + e.what());
  }
  // The version must parse as a semantic version.
  unsigned major = 0, minor = 0, patch = 0;
  // Counts the numbers read: "1.2" gives two and is refused. Text after the third is not looked
  // at, so "1.2.3-beta" passes.
  if (std::sscanf(c.version.c_str(), "%u.%u.%u", &major, &minor, &patch) != 3)
    throw std::runtime_error("application configuration: version " + c.version + " is not a semantic version");
  c.authority = Authority::from_json(authority);
  c.assets = AssetTable(assets);
  return c;
}

std::shared_ptr<ApplicationContext> build_application_context() {
#ifdef QUENVART_DEV_SERVER
  constexpr bool dev_build = true;
#else
  constexpr bool dev_build = false;
#endif
  auto ctx = std::make_shared<ApplicationContext>(
      make_context(json::parse(generated::kConfigJson), json::parse(generated::kAuthorityJson),
                   std::span<const AssetEntry>(generated::kAssets, generated::kAssetCount), dev_build));
  // Four bytes a pixel: a 32 by 32 icon spans 4096 bytes. The span owns nothing and points at the
  // generated array.
  ctx->icon_rgba = std::span<const unsigned char>(generated::kIconRgba,
                                                  static_cast<size_t>(generated::kIconWidth) * generated::kIconHeight * 4);
  ctx->icon_width = generated::kIconWidth;
  ctx->icon_height = generated::kIconHeight;
  return ctx;
}

}  // namespace quenvart::shell
