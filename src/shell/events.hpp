// What the window tells the program about itself: its events and the hook
// that receives them.
#pragma once

#include <functional>
#include <string>

namespace quenvart::shell {

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Moved, Resized, Other };

using WindowEventHook = std::function<void(const std::string& window_label, WindowEventKind kind)>;

}  // namespace quenvart::shell
