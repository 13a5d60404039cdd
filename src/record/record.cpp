#include "record/record.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "platform/utf8.hpp"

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

namespace {

// Builds the document from the parser's events. Objects are filled by
// appending to their entry list, so a document of n keys is read in O(n):
// the ordered object's own insert searches every earlier key, which made a
// large object quadratic. A repeated key keeps its first place and takes the
// last value, as the ordered object's own insert does.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(json& root) : root_(root) {}

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
  bool string(json::string_t& v) { return put(json(std::move(v))); }
  bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    json* slot = place();
    *slot = json::object();
    open_.push_back(Open{slot, {}});
    return true;
  }
  bool key(json::string_t& k) {
    Open& o = open_.back();
    auto& entries = static_cast<json::object_t::Container&>(o.value->get_ref<json::object_t&>());
    // Small objects are searched; larger ones keep an index of their keys.
    constexpr std::size_t kIndexFrom = 16;
    const std::uint32_t h = entries.size() + 1 >= kIndexFrom ? KeyIndex::hash(k) : 0;
    std::optional<std::size_t> found;
    if (entries.size() < kIndexFrom) {
      for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].first == k) found = i;
    } else {
      found = o.index.find(entries, k, h);
    }
    if (found) {
      pending_ = &entries[*found].second;
      *pending_ = nullptr;
      return true;
    }
    entries.emplace_back(std::move(k), nullptr);
    if (entries.size() >= kIndexFrom) o.index.add(entries, entries.size() - 1, h);
    pending_ = &entries.back().second;
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    json* slot = place();
    *slot = json::array();
    open_.push_back(Open{slot, {}});
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // nlohmann's text starts with "[json.exception.parse_error.101] "; keep the reason.
    std::string what = e.what();
    auto pos = what.find("] ");
    throw ReadError(pos == std::string::npos ? what : what.substr(pos + 2));
  }

 private:
  using Entries = json::object_t::Container;

  // Positions of an object's keys in an open-addressed table (kept at most
  // half full), each beside its key's hash: a key is found without a search
  // and without an allocation of its own, other keys are passed over by their
  // hash alone, and the table grows without reading a key again.
  class KeyIndex {
   public:
    static std::uint32_t hash(std::string_view key) {
      return static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
    }
    std::optional<std::size_t> find(const Entries& entries, std::string_view key, std::uint32_t h) const {
      for (std::size_t s = h & mask(); slots_[s].position != kFree; s = (s + 1) & mask())
        if (slots_[s].hash == h && entries[slots_[s].position].first == key) return slots_[s].position;
      return std::nullopt;
    }
    // Adds entries[position] (whose key hashes to `h`); the first call
    // indexes the entries before it too.
    void add(const Entries& entries, std::size_t position, std::uint32_t h) {
      if ((count_ + 1) * 2 > slots_.size()) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
        count_ = 0;
        if (old.empty()) {
          for (std::size_t i = 0; i < position; ++i) put(hash(entries[i].first), static_cast<std::uint32_t>(i));
        } else {
          for (const Slot& slot : old)
            if (slot.position != kFree) put(slot.hash, slot.position);
        }
      }
      put(h, static_cast<std::uint32_t>(position));
    }

   private:
    static constexpr std::uint32_t kFree = 0xFFFFFFFFu;
    struct Slot {
      std::uint32_t hash = 0;
      std::uint32_t position = kFree;
    };
    std::size_t mask() const { return slots_.size() - 1; }
    void put(std::uint32_t h, std::uint32_t position) {
      std::size_t s = h & mask();
      while (slots_[s].position != kFree) s = (s + 1) & mask();
      slots_[s] = Slot{h, position};
      ++count_;
    }
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
  };

  struct Open {
    json* value;
    KeyIndex index;
  };

  // Where the next value goes: the root, the key just read, or the end of
  // the open array. Entries of a container never move while one of its
  // children is open, so the pointers on the stack stay valid.
  json* place() {
    if (open_.empty()) return &root_;
    json* top = open_.back().value;
    if (top->is_array()) {
      auto& items = top->get_ref<json::array_t&>();
      items.emplace_back(nullptr);
      return &items.back();
    }
    return pending_;
  }
  bool put(json v) {
    *place() = std::move(v);
    return true;
  }

  json& root_;
  std::vector<Open> open_;
  json* pending_ = nullptr;
};

}  // namespace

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
  json root;
  DocumentBuilder builder(root);
  // Every failure, a number too large for a double among them, comes back
  // through parse_error as a ReadError.
  json::sax_parse(text.begin(), text.end(), &builder);
  return root;
}

std::size_t read_variant(const json& v, std::span<const std::string_view> variants,
                         std::string_view expected_enum) {
  if (!v.is_string()) fail_invalid_type(v, fmt::format("enum {}", expected_enum));
  const auto& text = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < variants.size(); ++i)
    if (variants[i] == text) return i;
  fail_unknown_variant(text, variants);
}

// ---------------------------------------------------------------- JSON text

namespace text {

void append_json(std::string& out, const json& v) {
  nlohmann::detail::serializer<json> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                            json::error_handler_t::replace);
  writer.dump(v, false, false, 0);
}

void append_string(std::string& out, std::string_view s) {
  // Text that is not valid UTF-8 goes through the library, whose replacement
  // rules this need not copy.
  if (!append_valid_string(out, s)) append_json(out, json(std::string(s)));
}

bool append_valid_string(std::string& out, std::string_view s) {
  // The escapes the library writes: the short ones, \u00XX for the other
  // control characters; everything from 0x7F up is copied as it is.
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr auto kEscaped = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = t['\\'] = true;
    return t;
  }();
  // Eight bytes at a time: a word with no byte below 0x20, no quote and no
  // backslash is passed over whole (each test is exact for the word as a
  // whole, which is all that is asked of it).
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  const auto any_below = [](std::uint64_t w, std::uint64_t n) { return (w - kOnes * n) & ~w & kHighs; };
  const auto any_equal = [&](std::uint64_t w, std::uint64_t c) { return any_below(w ^ (kOnes * c), 1); };
  const std::size_t start = out.size();
  const std::size_t n = s.size();
  out += '"';
  std::uint64_t high = 0;  // the bits of every byte: 0x80 set in one when a byte is not ASCII
  std::size_t run = 0;     // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < n) {
    for (std::uint64_t w; i + 8 <= n; i += 8) {
      std::memcpy(&w, s.data() + i, 8);
      if (any_below(w, 0x20) | any_equal(w, '"') | any_equal(w, '\\')) break;
      high |= w;
    }
    for (const std::size_t stop = std::min(n, i + 8); i < stop; ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      high |= c;
      if (!kEscaped[c]) continue;
      out.append(s.data() + run, i - run);
      run = i + 1;
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
          const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.append(esc, sizeof esc);
        }
      }
    }
  }
  if ((high & kHighs) && !platform::valid_utf8(s)) {
    out.resize(start);
    return false;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
  return true;
}

void append_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(end - buf));
}

void append_integer(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void append_unsigned(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

}  // namespace text

}  // namespace quenvart::record
