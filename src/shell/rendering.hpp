// Which way the web view renders. WebKitGTK's default (DMA-BUF buffers shared
// between the web process and the window, composited with GL) is what the
// program uses unless told otherwise. Where GL is rendered in software (no
// GPU: virtual machines, Xvfb) the plain path starts faster and takes less
// memory, but WebKitGTK 2.50 then leaves a snapshot of an idle page waiting
// for a frame that never comes (a WebDriver screenshot hangs), so it is only
// taken when asked for.
//
// QUENVART_RENDERING: "software" turns off the DMA-BUF renderer; "hardware",
// "auto", empty or unset keep WebKitGTK's default.
#pragma once

#include <string>

namespace quenvart::shell {

enum class RenderingPath { Default, Software };

struct RenderingChoice {
  RenderingPath path = RenderingPath::Default;
  std::string reason;  // one line: why this path
};

// Decides from the setting's value (null when unset). A value that is none of
// the known ones is ignored with a warning on standard error.
RenderingChoice choose_rendering_path(const char* setting);

// The choice for this process, from its environment.
RenderingChoice choose_rendering_path();

// Puts the software path into effect for WebKit: must run before the first
// web context exists and while no other thread reads the environment. A
// WEBKIT_DISABLE_DMABUF_RENDERER that the user set is left as it is.
void apply_rendering_path(RenderingPath path);

}  // namespace quenvart::shell
