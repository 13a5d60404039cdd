#include "shell/bridge.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace quenvart::shell {

namespace fs = std::filesystem;

std::string too_large_text(std::size_t bytes) {
  return fmt::format("message too large: {} bytes, more than the {} MiB that a command call may carry", bytes,
                     kMaxMessageBytes >> 20);
}

ParsedMessage parse_message(const std::string& text) {
  ParsedMessage m;
  if (text.size() > kMaxMessageBytes) {
    m.error = too_large_text(text.size());
    return m;
  }
  // The page's text is outside input: parse it with the nesting limit, so a
  // hostile document cannot exhaust the stack when it is copied or written.
  json doc;
  try {
    doc = record::parse_json(text);
  } catch (const record::ReadError& e) {
    m.error = fmt::format("{} ({})", kMalformedMessage, e.what());
    return m;
  }
  if (!doc.is_object()) {
    m.error = kMalformedMessage;
    return m;
  }
  auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    m.error = "malformed message: `cmd` must be a non-empty command name";
    return m;
  }
  json args = json::object();
  if (auto a = doc.find("args"); a != doc.end() && !a->is_null()) {
    if (!a->is_object()) {
      m.error = fmt::format("malformed message: the arguments of command {} must be an object",
                            cmd->get<std::string>());
      return m;
    }
    args = std::move(*a);
  }
  m.ok = true;
  m.cmd = cmd->get<std::string>();
  m.args = std::move(args);
  return m;
}

std::string reply_text(const Reply& reply) {
  std::string out;
  if (reply.ok) {
    out = "{\"ok\":true,\"value\":";
    if (reply.value_text) {
      out.reserve(out.size() + reply.value_text->size() + 1);
      out += *reply.value_text;
    } else {
      record::text::append_json(out, reply.value);
    }
  } else {
    out = "{\"ok\":false,\"error\":";
    record::text::append_string(out, reply.error);
  }
  out += '}';
  return out;
}

std::string origin_of(const std::string& url) {
  auto sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return {};
  auto end = url.find_first_of("/?#", sep + 3);
  std::string origin = url.substr(0, end);
  std::transform(origin.begin(), origin.end(), origin.begin(), [](unsigned char c) { return std::tolower(c); });
  // A URL with credentials ("scheme://user@host") is never our origin.
  if (origin.find('@') != std::string::npos) return {};
  return origin;
}

bool is_web_url(const std::string& url) {
  std::string o = origin_of(url);
  return (o.rfind("http://", 0) == 0 || o.rfind("https://", 0) == 0) && o.size() > 8;
}

bool valid_event_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

std::string invalid_event_text(const std::string& name) {
  return fmt::format("invalid event name `{}`: use letters, digits, '-', '/', ':' and '_'", name);
}

std::string not_available_text(const std::string& key) {
  return fmt::format("{} is not available in this application", key);
}

DialogOptions read_dialog_options(const CommandCall& call) {
  json options = call.arg<json>("options");
  if (!options.is_object())
    throw ArgumentError(fmt::format("invalid args `options` for command `{}`: invalid type: {}, expected an object",
                                    call.command(), options.type_name()));
  auto flag = [&](const char* name) -> std::optional<bool> {
    auto it = options.find(name);
    if (it == options.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean())
      throw ArgumentError(fmt::format("invalid args `options` for command `{}`: `{}` must be a boolean",
                                      call.command(), name));
    return it->get<bool>();
  };
  if (flag("directory") != true)
    throw CommandError(fmt::format("{} picks folders only here: options.directory must be true", call.command()));
  if (flag("multiple") == true)
    throw CommandError(fmt::format("{} picks one folder only here: options.multiple must be false", call.command()));
  DialogOptions o;
  for (const char* name : {"title", "defaultPath"}) {
    auto it = options.find(name);
    if (it == options.end() || it->is_null()) continue;
    if (!it->is_string())
      throw ArgumentError(fmt::format("invalid args `options` for command `{}`: `{}` must be a string",
                                      call.command(), name));
    if (std::string(name) == "title")
      o.title = it->get<std::string>();
    else
      o.default_path = it->get<std::string>();
  }
  return o;
}

fs::path unique_download_path(const fs::path& dir, const std::string& suggested) {
  fs::path name = fs::path(suggested).filename();
  std::string n = name.string();
  if (n.empty() || n == "." || n == "..") n = "download";
  fs::path candidate = dir / n;
  fs::path stem = fs::path(n).stem(), ext = fs::path(n).extension();
  for (int i = 1; fs::exists(candidate) && i < 10000; ++i)
    candidate = dir / (stem.string() + " (" + std::to_string(i) + ")" + ext.string());
  return candidate;
}

}  // namespace quenvart::shell
