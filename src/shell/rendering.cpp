/*
 * Decides whether WebKitGTK keeps its default renderer or has its DMA-BUF renderer switched off,
 * and passes that on through the environment. settle_rendering_path runs the choice and its
 * application once per process, and has to come before WebKit reads the variable. The choice
 * itself takes its inputs as parameters and changes nothing.
 */
#include "shell/rendering.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "platform/console.hpp"

namespace quenvart::shell {

namespace fs = std::filesystem;

namespace {

// Looks for a name that starts with "renderD": "renderD128" counts, "card0" does not. A missing or
// unreadable folder counts as no render node.
bool has_render_node(const fs::path& dri_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
  return false;
}

// Mesa's own reading of a boolean environment value.
bool mesa_true(const char* value) {
  if (!value) return false;
  for (const char* yes : {"1", "true", "t", "yes", "y"})
    if (!strcasecmp(value, yes)) return true;
  return false;
}

}  // namespace

// The first match wins: an explicit software or hardware setting beats Mesa's variable, which
// beats the device check. Unset, empty, "auto" and unknown values all fall through to the
// machine's own signs.
RenderingChoice choose_rendering_path(const char* setting, const char* mesa_software, const fs::path& dri_dir) {
  const std::string value = setting ? setting : "";
  if (value == "software") return {RenderingPath::Software, "QUENVART_RENDERING=software"};
  if (value == "hardware") return {RenderingPath::Default, "QUENVART_RENDERING=hardware"};
  if (!value.empty() && value != "auto")
    platform::console::eprint(
        "QUENVART_RENDERING={} is not one of software, hardware or auto; choosing by the machine\n", value);
  if (mesa_true(mesa_software)) return {RenderingPath::Software, "LIBGL_ALWAYS_SOFTWARE is set"};
  if (!has_render_node(dri_dir))
    return {RenderingPath::Software, "no DRI render node in " + dri_dir.string() + ": GL renders in software"};
  return {RenderingPath::Default, "a DRI render node exists: WebKitGTK's default"};
}

RenderingChoice choose_rendering_path() {
  return choose_rendering_path(std::getenv("QUENVART_RENDERING"), std::getenv("LIBGL_ALWAYS_SOFTWARE"));
}

void apply_rendering_path(RenderingPath path) {
  // Without overwrite, a value already in the environment stays as it is.
  if (path == RenderingPath::Software) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
}

void settle_rendering_path() {
  static std::once_flag settled;
  std::call_once(settled, [] { apply_rendering_path(choose_rendering_path().path); });
}

}  // namespace quenvart::shell
