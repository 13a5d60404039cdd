// Opening a web address in the user's default browser.
#pragma once

#include <string>
#include <string_view>

namespace quenvart::platform {

// An http or https address with a host, and nothing a program could read as
// an option or a second argument (no white space or control characters).
bool is_web_address(std::string_view url);

// Hands the address to xdg-open, spawned with an argument vector (no shell)
// and not waited for. Throws ProcessError "{url} is not an http or https
// address", "xdg-open was not found on PATH", or the spawn's failure.
void open_url(const std::string& url);

}  // namespace quenvart::platform
