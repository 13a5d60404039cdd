// Strict reading and writing of the plain records that cross the command
// boundary.
//
// Records are read by key: keys that are no field are skipped, the entries are
// examined in the order they were sent and the first bad one ends the reading;
// afterwards the first demanded field that did not occur is reported. A record
// may also come as a JSON array of its fields in declaration order. Records are
// written with every key present, in declaration order, absent optionals as
// null. The message texts follow one fixed set of templates:
//
//   missing field `name`
//   invalid type: integer `5`, expected a string
//   invalid value: integer `70000`, expected u16
//   invalid length 2, expected struct X with 3 elements
//   unknown variant `Active`, expected one of `draft`, `active`
//   duplicate field `name`
//
// Every subsystem describes its records with a Schema and reads them through
// read<T>(); custom value types (enumerations and the like) specialise Codec.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace quenvart {

// Objects keep their keys in insertion order everywhere in the program.
using json = nlohmann::ordered_json;

namespace record {

class ReadError : public Error {
 public:
  explicit ReadError(const std::string& what) : Error(what) {}
};

// Describes a JSON value the way the messages name what was found:
// `string "x"`, `integer `5``, `floating point `1.5``, `boolean `true``,
// `null`, `sequence`, `map`.
std::string unexpected(const json& value);

[[noreturn]] void fail_invalid_type(const json& value, std::string_view expected);
[[noreturn]] void fail_invalid_value(const json& value, std::string_view expected);
[[noreturn]] void fail_invalid_length(std::size_t length, std::string_view expected);
[[noreturn]] void fail_missing_field(std::string_view key);
[[noreturn]] void fail_duplicate_field(std::string_view key);
[[noreturn]] void fail_unknown_variant(std::string_view text,
                                       std::span<const std::string_view> variants);

// Value codecs. A specialisation provides
//   static T read(const json&);      throws ReadError
//   static json write(const T&);
// and may set `static constexpr bool optional = true` for types whose absence
// (or null) is a value of their own.
template <class T, class Enable = void>
struct Codec;

template <class T>
struct SchemaOf;  // specialised per record type: static const Schema<T>& get();

template <class T>
T read(const json& value) {
  return Codec<T>::read(value);
}

template <class T>
json write(const T& value) {
  return Codec<T>::write(value);
}

template <class T>
constexpr bool is_optional_v = requires { requires Codec<T>::optional; };

// Writing JSON text straight from values, without building a json tree first.
// The text is byte for byte what json::dump(-1, ' ', false,
// error_handler_t::replace) writes for the same value as a tree: no blanks,
// keys in order, non-ASCII text as it is, invalid UTF-8 as U+FFFD, numbers in
// the library's shortest round-trip form.
namespace text {
void append_string(std::string& out, std::string_view s);
// The same for text that must be valid UTF-8: returns false, leaving `out`
// as it was, when it is not.
bool append_valid_string(std::string& out, std::string_view s);
void append_number(std::string& out, double v);  // non-finite: null
void append_integer(std::string& out, std::int64_t v);
void append_unsigned(std::string& out, std::uint64_t v);
void append_json(std::string& out, const json& v);
}  // namespace text

// Codecs may provide `static void write_text(std::string&, const T&)`; the
// others are written through their json value.
template <class T>
void write_text(std::string& out, const T& value) {
  if constexpr (requires { Codec<T>::write_text(out, value); })
    Codec<T>::write_text(out, value);
  else
    text::append_json(out, Codec<T>::write(value));
}

template <class T>
std::string to_json_text(const T& value) {
  std::string out;
  write_text(out, value);
  return out;
}

template <>
struct Codec<std::string> {
  static std::string read(const json& v) {
    if (!v.is_string()) fail_invalid_type(v, "a string");
    return v.get<std::string>();
  }
  static json write(const std::string& v) { return v; }
  static void write_text(std::string& out, const std::string& v) { text::append_string(out, v); }
};

template <>
struct Codec<bool> {
  static bool read(const json& v) {
    if (!v.is_boolean()) fail_invalid_type(v, "a boolean");
    return v.get<bool>();
  }
  static json write(bool v) { return v; }
  static void write_text(std::string& out, bool v) { out += v ? "true" : "false"; }
};

template <>
struct Codec<double> {
  static double read(const json& v) {
    if (!v.is_number()) fail_invalid_type(v, "f64");
    return v.get<double>();
  }
  static json write(double v) { return v; }  // non-finite values are written as null
  static void write_text(std::string& out, double v) { text::append_number(out, v); }
};

// Integers: a JSON integer within the range of the type; a fraction is an
// invalid type, an integer out of range an invalid value.
template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static constexpr const char* name() {
    if constexpr (std::is_signed_v<T>) {
      if constexpr (sizeof(T) == 1) return "i8";
      else if constexpr (sizeof(T) == 2) return "i16";
      else if constexpr (sizeof(T) == 4) return "i32";
      else return "i64";
    } else {
      if constexpr (sizeof(T) == 1) return "u8";
      else if constexpr (sizeof(T) == 2) return "u16";
      else if constexpr (sizeof(T) == 4) return "u32";
      else return "u64";
    }
  }
  static T read(const json& v) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) fail_invalid_value(v, name());
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0) fail_invalid_value(v, name());
        if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          fail_invalid_value(v, name());
      } else {
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          fail_invalid_value(v, name());
      }
      return static_cast<T>(i);
    }
    fail_invalid_type(v, name());
  }
  static json write(T v) { return v; }
  static void write_text(std::string& out, T v) {
    if constexpr (std::is_signed_v<T>)
      text::append_integer(out, v);
    else
      text::append_unsigned(out, v);
  }
};

