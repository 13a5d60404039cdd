// The commands that move through pages, act on elements, wait, test
// conditions and steer the walk (command_steps.cpp). The registry
// (catalogue.cpp) pairs each with its catalogue record; the data commands are
// in extraction.hpp.
#pragma once

#include <optional>

#include "scrapper/command_context.hpp"

namespace quenvart::scrapper::command_steps {

std::optional<json> cmd_navigate(CommandContext& ctx);
std::optional<json> cmd_go_back(CommandContext& ctx);
std::optional<json> cmd_go_forward(CommandContext& ctx);
std::optional<json> cmd_refresh(CommandContext& ctx);
std::optional<json> cmd_click(CommandContext& ctx);
std::optional<json> cmd_type_text(CommandContext& ctx);
std::optional<json> cmd_select_option(CommandContext& ctx);
std::optional<json> cmd_scroll(CommandContext& ctx);
std::optional<json> cmd_wait_for_element(CommandContext& ctx);
std::optional<json> cmd_wait_for_text(CommandContext& ctx);
std::optional<json> cmd_wait_for_page_load(CommandContext& ctx);
std::optional<json> cmd_sleep(CommandContext& ctx);
std::optional<json> cmd_element_exists(CommandContext& ctx);
std::optional<json> cmd_element_visible(CommandContext& ctx);
std::optional<json> cmd_text_contains(CommandContext& ctx);
std::optional<json> cmd_set_window_size(CommandContext& ctx);
std::optional<json> cmd_end_execution(CommandContext& ctx);
std::optional<json> cmd_loop_continue(CommandContext& ctx);

}  // namespace quenvart::scrapper::command_steps
