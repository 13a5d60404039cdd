// Helpers shared by the driver-provisioning sources.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"

namespace quenvart::chrome_manager::detail {

using platform::lossy_utf8;
using platform::valid_utf8;

// A text in its quoted diagnostic form: inside double quotes, with quotes,
// backslashes and control characters escaped.
std::string debug_quote(std::string_view text);
// Some("text") or None.
std::string debug_optional(const std::optional<std::string>& text);

// Whether anything exists at the path (symbolic links followed); never throws.
bool present(const std::filesystem::path& p);

// Trims ASCII white space at both ends.
std::string_view trim(std::string_view text);

}  // namespace quenvart::chrome_manager::detail