// Any JSON value, taken as it is.
template <>
struct Codec<json> {
  static json read(const json& v) { return v; }
  static json write(const json& v) { return v; }
  static void write_text(std::string& out, const json& v) { text::append_json(out, v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static constexpr bool optional = true;
  static std::optional<T> read(const json& v) {
    if (v.is_null()) return std::nullopt;
    return Codec<T>::read(v);
  }
  static json write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : json(nullptr); }
  static void write_text(std::string& out, const std::optional<T>& v) {
    if (v)
      record::write_text(out, *v);
    else
      out += "null";
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::vector<T> read(const json& v) {
    if (!v.is_array()) fail_invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(Codec<T>::read(e));
    return out;
  }
  static json write(const std::vector<T>& v) {
    json out = json::array();
    for (const auto& e : v) out.push_back(Codec<T>::write(e));
    return out;
  }
  static void write_text(std::string& out, const std::vector<T>& v) {
    out += '[';
    const std::size_t start = out.size();
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      record::write_text(out, v[i]);
      // Room for the rest at the first element's size and an eighth more, so
      // that a long list is not copied over and over as the text grows.
      if (i == 0 && v.size() > 1) out.reserve(out.size() + (out.size() - start + 1) * (v.size() - 1) * 9 / 8);
    }
    out += ']';
  }
};

// The fields of one record type, in declaration order.
template <class T>
class Schema {
 public:
  explicit Schema(std::string name) : name_(std::move(name)) {}

  // A field whose value type has a Codec. Optional types (std::optional) may be
  // absent or null; every other field is demanded.
  template <class F>
  Schema& field(std::string key, F T::*member) {
    Field f;
    f.key = std::move(key);
    f.optional = is_optional_v<F>;
    f.read = [member](T& out, const json& v) { out.*member = Codec<F>::read(v); };
    f.write = [member](const T& in) { return Codec<F>::write(in.*member); };
    f.write_text = [member](std::string& out, const T& in) { record::write_text(out, in.*member); };
    add(std::move(f));
    return *this;
  }

