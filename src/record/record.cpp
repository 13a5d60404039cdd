#include "record/record.hpp"

#include <cmath>

#include <fmt/format.h>

namespace quenvart::record {

namespace {

// A float is always shown with a decimal point, as in `1.0`.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  std::string s = json(d).dump();
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string unexpected(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case json::value_t::string:
      return "string " + json(v.get<std::string>()).dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

void fail_invalid_type(const json& v, std::string_view expected) {
  throw ReadError(fmt::format("invalid type: {}, expected {}", unexpected(v), expected));
}

void fail_invalid_value(const json& v, std::string_view expected) {
  throw ReadError(fmt::format("invalid value: {}, expected {}", unexpected(v), expected));
}

void fail_invalid_length(std::size_t length, std::string_view expected) {
  throw ReadError(fmt::format("invalid length {}, expected {}", length, expected));
}

void fail_missing_field(std::string_view key) { throw ReadError(fmt::format("missing field `{}`", key)); }

void fail_duplicate_field(std::string_view key) {
  throw ReadError(fmt::format("duplicate field `{}`", key));
}

void fail_unknown_variant(std::string_view text, std::span<const std::string_view> variants) {
  std::string list;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i) list += ", ";
    list += fmt::format("`{}`", variants[i]);
  }
  throw ReadError(fmt::format("unknown variant `{}`, expected one of {}", text, list));
}

json parse_json(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  std::size_t line = 1, column = 0;
  for (char c : text) {
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
    }
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth)
        throw ReadError(fmt::format("recursion limit exceeded at line {} column {}", line, column));
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::parse_error& e) {
    // nlohmann's text starts with "[json.exception.parse_error.101] "; keep the reason.
    std::string what = e.what();
    auto pos = what.find("] ");
    throw ReadError(pos == std::string::npos ? what : what.substr(pos + 2));
  }
}

std::size_t read_variant(const json& v, std::span<const std::string_view> variants,
                         std::string_view expected_enum) {
  if (!v.is_string()) fail_invalid_type(v, fmt::format("enum {}", expected_enum));
  const auto& text = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < variants.size(); ++i)
    if (variants[i] == text) return i;
  fail_unknown_variant(text, variants);
}

}  // namespace quenvart::record
