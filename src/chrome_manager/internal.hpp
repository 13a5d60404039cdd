// Helpers shared by the driver-provisioning sources.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quenvart::chrome_manager::detail {

bool valid_utf8(std::string_view text);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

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
