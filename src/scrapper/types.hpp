// Engine records: the request of one run and its parts, the response, the
// progress event payload and the command catalogue's entries. The request
// records are only read, the others only written; the key order of each
// record is its declaration order below.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.hpp"

namespace quenvart::scrapper {

// --- catalogue ---------------------------------------------------------------

enum class CommandType { Navigation, Interaction, Extraction, Wait, Condition, Setup };
enum class ParameterType { String, Number, Boolean, Selector, Url, Timeout };

struct CommandParameter {
  std::string name;
  ParameterType param_type = ParameterType::String;
  bool required = false;
  std::string description;
  std::optional<std::string> default_value;
};

struct ScrapperCommand {
  std::string name;
  std::string description;
  std::vector<CommandParameter> parameters;
  CommandType command_type = CommandType::Setup;
};

// --- request -----------------------------------------------------------------

enum class ProxyType { Http, Https, Socks4, Socks5 };

struct ProxyConfig {
  ProxyType proxy_type = ProxyType::Http;
  std::string host;
  std::uint16_t port = 0;
};

struct BrowserConfig {
  bool headless = false;
  std::optional<std::array<std::uint32_t, 2>> window_size;  // width, height
  std::optional<std::string> user_agent;
  std::optional<std::uint64_t> timeout;  // seconds
  std::optional<ProxyConfig> proxy;
};

struct CommandExecution {
  std::string command_name;
  json parameters = json::object();  // always a JSON object
  std::optional<std::string> id;
};

struct ScrapperRequest {
  std::vector<CommandExecution> commands;
  std::optional<std::string> session_id;
  std::optional<BrowserConfig> browser_config;
};

// --- response and progress -----------------------------------------------------

struct ScrapperResponse {
  bool success = false;
  std::string message;
  json data;  // null when there is none
  std::optional<std::string> session_id;
};

struct ExecutionProgressEvent {
  std::string session_id;
  std::optional<std::string> block_id;
  std::string command_name;
  std::string status;  // "running", "completed", "failed", "cancelled"
  std::uint32_t progress = 0;
  std::uint64_t executed_commands = 0;
  std::uint64_t total_commands = 1;
  std::optional<std::string> message;
  std::optional<std::string> loop_start_block_id;
  std::optional<std::uint64_t> loop_index;
  std::optional<std::uint64_t> loop_total;
  std::optional<std::string> loop_value;
};

const char* to_text(CommandType t);
const char* to_text(ParameterType t);
const char* to_text(ProxyType t);

}  // namespace quenvart::scrapper

