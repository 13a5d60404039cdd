/*
 * Turns the arguments into Options by exact match; the first unknown one throws UsageError, so no
 * partly filled result is returned.
 */
#include <fmt/format.h>

#include "shell/shell.hpp"

namespace quenvart::shell {

Options parse_command_line(std::span<const std::string> args) {
  Options o;
  for (const auto& arg : args) {
    if (arg == "--automation")
      o.automation = true;
    else
      throw UsageError(fmt::format("quenvart: unknown argument '{}'\nusage: quenvart [--automation]", arg));
  }
  return o;
}

}  // namespace quenvart::shell
