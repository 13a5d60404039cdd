// UTF-8 checks for text that comes from outside (file names, program output,
// database columns) before it goes into JSON.
#pragma once

#include <string>
#include <string_view>

namespace quenvart::platform {

bool valid_utf8(std::string_view text);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace quenvart::platform
