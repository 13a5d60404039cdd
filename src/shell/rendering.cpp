#include "shell/rendering.hpp"

#include <cstdio>
#include <cstdlib>

namespace quenvart::shell {

RenderingChoice choose_rendering_path(const char* setting) {
  const std::string value = setting ? setting : "";
  if (value == "software") return {RenderingPath::Software, "QUENVART_RENDERING=software"};
  if (value == "hardware") return {RenderingPath::Default, "QUENVART_RENDERING=hardware"};
  if (!value.empty() && value != "auto")
    std::fprintf(stderr,
                 "QUENVART_RENDERING=%s is not one of software, hardware or auto; keeping WebKitGTK's default\n",
                 value.c_str());
  return {RenderingPath::Default, "WebKitGTK's default"};
}

RenderingChoice choose_rendering_path() {
  return choose_rendering_path(std::getenv("QUENVART_RENDERING"));
}

void apply_rendering_path(RenderingPath path) {
  if (path == RenderingPath::Software) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
}

}  // namespace quenvart::shell
