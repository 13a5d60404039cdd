// The parts of the command-call bridge that need no window: reading the
// page's messages, writing replies, and the small checks of the plugins.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "record/record.hpp"
#include "router.hpp"

namespace quenvart::shell {

inline constexpr const char* kMalformedMessage =
    "malformed message: expected the JSON text of {\"cmd\": <command name>, \"args\": <object>}";

// The largest message the page may post. The largest calls of the front end
// (scraped data of a run, an imported project) stay far below it; anything
// beyond is refused unread.
inline constexpr std::size_t kMaxMessageBytes = 64u << 20;
// Messages larger than this are read on a worker thread, so that reading them
// never holds up the window.
inline constexpr std::size_t kReadOnMainLoopBytes = 64u << 10;

// The rejection of a message of `bytes` bytes beyond kMaxMessageBytes.
std::string too_large_text(std::size_t bytes);

struct ParsedMessage {
  bool ok = false;
  std::string cmd;
  json args;          // always an object when ok
  std::string error;  // the rejection text otherwise
};

// Reads `JSON.stringify({cmd, args})`. `args` may be absent or null (no
// arguments); anything else that is not an object is malformed, and so is a
// number that does not fit a double. Time and memory are linear in the
// message's size; a message beyond kMaxMessageBytes is refused unread.
ParsedMessage parse_message(const std::string& text);

// {"ok":true,"value":…} or {"ok":false,"error":"…"}
std::string reply_text(const Reply& reply);
inline Reply ok(json value) { return Reply{true, std::move(value), {}}; }
inline Reply reject(std::string error) { return Reply{false, nullptr, std::move(error)}; }

// "scheme://host[:port]" of a URL, lower-cased; empty when it has none.
std::string origin_of(const std::string& url);
bool is_web_url(const std::string& url);  // http: or https:

// Event names: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(const std::string& name);
std::string invalid_event_text(const std::string& name);

std::string not_available_text(const std::string& key);

struct DialogOptions {
  std::string title;
  std::optional<std::string> default_path;
};
// The options of "plugin:dialog|open"; only the folder picker is built, so
// anything else is refused with a clear text (CommandError).
DialogOptions read_dialog_options(const CommandCall& call);

// A free file name for a download in `dir` ("name.ext", then "name (1).ext", ...).
std::filesystem::path unique_download_path(const std::filesystem::path& dir, const std::string& suggested);

}  // namespace quenvart::shell
