/*
 * Decides what a page may do, from an authority document read once by from_json(). Commands are
 * checked against grants per window, file paths and URLs against the allow and deny patterns of a
 * plugin's scope. All three checks rest on glob_match(), let a deny win over an allow, and refuse
 * what nothing grants. The checks are const and change no state.
 */
#include "shell/capability.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/paths.hpp"

namespace quenvart::shell {

namespace fs = std::filesystem;

bool glob_match(std::string_view pattern, std::string_view text, bool path_mode) {
  // Iterative matcher with single-star backtracking.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // The star is tested before the literal, so a '*' in the text cannot use up the pattern's star
    // as a plain character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos && !(path_mode && text[mark] == '/')) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up; a match needs the pattern used up too, apart from trailing stars.
  return p == pattern.size();
}

PathVariables default_path_variables() {
  PathVariables vars;
  // A folder that is not known leaves its variable out, and expand() then gives nullopt for
  // patterns that use it.
  if (auto h = platform::home_dir()) vars["$HOME"] = *h;
  if (auto d = platform::download_dir()) vars["$DOWNLOAD"] = *d;
  if (auto d = platform::document_dir()) vars["$DOCUMENT"] = *d;
  if (auto d = platform::desktop_dir()) vars["$DESKTOP"] = *d;
  return vars;
}

namespace {

std::vector<Authority::Grant> read_grants(const json& list, const std::string& key) {
  if (!list.is_array()) throw std::runtime_error("authority: grants of " + key + " are not a list");
  std::vector<Authority::Grant> out;
  for (const auto& g : list) {
    Authority::Grant grant;
    // A grant without a context counts as local.
    grant.local = g.value("context", std::string("local")) == "local";
    for (const auto& w : g.value("windows", json::array())) grant.windows.push_back(w.get<std::string>());
    for (const auto& w : g.value("webviews", json::array())) grant.webviews.push_back(w.get<std::string>());
    out.push_back(std::move(grant));
  }
  return out;
}

bool grant_matches(const Authority::Grant& g, std::string_view window_label, bool local) {
  if (g.local && !local) return false;
  // A grant that lists no windows matches none, as any_of over an empty list is false.
  return std::any_of(g.windows.begin(), g.windows.end(),
                     [&](const std::string& pat) { return glob_match(pat, window_label, false); });
}

// Replaces a leading path variable; nullopt when the variable is unknown.
std::optional<std::string> expand(const std::string& pattern, const PathVariables& vars) {
  if (pattern.empty() || pattern[0] != '$') return pattern;
  size_t end = pattern.find('/');
  std::string name = pattern.substr(0, end);
  auto it = vars.find(name);
  if (it == vars.end()) return std::nullopt;
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(it->second, ec);
  std::string base = (ec ? it->second.lexically_normal() : resolved).string();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return end == std::string::npos ? base : base + pattern.substr(end);
}

}  // namespace

Authority Authority::from_json(const json& doc) {
  try {
    Authority a;
    // This section is required: at() throws when it is missing, while the two below default to
    // empty.
    for (const auto& [key, grants] : doc.at("allowed_commands").items()) a.allowed_[key] = read_grants(grants, key);
    // Kept in named variables because items() refers to its object, and a temporary would be gone
    // before the loop runs.
    const json denied = doc.value("denied_commands", json::object());
    const json scopes = doc.value("global_scopes", json::object());
    for (const auto& [key, grants] : denied.items())
      a.denied_[key] = read_grants(grants, key);
    for (const auto& [plugin, scope] : scopes.items()) {
      Scope s;
      const char* field = plugin == "fs" ? "path" : "url";
      for (const auto& e : scope.value("allow", json::array())) s.allow.push_back(e.at(field).get<std::string>());
      for (const auto& e : scope.value("deny", json::array())) s.deny.push_back(e.at(field).get<std::string>());
      a.global_[plugin] = std::move(s);
    }
    return a;
  } catch (const json::exception& e) {
    // Callers see one exception type; the runtime_error of read_grants() passes through as it is.
    throw std::runtime_error(std::string("authority: ") + e.what());
  }
}

// Returns the refusal text, or nullopt when the command is allowed.
std::optional<std::string> Authority::check_command(std::string_view key, std::string_view window_label,
                                                    bool local) const {
  std::string k(key);
  if (auto d = denied_.find(k); d != denied_.end())
    for (const auto& g : d->second)
      if (grant_matches(g, window_label, local))
        return fmt::format("{} denied on window {}: the capability forbids it", key, window_label);
  auto it = allowed_.find(k);
  if (it != allowed_.end())
    for (const auto& g : it->second)
      if (grant_matches(g, window_label, local)) return std::nullopt;
  if (!local) return fmt::format("{} not allowed: remote pages are granted nothing", key);
  return fmt::format("{} not allowed on window {}: no capability grants it", key, window_label);
}

const Authority::Scope* Authority::global_scope(const std::string& plugin) const {
  auto it = global_.find(plugin);
  return it == global_.end() ? nullptr : &it->second;
}

bool Authority::fs_path_allowed(const fs::path& path, const PathVariables& vars) const {
  const Scope* scope = global_scope("fs");
  if (!scope || !path.is_absolute()) return false;
  // Resolve "..", and links of the part that exists, so a path cannot climb
  // out of a granted folder.
  std::error_code ec;
  fs::path p = fs::weakly_canonical(path, ec);
  if (ec) p = path.lexically_normal();
  std::string text = p.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  auto matches = [&](const std::vector<std::string>& patterns) {
    for (const auto& pat : patterns) {
      auto expanded = expand(pat, vars);
      if (expanded && glob_match(*expanded, text, true)) return true;
    }
    return false;
  };
  return !matches(scope->deny) && matches(scope->allow);
}

bool Authority::opener_url_allowed(std::string_view url) const {
  const Scope* scope = global_scope("opener");
  if (!scope) return false;
  std::string u(url);
  // Schemes are case-insensitive.
  auto colon = u.find(':');
  if (colon == std::string::npos) return false;
  std::transform(u.begin(), u.begin() + colon, u.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& pat : scope->deny)
    if (glob_match(pat, u, false)) return false;
  for (const auto& pat : scope->allow)
    if (glob_match(pat, u, false)) return true;
  return false;
}

}  // namespace quenvart::shell
