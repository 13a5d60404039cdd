/*
 * Checks that a string is an http or https address with a host and hands it to xdg-open, throwing
 * ProcessError before anything is spawned if it is not.
 */
#include "platform/open_url.hpp"

#include <cctype>

#include <fmt/format.h>

#include "platform/process.hpp"

namespace quenvart::platform {

bool is_web_address(std::string_view url) {
  std::string lower;
  for (char c : url) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t rest = 0;
  if (lower.rfind("https://", 0) == 0) rest = 8;
  else if (lower.rfind("http://", 0) == 0) rest = 7;
  else return false;
  if (url.size() <= rest || url[rest] == '/') return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

void open_url(const std::string& url) {
  if (!is_web_address(url)) throw ProcessError(fmt::format("{} is not an http or https address", url));
  const auto opener = find_on_path("xdg-open");
  if (!opener) throw ProcessError("xdg-open was not found on PATH");
  spawn_detached({opener->string(), url});
}

}  // namespace quenvart::platform