namespace quenvart::record {

template <>
struct Codec<scrapper::CommandType> {
  static scrapper::CommandType read(const json& v) {
    static constexpr std::string_view names[] = {"Navigation", "Interaction", "Extraction",
                                                 "Wait",       "Condition",   "Setup"};
    return static_cast<scrapper::CommandType>(read_variant(v, names, "CommandType"));
  }
  static json write(scrapper::CommandType t) { return scrapper::to_text(t); }
};

template <>
struct Codec<scrapper::ParameterType> {
  static scrapper::ParameterType read(const json& v) {
    static constexpr std::string_view names[] = {"String", "Number", "Boolean", "Selector", "Url", "Timeout"};
    return static_cast<scrapper::ParameterType>(read_variant(v, names, "ParameterType"));
  }
  static json write(scrapper::ParameterType t) { return scrapper::to_text(t); }
};

template <>
struct Codec<scrapper::ProxyType> {
  static scrapper::ProxyType read(const json& v) {
    static constexpr std::string_view names[] = {"http", "https", "socks4", "socks5"};
    return static_cast<scrapper::ProxyType>(read_variant(v, names, "ProxyType"));
  }
  static json write(scrapper::ProxyType t) { return scrapper::to_text(t); }
};

// [width, height]: exactly two unsigned 32-bit integers.
template <>
struct Codec<std::array<std::uint32_t, 2>> {
  static std::array<std::uint32_t, 2> read(const json& v) {
    if (!v.is_array()) fail_invalid_type(v, "a tuple of size 2");
    if (v.size() != 2) fail_invalid_length(v.size(), "a tuple of size 2");
    return {Codec<std::uint32_t>::read(v[0]), Codec<std::uint32_t>::read(v[1])};
  }
  static json write(const std::array<std::uint32_t, 2>& a) { return json::array({a[0], a[1]}); }
};

template <>
struct SchemaOf<scrapper::CommandParameter> {
  static const Schema<scrapper::CommandParameter>& get() {
    using T = scrapper::CommandParameter;
    static const auto schema = Schema<T>("CommandParameter")
                                   .field("name", &T::name)
                                   .field("param_type", &T::param_type)
                                   .field("required", &T::required)
                                   .field("description", &T::description)
                                   .field("default_value", &T::default_value);
    return schema;
  }
};

template <>
struct SchemaOf<scrapper::ScrapperCommand> {
  static const Schema<scrapper::ScrapperCommand>& get() {
    using T = scrapper::ScrapperCommand;
    static const auto schema = Schema<T>("ScrapperCommand")
                                   .field("name", &T::name)
                                   .field("description", &T::description)
                                   .field("parameters", &T::parameters)
                                   .field("command_type", &T::command_type);
    return schema;
  }
};

template <>
struct SchemaOf<scrapper::ProxyConfig> {
  static const Schema<scrapper::ProxyConfig>& get() {
    using T = scrapper::ProxyConfig;
    static const auto schema = Schema<T>("ProxyConfig")
                                   .field("proxy_type", &T::proxy_type)
                                   .field("host", &T::host)
                                   .field("port", &T::port);
    return schema;
  }
};

template <>
struct SchemaOf<scrapper::BrowserConfig> {
  static const Schema<scrapper::BrowserConfig>& get() {
    using T = scrapper::BrowserConfig;
    static const auto schema = Schema<T>("BrowserConfig")
                                   .field("headless", &T::headless)
                                   .field("window_size", &T::window_size)
                                   .field("user_agent", &T::user_agent)
                                   .field("timeout", &T::timeout)
                                   .field("proxy", &T::proxy);
    return schema;
  }
};

template <>
struct SchemaOf<scrapper::CommandExecution> {
  static const Schema<scrapper::CommandExecution>& get() {
    using T = scrapper::CommandExecution;
    static const auto schema =
        Schema<T>("CommandExecution")
            .field("command_name", &T::command_name)
            .field(
                "parameters", false,
                [](T& out, const json& v) {
                  if (!v.is_object()) fail_invalid_type(v, "a map");
                  out.parameters = v;
                },
                [](const T& in) { return in.parameters; })
            .field("id", &T::id);
    return schema;
  }
};

template <>
struct SchemaOf<scrapper::ScrapperRequest> {
  static const Schema<scrapper::ScrapperRequest>& get() {
    using T = scrapper::ScrapperRequest;
    static const auto schema = Schema<T>("ScrapperRequest")
                                   .field("commands", &T::commands)
                                   .field("session_id", &T::session_id)
                                   .field("browser_config", &T::browser_config);
    return schema;
  }
};

template <>
struct SchemaOf<scrapper::ScrapperResponse> {
  static const Schema<scrapper::ScrapperResponse>& get() {
    using T = scrapper::ScrapperResponse;
    static const auto schema = Schema<T>("ScrapperResponse")
                                   .field("success", &T::success)
                                   .field("message", &T::message)
                                   .field("data", &T::data)
                                   .field("session_id", &T::session_id);
    return schema;
  }
};

template <>
struct SchemaOf<scrapper::ExecutionProgressEvent> {
  static const Schema<scrapper::ExecutionProgressEvent>& get() {
    using T = scrapper::ExecutionProgressEvent;
    static const auto schema = Schema<T>("ExecutionProgressEvent")
                                   .field("session_id", &T::session_id)
                                   .field("block_id", &T::block_id)
                                   .field("command_name", &T::command_name)
                                   .field("status", &T::status)
                                   .field("progress", &T::progress)
                                   .field("executed_commands", &T::executed_commands)
                                   .field("total_commands", &T::total_commands)
                                   .field("message", &T::message)
                                   .field("loop_start_block_id", &T::loop_start_block_id)
                                   .field("loop_index", &T::loop_index)
                                   .field("loop_total", &T::loop_total)
                                   .field("loop_value", &T::loop_value);
    return schema;
  }
};

}  // namespace quenvart::record
