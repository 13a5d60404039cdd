/*
 * Checks how JSON becomes structs and goes back to text, using two sample structs whose schemas,
 * with one enum codec, are specialised here. The reading tests parse a text, pass it to read and
 * compare the fields or the exact error text, which two small helpers turn into a string. The
 * parser tests hold parse_json against the library's own parse, and the writer tests hold
 * to_json_text and append_string against the library's dump. The specialisations sit between two
 * unnamed namespaces because they belong to quenvart::record, and they must come before the first
 * read or write that uses them.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "record/record.hpp"

namespace {

using quenvart::json;
using namespace quenvart::record;

// The order is tied to the codec's name list, whose index is cast straight to this type: Draft
// must stay 0 and Active 1.
enum class Status { Draft, Active };

// Only the optional member may be left out or null in the input; a missing name or color is an
// error.
struct Request {
  std::string name;
  std::optional<std::string> description;
  std::string color;
};

// The initial values matter: a default-made Limits is written as it stands, and the writer test
// expects zeros, an empty list and null.
struct Limits {
  std::uint16_t port = 0;
  std::int64_t count = 0;
  double position = 0;
  std::vector<std::string> tags;
  std::optional<Status> status;
};

}  // namespace

template <>
struct quenvart::record::Codec<Status> {
  static Status read(const json& v) {
    // The index of the matching name becomes the enumerator, so "active" at index 1 reads as
    // Status::Active. Case counts: "Active" is refused, with an error that lists these names in
    // this order.
    static constexpr std::string_view names[] = {"draft", "active"};
    return static_cast<Status>(read_variant(v, names, "Status"));
  }
  // These spellings must match the list in read, or a written status could not be read back.
  static json write(Status s) { return s == Status::Draft ? "draft" : "active"; }
};

template <>
struct quenvart::record::SchemaOf<Request> {
  // The order of the field calls shows outside: keys are written in it, and an array is read by
  // it, so ["n",null,"c"] gives name, no description, then color. The schema is built on the first
  // call and the returned reference stays valid for the rest of the run.
  static const Schema<Request>& get() {
    static const auto s = Schema<Request>("Request")
                              .field("name", &Request::name)
                              .field("description", &Request::description)
                              .field("color", &Request::color);
    return s;
  }
};

template <>
struct quenvart::record::SchemaOf<Limits> {
  static const Schema<Limits>& get() {
    static const auto s = Schema<Limits>("Limits")
                              .field("port", &Limits::port)
                              .field("count", &Limits::count)
                              .field("position", &Limits::position)
                              .field("tags", &Limits::tags)
                              .field("status", &Limits::status);
    return s;
  }
};

namespace {

// Gives the ReadError's text, or an empty string when the read succeeds, which then fails the
// comparison with an expected text. Inputs must be well-formed JSON: json::parse reports broken
// text with the library's own exception, which is not caught here.
std::string error_of(const char* text) {
  try {
    (void)read<Request>(json::parse(text));
  } catch (const ReadError& e) {
    return e.what();
  }
  return "";
}

std::string limits_error(const char* text) {
  try {
    (void)read<Limits>(json::parse(text));
  } catch (const ReadError& e) {
    return e.what();
  }
  return "";
}

// Texts are compared whole. An array stands for the struct by position, so its length must be
// exactly three: two elements and four elements each have an error of their own.
TEST(RecordReader, ReportsTheFirstProblemWithTheFixedTexts) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {R"({"name":"a"})", "missing field `color`"},
      {R"({"color":"a"})", "missing field `name`"},
      // An ill-typed entry is met before the missing field is looked for.
      {R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"name":"a","color":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"name":"a","color":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"name":"a","color":null})", "invalid type: null, expected a string"},
      {R"({"name":"a","color":[]})", "invalid type: sequence, expected a string"},
      {R"({"name":"a","color":{}})", "invalid type: map, expected a string"},
      {R"({"name":"a","description":7,"color":5})", "invalid type: integer `7`, expected a string"},
      {R"("text")", "invalid type: string \"text\", expected struct Request"},
      {R"(["a","b"])", "invalid length 2, expected struct Request with 3 elements"},
      {R"(["a",null,"b","c"])", "invalid length 4, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.input), c.error) << c.input;
}

TEST(RecordReader, ReadsByKeyIgnoringUnknownKeysAndPositionally) {
  // The keys come in another order than the fields, and the unknown one holds nested values that
  // must be passed over whole.
  auto r = read<Request>(json::parse(R"({"extra":{"deep":[1]},"color":"c","name":"n"})"));
  EXPECT_EQ(r.name, "n");
  EXPECT_EQ(r.color, "c");
  EXPECT_FALSE(r.description);

  auto with_null = read<Request>(json::parse(R"({"name":"n","description":null,"color":"c"})"));
  EXPECT_FALSE(with_null.description);

  // The null keeps the place of description; without it "c" would be the second element and the
  // array too short.
  auto positional = read<Request>(json::parse(R"(["n",null,"c"])"));
  EXPECT_EQ(positional.name, "n");
  EXPECT_FALSE(positional.description);
  EXPECT_EQ(positional.color, "c");
}

TEST(RecordReader, NumbersVariantsAndSequences) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {R"({"port":70000,"count":1,"position":1,"tags":[]})", "invalid value: integer `70000`, expected u16"},
      {R"({"port":-1,"count":1,"position":1,"tags":[]})", "invalid value: integer `-1`, expected u16"},
      {R"({"port":"80","count":1,"position":1,"tags":[]})", "invalid type: string \"80\", expected u16"},
      {R"({"port":1,"count":1.0,"position":1,"tags":[]})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"port":1,"count":9223372036854775808,"position":1,"tags":[]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"port":1,"count":1,"position":"1","tags":[]})", "invalid type: string \"1\", expected f64"},
      {R"({"port":1,"count":1,"position":1,"tags":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"port":1,"count":1,"position":1,"tags":["a",2]})", "invalid type: integer `2`, expected a string"},
      {R"({"port":1,"count":1,"position":1,"tags":[],"status":"Active"})",
       "unknown variant `Active`, expected one of `draft`, `active`"},
  };
  for (const auto& c : cases) EXPECT_EQ(limits_error(c.input), c.error) << c.input;

  // 65535 is the largest port that fits, and the integer 10 is accepted for a double, while 1.0
  // for an integer is refused above.
  auto ok = read<Limits>(json::parse(R"({"port":65535,"count":-3,"position":10,"tags":["x"],"status":"active"})"));
  EXPECT_EQ(ok.port, 65535);
  EXPECT_EQ(ok.count, -3);
  EXPECT_DOUBLE_EQ(ok.position, 10.0);
  EXPECT_EQ(ok.status, Status::Active);
}

TEST(RecordReader, ParseRefusesHostileNestingAndBrokenText) {
  // Deep nesting has to end in a ReadError instead of using up the stack; a hundred levels must
  // still parse.
  EXPECT_THROW(parse_json(std::string(100000, '[') + std::string(100000, ']')), ReadError);
  EXPECT_NO_THROW(parse_json(std::string(100, '[') + std::string(100, ']')));
  // Brackets inside strings do not count.
  EXPECT_EQ(parse_json(R"({"a":"[[[[\"{{{{"})")["a"], "[[[[\"{{{{");
  EXPECT_THROW(parse_json("{not json"), ReadError);
  EXPECT_THROW(parse_json(""), ReadError);
  EXPECT_THROW(parse_json(R"({"a":1} trailing)"), ReadError);
}

TEST(RecordReader, ParseTurnsNumbersBeyondADoubleIntoAReadError) {
  // The largest double is about 1.8e308, so each of these overflows: bare, inside nested objects,
  // and negative in an array.
  for (const char* text : {"1e309", R"({"cmd":"greet","args":{"name":1e999}})", "[-1e400]"}) {
    try {
      parse_json(text);
      ADD_FAILURE() << text << " was accepted";
    } catch (const ReadError& e) {
      EXPECT_NE(std::string(e.what()).find("number overflow"), std::string::npos) << e.what();
    }
  }
  // Large integers stay exact; the largest double is still a number.
  EXPECT_EQ(parse_json("18446744073709551615").get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(parse_json("-9223372036854775808").get<std::int64_t>(), INT64_MIN);
  EXPECT_DOUBLE_EQ(parse_json("1.7976931348623157e308").get<double>(), 1.7976931348623157e308);
}

TEST(RecordReader, ParseKeepsKeyOrderAndReadsRepeatedKeysAsTheOrderedObjectDoes) {
  // A repeated key keeps its first place and its last value, in small objects
  // and in objects large enough to be indexed, before and after the index grows.
  for (int extra : {0, 40, 1000}) {
    std::string text = R"({"b":1,"a":{"x":[1,{"y":2}]},"b":{"z":3})";
    // The fillers stand between the repeats: "b" comes again before them, while "a" comes again
    // after them and must be found once the object has grown.
    for (int i = 0; i < extra; ++i) text += fmt::format(R"(,"k{}":{})", i, i);
    text += R"(,"a":null,"c":true})";
    const json v = parse_json(text);
    // Five members beside the fillers, but "b" and "a" come twice, so three keys remain: 43 in all
    // for 40 fillers.
    ASSERT_EQ(v.size(), 3u + extra) << text;
    auto it = v.begin();
    EXPECT_EQ(it.key(), "b");
    EXPECT_EQ(it.value(), json::parse(R"({"z":3})"));
    EXPECT_EQ((++it).key(), "a");
    EXPECT_TRUE(it.value().is_null());
    EXPECT_EQ(v.back(), true);
    EXPECT_EQ(std::prev(v.end()).key(), "c");
    // The same document as the library reads it.
    EXPECT_EQ(v.dump(), json::parse(text).dump());
  }
  // Arrays of objects, nested objects, empty containers and strings.
  const char* doc = R"({"list":[{},{"a":[]},[[],{}],"s\u00e9",-0.5,18446744073709551615],"e":{}})";
  EXPECT_EQ(parse_json(doc).dump(), json::parse(doc).dump());
}

TEST(RecordWriter, WritesEveryKeyInDeclarationOrder) {
  Request r{"n", std::nullopt, "c"};
  // An empty optional is written as null, not left out.
  EXPECT_EQ(write(r).dump(), R"({"name":"n","description":null,"color":"c"})");
  Limits l;
  l.position = 10;
  EXPECT_EQ(write(l).dump(), R"({"port":0,"count":0,"position":10.0,"tags":[],"status":null})");
}

// The text writer against the library's own dump of the same value, on what
// JSON treats specially: escapes, every single byte (the invalid ones among
// them), broken and valid multi-byte sequences, and numbers of every shape.
TEST(RecordWriter, TextIsByteForByteTheLibrarysDump) {
  // Apart from the handler these are dump's default arguments. With replace, invalid UTF-8 becomes
  // U+FFFD, where the default handler would throw.
  auto dumped = [](const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); };
  // The length 10 keeps the zero byte and the text after it. "a\xFF" and "b" are separate literals
  // because the hex escape would otherwise take the b as a further digit.
  std::vector<std::string> texts = {
      "", "plain", "quote \" backslash \\ slash /", "\b\f\n\r\t", std::string("nul\0inside", 10), "\x01\x1f\x7f",
      "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80 \xE2\x80\xA8",  // valid UTF-8, U+2028 among it
      "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "a\xFF" "b", "\xE2\x82\xAC\x80", "x\xF0\x9F\x9A",
      "\xC3\x28", "\xE2\x28\xA1", "\xF0\x28\x8C\xBC", "\xF8\x88\x80\x80\x80"};
  for (int b = 0; b < 256; ++b) texts.emplace_back(1, static_cast<char>(b));
  // Each byte at each place of a longer text: the writer passes over whole
  // words of plain bytes.
  for (int b = 0; b < 256; ++b)
    for (std::size_t at = 0; at < 18; ++at) {
      // The byte moves over places 0 to 17 of 21, so at least three plain bytes follow it.
      std::string t(21, 'a');
      t[at] = static_cast<char>(b);
      texts.push_back(t);
    }
  // Two plain runs of different length: the two-byte character starts at byte 40, and the quote
  // comes at byte 55.
  texts.push_back(std::string(40, 'x') + "\xC3\xA9" + std::string(13, 'y') + "\"");
  for (const auto& t : texts) {
    // append_string adds to what is there, so each text needs a fresh string.
    std::string out;
    text::append_string(out, t);
    EXPECT_EQ(out, dumped(json(t))) << json(t).dump(-1, ' ', true, json::error_handler_t::replace);
  }

  // JSON has no form for infinities and NaN; the library writes them as null. 5e-324 is the
  // smallest double above zero.
  const double numbers[] = {0.0, -0.0, 1, -1, 0.1, 10, 1e15, 1e16, 1e21, 1.5e-7, 1e-5, 5e-324, 123456789.123456789,
                            std::numeric_limits<double>::max(), -std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::nan("")};
  for (double d : numbers) EXPECT_EQ(to_json_text(d), dumped(json(d))) << d;
  // Both limits need more digits than a double holds, so they must be written as integers.
  EXPECT_EQ(to_json_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(to_json_text(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");

  Limits l;
  l.port = 65535;
  l.count = -3;
  l.position = 0.1;
  l.tags = {"a", "\xFF", "\n"};
  l.status = Status::Active;  // a codec without a text writer goes through its json value
  EXPECT_EQ(to_json_text(l), dumped(write(l)));
  EXPECT_EQ(to_json_text(std::vector<Limits>{l, Limits{}}), dumped(write(std::vector<Limits>{l, Limits{}})));
  EXPECT_EQ(to_json_text(std::optional<Request>{}), "null");
  // The inner pair starts with a string, so the braces make an object with one key, whose value is
  // the mixed array.
  json any = {{"k\x01", {1, 2.5, nullptr, true, "\xFF"}}};
  EXPECT_EQ(to_json_text(any), dumped(any));
}

}  // namespace
