// Helpers shared by the driver-provisioning sources.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.hpp"
#include "platform/utf8.hpp"

namespace quenvart::chrome_manager::detail {

using platform::debug_quote;
using platform::lossy_utf8;
using platform::path_present;
using platform::valid_utf8;

// Some("text") or None.
std::string debug_optional(const std::optional<std::string>& text);

// Trims ASCII white space at both ends.
std::string_view trim(std::string_view text);

}  // namespace quenvart::chrome_manager::detail
