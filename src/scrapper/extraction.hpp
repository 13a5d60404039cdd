// The six data commands of the interpreter: extract_text, extract_html,
// extract_links, take_screenshot, inject_javascript and structured_extract.
// The registry (catalogue.cpp) pairs each with its catalogue record;
// each one is also callable on its own. Failures follow the rules at the top
// of command_context.hpp: CommandFailure with the failure text, WebDriver
// errors escape with the client's text, interruptions always escape.
//
// Commands that read many elements (extract_text and extract_html with
// `multiple`, extract_links, the ordinary columns of structured_extract) read
// them in the page with one script call (page_reading.hpp) and go through
// WebDriver element by element only for what the page cannot show equal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "scrapper/command_context.hpp"

namespace quenvart::scrapper::extraction {

json extract_text(CommandContext& ctx);
json extract_html(CommandContext& ctx);
json extract_links(CommandContext& ctx);
json take_screenshot(CommandContext& ctx);
json inject_javascript(CommandContext& ctx);
json structured_extract(CommandContext& ctx);

// Writes extracted HTML into `folder` (created with its parents when missing)
// as "{base}_{stamp}_{index+1}.html", or "{base}_{stamp}.html" without an
// index, and returns the path "{folder}/{name}". The file is written beside
// and renamed into place. Throws CommandFailure.
std::string save_html_to_file(const std::string& folder, const std::string& base_filename,
                              std::optional<std::size_t> index, std::string_view html);

}  // namespace quenvart::scrapper::extraction
