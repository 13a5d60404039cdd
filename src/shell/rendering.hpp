// Which way the web view renders. WebKitGTK's default (DMA-BUF buffers shared
// between the web process and the window, composited with GL) pays off with
// a GPU; where GL is rendered in software (no GPU: virtual machines, Xvfb) it
// costs about a third more start-up time and memory than the plain path.
//
// QUENVART_RENDERING forces a path: "software" or "hardware" (WebKitGTK's
// default); unset, empty or "auto" lets the program decide: software when the
// machine has no DRI render node (/dev/dri/renderD*) or Mesa is told to
// render in software (LIBGL_ALWAYS_SOFTWARE), else WebKitGTK's default.
//
// On the plain path WebKitGTK 2.50 finishes a snapshot of the view only when
// the page paints again, so a snapshot of an idle page (a WebDriver
// screenshot) waits; the program itself never takes one.
#pragma once

#include <filesystem>
#include <string>

namespace quenvart::shell {

enum class RenderingPath { Default, Software };

struct RenderingChoice {
  RenderingPath path = RenderingPath::Default;
  std::string reason;  // one line: why this path
};

// Decides from the setting's value (null when unset), the value of
// LIBGL_ALWAYS_SOFTWARE (null when unset) and the device folder. A value of
// the setting that is none of the known ones is ignored with a warning on
// standard error.
RenderingChoice choose_rendering_path(const char* setting, const char* mesa_software,
                                      const std::filesystem::path& dri_dir = "/dev/dri");

// The choice for this process, from its environment.
RenderingChoice choose_rendering_path();

// Puts the software path into effect for WebKit: must run before the first
// web context exists and while no other thread reads the environment. A
// WEBKIT_DISABLE_DMABUF_RENDERER that the user set is left as it is.
void apply_rendering_path(RenderingPath path);

// The choice for this process put into effect, once: the first call decides
// and applies it, later calls do nothing. Call it before the process starts
// any thread of its own.
void settle_rendering_path();

}  // namespace quenvart::shell