  // A field with its own reader and writer (for a value that needs more than
  // its type says, such as a checked range).
  Schema& field(std::string key, bool optional, std::function<void(T&, const json&)> reader,
                std::function<json(const T&)> writer) {
    Field f{std::move(key), optional, std::move(reader), std::move(writer), {}, {}};
    f.write_text = [w = f.write](std::string& out, const T& in) { text::append_json(out, w(in)); };
    add(std::move(f));
    return *this;
  }

  const std::string& name() const { return name_; }
  std::size_t size() const { return fields_.size(); }
  const std::string& key(std::size_t i) const { return fields_[i].key; }
  // "key": as JSON text.
  const std::string& key_text(std::size_t i) const { return fields_[i].key_text; }

  T read(const json& v) const {
    T out{};
    if (v.is_object()) {
      std::vector<bool> seen(fields_.size(), false);
      for (auto it = v.begin(); it != v.end(); ++it) {
        const auto index = find(it.key());
        if (index < 0) continue;
        if (seen[index]) fail_duplicate_field(it.key());
        fields_[index].read(out, it.value());
        seen[index] = true;
      }
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (seen[i]) continue;
        if (!fields_[i].optional) fail_missing_field(fields_[i].key);
        fields_[i].read(out, json(nullptr));
      }
      return out;
    }
    if (v.is_array()) {
      if (v.size() < fields_.size()) {
        fail_invalid_length(v.size(), "struct " + name_ + " with " + std::to_string(fields_.size()) +
                                          (fields_.size() == 1 ? " element" : " elements"));
      }
      if (v.size() > fields_.size()) fail_invalid_length(v.size(), "fewer elements in array");
      for (std::size_t i = 0; i < fields_.size(); ++i) fields_[i].read(out, v[i]);
      return out;
    }
    fail_invalid_type(v, "struct " + name_);
  }

  json write(const T& in) const {
    // The keys are distinct by construction: append them in order instead of
    // searching the object for each one.
    json out = json::object();
    auto& entries = out.get_ref<json::object_t&>();
    entries.reserve(fields_.size());
    for (const auto& f : fields_) entries.emplace_back(f.key, f.write(in));
    return out;
  }

  // The same object as JSON text.
  void write_text(std::string& out, const T& in) const {
    out += '{';
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i) out += ',';
      out += fields_[i].key_text;
      fields_[i].write_text(out, in);
    }
    out += '}';
  }

 private:
  struct Field {
    std::string key;
    bool optional = false;
    std::function<void(T&, const json&)> read;
    std::function<json(const T&)> write;
    std::function<void(std::string&, const T&)> write_text;
    std::string key_text;  // "key": as JSON text
  };

  void add(Field f) {
    text::append_string(f.key_text, f.key);
    f.key_text += ':';
    fields_.push_back(std::move(f));
  }

  int find(const std::string& key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i].key == key) return static_cast<int>(i);
    return -1;
  }

  std::string name_;
  std::vector<Field> fields_;
};

// Records with a SchemaOf specialisation read and write through it.
template <class T>
struct Codec<T, std::void_t<decltype(SchemaOf<T>::get())>> {
  static T read(const json& v) { return SchemaOf<T>::get().read(v); }
  static json write(const T& v) { return SchemaOf<T>::get().write(v); }
  static void write_text(std::string& out, const T& v) { SchemaOf<T>::get().write_text(out, v); }
};

// Parses JSON text from outside the program (the page, a file, a browser).
// Nesting deeper than kMaxDepth is refused before the parser sees it, so a
// hostile document cannot exhaust the stack. Throws ReadError.
inline constexpr int kMaxDepth = 128;
json parse_json(std::string_view text);

// Reads a text that must equal one of `variants` exactly; returns its index.
std::size_t read_variant(const json& v, std::span<const std::string_view> variants,
                         std::string_view expected_enum);

}  // namespace record
}  // namespace quenvart
