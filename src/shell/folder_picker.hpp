// The dialog plugin's folder picker: GTK's native file chooser.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "shell/bridge.hpp"

namespace quenvart::shell {

// Shows a modal folder chooser over `parent`; `done` receives the chosen
// folder, or none when the chooser was cancelled.
void pick_folder(GtkWindow* parent, const DialogOptions& options,
                 std::function<void(std::optional<std::string>)> done);

}  // namespace quenvart::shell
