// UTF-8 checks for text that comes from outside (file names, program output,
// database columns) before it goes into JSON, and the quoted form of a text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quenvart::platform {

bool valid_utf8(std::string_view text);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);
// A path as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string path_utf8(const std::filesystem::path& path);

// The text inside double quotes with backslash, double quote, \n, \r, \t and
// NUL escaped and every other character that does not print (controls,
// invisible format characters) as \u{hex}; bytes that start no valid UTF-8
// sequence are kept as they are. The form of the diagnostics, and a valid
// JavaScript string literal.
std::string debug_quote(std::string_view text);

}  // namespace quenvart::platform
