// The registry of the commands a flow can hold: one entry per command with
// its catalogue record and its implementation.
#include "scrapper/catalogue.hpp"

#include "scrapper/command_steps.hpp"
#include "scrapper/extraction.hpp"
#include "scrapper/extraction_support.hpp"

namespace quenvart::scrapper {

// The switch has no default, so a compiler that checks enum switches can point out a new
// enumerator left without a name. The return after it catches a value outside the enum, for
// example one made by a cast, and the caller cannot tell that answer from a real Setup.
const char* to_text(CommandType t) {
  switch (t) {
    case CommandType::Navigation: return "Navigation";
    case CommandType::Interaction: return "Interaction";
    case CommandType::Extraction: return "Extraction";
    case CommandType::Wait: return "Wait";
    case CommandType::Condition: return "Condition";
    case CommandType::Setup: return "Setup";
  }
  return "Setup";
}

// Same shape as the CommandType overload: a value outside the enum reads as "String", the least
// specific kind.
const char* to_text(ParameterType t) {
  switch (t) {
    case ParameterType::String: return "String";
    case ParameterType::Number: return "Number";
    case ParameterType::Boolean: return "Boolean";
    case ParameterType::Selector: return "Selector";
    case ParameterType::Url: return "Url";
    case ParameterType::Timeout: return "Timeout";
  }
  return "String";
}

// Unlike the two overloads above, these names are lower case, in the form of URL schemes. A value
// outside the enum reads as "http".
const char* to_text(ProxyType t) {
  switch (t) {
    case ProxyType::Http: return "http";
    case ProxyType::Https: return "https";
    case ProxyType::Socks4: return "socks4";
    case ProxyType::Socks5: return "socks5";
  }
  return "http";
}

namespace {

using P = ParameterType;
using C = CommandType;

// Takes the default before the description, while CommandParameter is filled with the description
// first. The braces go by member order, so a change to the struct's order has to be followed here.
// A `def` of std::nullopt means the parameter has no default.
CommandParameter param(std::string name, P type, bool required, std::optional<std::string> def,
                       std::string description) {
  return CommandParameter{std::move(name), type, required, std::move(description), std::move(def)};
}

// The data commands return their value always.
template <json (*Step)(CommandContext&)>
std::optional<json> data_step(CommandContext& ctx) {
  // The step is a template argument, not a captured value, so each instantiation is an ordinary
  // function whose address fits CommandStep. The json it returns is wrapped in the optional.
  return Step(ctx);
}

// Builds the registry in the order of the add calls, and that order is the catalogue order. A
// record and its step are tied together only by standing in the same call: nothing here compares
// the declared parameters or defaults with what the step reads, so a change to one has to be
// carried to the other by hand.
std::vector<EngineCommand> build_registry() {
  const auto none = std::nullopt;
  std::vector<EngineCommand> c;
  // Captures the vector by reference, so the lambda is good only inside this function. The record
  // is taken by value and moved in, which avoids a second copy of its strings and parameter list.
  auto add = [&c](ScrapperCommand record, CommandStep step) { c.push_back({std::move(record), step}); };
  // Each record reads name, description, parameters, type. The functions in command_steps already
  // have the CommandStep signature and are registered directly, without data_step.
  add({"navigate", "Navigate to a specific URL", {param("url", P::Url, true, none, "The URL to navigate to")},
       C::Navigation}, &command_steps::cmd_navigate);
  // An empty parameter list is a complete record: this command and the next two take no input.
  add({"go_back", "Navigate back to the previous page", {}, C::Navigation}, &command_steps::cmd_go_back);
  add({"go_forward", "Navigate forward to the next page", {}, C::Navigation}, &command_steps::cmd_go_forward);
  add({"refresh", "Refresh the current page", {}, C::Navigation}, &command_steps::cmd_refresh);
  // Defaults are held as text whatever the parameter's type, so ten seconds is "10" here and a
  // boolean further down is "true".
  add({"click",
       "Click on an element",
       {param("selector", P::Selector, true, none, "CSS selector or XPath of the element to click"),
        param("timeout", P::Timeout, false, "10", "Maximum time to wait for element (in seconds)")},
       C::Interaction}, &command_steps::cmd_click);
  // `text` is marked required even though `texts` can carry several entries; the record has no way
  // to say that one may stand in for the other.
  add({"type_text",
       "Type text into an input field",
       {param("selector", P::Selector, true, none, "CSS selector or XPath of the input element"),
        param("text", P::String, true, none, "Text to type into the field"),
        param("texts", P::String, false, none, "Multiple texts to type sequentially"),
        param("clear_first", P::Boolean, false, "true", "Whether to clear the field before typing")},
       C::Interaction}, &command_steps::cmd_type_text);
  // The three ways to pick an option are all optional, and the record does not say which one wins
  // when several are given or that at least one is needed.
  add({"select_option",
       "Select an option from a dropdown",
       {param("selector", P::Selector, true, none, "CSS selector or XPath of the select element"),
        param("value", P::String, false, none, "Value attribute of the option to select"),
        param("text", P::String, false, none, "Visible text of the option to select"),
        param("index", P::Number, false, none, "Index of the option to select (0-based)")},
       C::Interaction}, &command_steps::cmd_select_option);
  // Being required and having a default are independent fields: `direction` has both, while
  // `selector` has neither.
  add({"scroll",
       "Scroll the page or an element",
       {param("direction", P::String, true, "down", "Direction to scroll: 'up', 'down', 'left', 'right'"),
        param("amount", P::Number, false, "500", "Amount to scroll in pixels"),
        param("selector", P::Selector, false, none, "CSS selector of element to scroll (if not page)")},
       C::Interaction}, &command_steps::cmd_scroll);
  // The functions in extraction return plain json, so they are registered through data_step to get
  // the optional return type that CommandStep asks for.
  add({"extract_text",
       "Extract text content from elements",
       {param("selector", P::Selector, true, none, "CSS selector or XPath of elements to extract text from"),
        param("multiple", P::Boolean, false, "false", "Whether to extract from multiple elements"),
        param("attribute", P::String, false, none, "Specific attribute to extract instead of text")},
       C::Extraction}, &data_step<&extraction::extract_text>);
  add({"extract_html",
       "Extract HTML content from elements",
       {param("selector", P::Selector, true, none, "CSS selector or XPath of elements to extract HTML from"),
        param("multiple", P::Boolean, false, "false", "Whether to extract from multiple elements"),
        param("inner_html", P::Boolean, false, "true", "Whether to get inner HTML instead of outer HTML"),
        param("save_location", P::String, false, none, "Directory path to save HTML files"),
        param("filename", P::String, false, "extracted-html", "Base filename for saved HTML files")},
       C::Extraction}, &data_step<&extraction::extract_html>);
  add({"extract_links",
       "Extract all links from the page or specific elements",
       {param("selector", P::Selector, false, "a", "CSS selector to limit link extraction scope"),
        param("absolute_urls", P::Boolean, false, "true", "Whether to return absolute URLs")},
       C::Extraction}, &data_step<&extraction::extract_links>);
  // The waits that take a timeout declare 30 seconds, against 10 for click above.
  add({"wait_for_element",
       "Wait for an element to appear on the page",
       {param("selector", P::Selector, true, none, "CSS selector or XPath of the element to wait for"),
        param("timeout", P::Timeout, false, "30", "Maximum time to wait (in seconds)"),
        param("visible", P::Boolean, false, "true", "Whether the element must be visible")},
       C::Wait}, &command_steps::cmd_wait_for_element);
  add({"wait_for_text",
       "Wait for specific text to appear on the page",
       {param("text", P::String, true, none, "Text to wait for"),
        param("timeout", P::Timeout, false, "30", "Maximum time to wait (in seconds)"),
        param("selector", P::Selector, false, none, "CSS selector to limit search scope")},
       C::Wait}, &command_steps::cmd_wait_for_text);
  add({"wait_for_page_load",
       "Wait for the page to fully load",
       {param("timeout", P::Timeout, false, "30", "Maximum time to wait (in seconds)")},
       C::Wait}, &command_steps::cmd_wait_for_page_load);
  // `duration` is required and has no default, unlike the timeouts of the other waits: here the
  // time is the whole instruction, not an upper limit.
  add({"sleep",
       "Wait for a specific amount of time",
       {param("duration", P::Timeout, true, none, "Time to wait in seconds")},
       C::Wait}, &command_steps::cmd_sleep);
  // The condition commands are registered without data_step, so their functions return the
  // optional themselves.
  add({"element_exists",
       "Check if an element exists on the page",
       {param("selector", P::Selector, true, none, "CSS selector or XPath of the element to check")},
       C::Condition}, &command_steps::cmd_element_exists);
  add({"element_visible",
       "Check if an element is visible on the page",
       {param("selector", P::Selector, true, none, "CSS selector or XPath of the element to check")},
       C::Condition}, &command_steps::cmd_element_visible);
  add({"text_contains",
       "Check if the page or element contains specific text",
       {param("text", P::String, true, none, "Text to search for"),
        param("selector", P::Selector, false, none, "CSS selector to limit search scope"),
        param("case_sensitive", P::Boolean, false, "false", "Whether the search should be case sensitive")},
       C::Condition}, &command_steps::cmd_text_contains);
  add({"set_window_size",
       "Set the browser window size",
       {param("width", P::Number, true, none, "Window width in pixels"),
        param("height", P::Number, true, none, "Window height in pixels")},
       C::Setup}, &command_steps::cmd_set_window_size);
  // Listed under Setup but registered through data_step: the type only labels the record, and the
  // step's return signature decides whether the wrapper is needed.
  add({"take_screenshot",
       "Take a screenshot of the current page",
       {param("filename", P::String, false, none, "Filename for the screenshot (auto-generated if not provided)"),
        param("full_page", P::Boolean, false, "false", "Whether to capture the full page or just viewport")},
       C::Setup}, &data_step<&extraction::take_screenshot>);
  // None of the parameter kinds named in to_text is a list, so the array of columns is declared as
  // String. The default file name comes from the extraction constant instead of a literal, so the
  // catalogue follows when that constant changes.
  add(
      {"structured_extract",
       "Extract structured data with custom columns from multiple rows",
       {param("row_selector", P::Selector, true, none, "CSS selector that identifies each row/item to extract data from"),
        param("columns", P::String, true, none, "Array of column definitions with name, selector, and attribute"),
        param("output_file", P::String, false, std::string(extraction::kDefaultCsvFile), "Output CSV filename"),
        param("save_location", P::String, false, none, "Directory path to save the CSV file"),
        param("include_headers", P::Boolean, false, "true", "Whether to include column headers in the CSV"),
        param("file_mode", P::String, false, "create", "File mode: 'create' (overwrite) or 'append' (add to existing)")},
       C::Extraction}, &data_step<&extraction::structured_extract>);
  add({"inject_javascript",
       "Execute custom JavaScript code in the browser",
       {param("js_code", P::String, true, none, "JavaScript code to execute in the browser context"),
        param("wait_for_completion", P::Boolean, false, "true",
              "Whether to wait for the JavaScript execution to complete"),
        param("timeout", P::Number, false, "10", "Timeout in seconds for JavaScript execution")},
       C::Setup}, &data_step<&extraction::inject_javascript>);
  // The two flow-control commands are ordinary entries without parameters, so find_engine_command
  // finds them like the others.
  add({"end_execution", "Terminate the execution flow", {}, C::Setup}, &command_steps::cmd_end_execution);
  add({"loop_continue", "Continue the active multi-input loop or exit it when complete", {}, C::Setup},
      &command_steps::cmd_loop_continue);
  return c;
}

}  // namespace

// Built on the first call and kept for the rest of the program. The language makes this
// initialisation safe when several threads arrive at once: one builds, the others wait. The vector
// is const afterwards, so pointers to its entries stay valid.
const std::vector<EngineCommand>& engine_commands() {
  static const std::vector<EngineCommand> registry = build_registry();
  return registry;
}

// Exact, case-sensitive scan in catalogue order: "click" gives the fifth entry, while "Click" and
// an empty name give null. If two entries shared a name, the earlier one would win. The pointer
// leads into the static registry, so the caller must not free it.
const EngineCommand* find_engine_command(std::string_view name) {
  for (const auto& command : engine_commands())
    if (command.record.name == name) return &command;
  return nullptr;
}

}  // namespace quenvart::scrapper
