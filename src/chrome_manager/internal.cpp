#include "chrome_manager/internal.hpp"

#include <fmt/format.h>

namespace quenvart::chrome_manager::detail {

std::string debug_optional(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quote(*text) + ")" : std::string("None");
}

std::string_view trim(std::string_view t) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!t.empty() && sp(t.front())) t.remove_prefix(1);
  while (!t.empty() && sp(t.back())) t.remove_suffix(1);
  return t;
}

}  // namespace quenvart::chrome_manager::detail
