#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrow/utils/json_codec.hpp"
#include "kestrow/utils/json_command_args.hpp"
#include "kestrow/utils/json_debug.hpp"
#include "kestrow/utils/json_describe.hpp"

namespace sample {

using kestrow::utils::defaulted_field;
using kestrow::utils::Json;
using kestrow::utils::JsonRecordDesc;
using kestrow::utils::JsonResult;
using kestrow::utils::JsonTaggedDesc;
using kestrow::utils::optional_defaulted_field;
using kestrow::utils::optional_field;
using kestrow::utils::required_field;

enum class Colour { Red, Green, Blue };
constexpr auto json_enum(std::type_identity<Colour>) {
    return kestrow::utils::json_enum_names<Colour>("red", "green", "blue").named("Colour");
}

enum class Switch { On, Off };
constexpr auto json_enum(std::type_identity<Switch>) {
    return kestrow::utils::json_enum_names<Switch>("on", "off").accepting_empty_object().named("Switch");
}

struct Item {
    std::string name;                   // required
    std::uint16_t port{};               // required
    bool flag{true};                    // defaulted (true)
    std::optional<std::string> note;    // optional, needs its array element
    std::optional<bool> enabled;        // optional with default, may be left off
    std::vector<std::int32_t> numbers;  // defaulted
    bool operator==(const Item&) const = default;
};
constexpr auto json_record(std::type_identity<Item>) {
    return JsonRecordDesc{"struct Item",
                          required_field("name", &Item::name),
                          required_field("port", &Item::port),
                          defaulted_field("flag", &Item::flag),
                          optional_field("note", &Item::note),
                          optional_defaulted_field("enabled", &Item::enabled),
                          defaulted_field("numbers", &Item::numbers)};
}

struct Circle {
    std::uint32_t radius{};
    bool operator==(const Circle&) const = default;
};
struct Label {
    std::string text;
    Colour colour{Colour::Red};
    bool operator==(const Label&) const = default;
};
struct Shape {
    using Circle = sample::Circle;
    using Label = sample::Label;
    std::variant<Circle, Label> kind;
    bool operator==(const Shape&) const = default;
};
constexpr auto json_record(std::type_identity<Shape::Circle>) {
    return JsonRecordDesc{"struct variant Shape::Circle", required_field("radius", &Shape::Circle::radius)};
}
constexpr auto json_record(std::type_identity<Shape::Label>) {
    return JsonRecordDesc{"struct variant Shape::Label", required_field("text", &Shape::Label::text),
                          defaulted_field("colour", &Shape::Label::colour)};
}
constexpr auto json_tagged(std::type_identity<Shape>) {
    return JsonTaggedDesc{"Shape", "kind", &Shape::kind, std::array<std::string_view, 2>{"circle", "label"}}
        .accepting_index();
}

struct Strict {
    std::variant<Shape::Circle, Shape::Label> kind;
    bool operator==(const Strict&) const = default;
};
constexpr auto json_tagged(std::type_identity<Strict>) {
    return JsonTaggedDesc{"Strict", "kind", &Strict::kind,
                          std::array<std::string_view, 2>{"circle", "label"}};
}

// A value without a tag: a number, or a {"lo","hi"} object.
struct SpanFixed {
    std::uint32_t value{};
    bool operator==(const SpanFixed&) const = default;
};
struct SpanRange {
    std::uint32_t lo{};
    std::uint32_t hi{};
    bool operator==(const SpanRange&) const = default;
};
struct Span {
    using Fixed = SpanFixed;
    using Range = SpanRange;
    std::variant<Fixed, Range> kind;
    bool operator==(const Span&) const = default;
};
constexpr auto json_record(std::type_identity<Span::Range>) {
    return JsonRecordDesc{"struct Range", required_field("lo", &Span::Range::lo),
                          required_field("hi", &Span::Range::hi)};
}
JsonResult<Span> json_read(std::type_identity<Span>, const Json& value) {
    if (auto fixed = kestrow::utils::read_json<std::uint32_t>(value)) {
        return Span{Span::Fixed{*fixed}};
    }
    if (value.is_object()) {
        if (auto range = kestrow::utils::read_json<Span::Range>(value)) {
            return Span{*range};
        }
    }
    return std::unexpected(kestrow::utils::untagged_mismatch("Span"));
}
template <kestrow::utils::JsonOutput W>
void json_write(W& out, const Span& value) {
    if (const auto* fixed = std::get_if<Span::Fixed>(&value.kind)) {
        out.unsigned_integer(fixed->value);
    } else {
        kestrow::utils::write_json(out, std::get<Span::Range>(value.kind));
    }
}

}  // namespace sample

namespace {

using kestrow::utils::Json;
using kestrow::utils::read_json_text;
using kestrow::utils::to_json_text;

struct Case {
    const char* name;
    const char* input;
    const char* expected;  // canonical output, or the exact error text
};

template <class T>
std::string outcome(const char* input) {
    auto value = read_json_text<T>(input);
    if (!value) {
        return value.error().message;
    }
    // The text and the in-memory value must agree byte for byte.
    const std::string text = to_json_text(*value);
    EXPECT_EQ(kestrow::utils::dump_compact(kestrow::utils::to_json_value(*value)), text);
    // Reading what was written gives an equal value.
    auto again = read_json_text<T>(text);
    EXPECT_TRUE(again.has_value()) << text;
    if (again) {
        EXPECT_TRUE(*again == *value) << text;
    }
    return text;
}

template <class T>
void run_cases(std::span<const Case> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome<T>(c.input), c.expected) << c.input;
    }
}

TEST(JsonRecord, ReadsObjectsArraysDefaultsAndErrors) {
    constexpr Case cases[] = {
        {"minimal object takes defaults", R"({"name":"a","port":80})",
         R"({"name":"a","port":80,"flag":true,"note":null,"enabled":null,"numbers":[]})"},
        {"keys in any order, unknown keys skipped", R"({"x":{"deep":[1]},"port":1,"name":"b","note":"n"})",
         R"({"name":"b","port":1,"flag":true,"note":"n","enabled":null,"numbers":[]})"},
        {"duplicate key keeps the later value", R"({"name":"a","port":1,"name":"z"})",
         R"({"name":"z","port":1,"flag":true,"note":null,"enabled":null,"numbers":[]})"},
        {"null reads as absent for optional", R"({"name":"a","port":1,"note":null,"enabled":null})",
         R"({"name":"a","port":1,"flag":true,"note":null,"enabled":null,"numbers":[]})"},
        {"first missing required in declaration order", R"({"flag":false})", "missing field `name`"},
        {"second required missing", R"({"name":"a"})", "missing field `port`"},
        {"value error wins over missing field", R"({"flag":1})",
         "invalid type: integer `1`, expected a boolean"},
        {"null refused for defaulted field", R"({"name":"a","port":1,"flag":null})",
         "invalid type: null, expected a boolean"},
        {"null refused for required string", R"({"name":null,"port":1})",
         "invalid type: null, expected a string"},
        {"string for number", R"({"name":"a","port":"80"})", R"(invalid type: string "80", expected u16)"},
        {"fraction", R"({"name":"a","port":80.0})", "invalid type: floating point `80.0`, expected u16"},
        {"exponent", R"({"name":"a","port":1e2})", "invalid type: floating point `100.0`, expected u16"},
        {"too large", R"({"name":"a","port":65536})", "invalid value: integer `65536`, expected u16"},
        {"negative", R"({"name":"a","port":-1})", "invalid value: integer `-1`, expected u16"},
        {"signed field keeps negatives", R"({"name":"a","port":0,"numbers":[-2147483648,2147483647]})",
         R"({"name":"a","port":0,"flag":true,"note":null,"enabled":null,"numbers":[-2147483648,2147483647]})"},
        {"signed out of range", R"({"name":"a","port":0,"numbers":[2147483648]})",
         "invalid value: integer `2147483648`, expected i32"},
        {"list not a sequence", R"({"name":"a","port":0,"numbers":{}})",
         "invalid type: map, expected a sequence"},
        {"record of wrong kind", R"("x")", R"(invalid type: string "x", expected struct Item)"},
        {"record given null", "null", "invalid type: null, expected struct Item"},
        {"array form with every element", R"(["a",8,false,"n",true,[1]])",
         R"({"name":"a","port":8,"flag":false,"note":"n","enabled":true,"numbers":[1]})"},
        {"array form leaves trailing defaults off", R"(["a",8,false,null])",
         R"({"name":"a","port":8,"flag":false,"note":null,"enabled":null,"numbers":[]})"},
        {"array form needs optional without default", R"(["a",8,false])",
         "invalid length 3, expected struct Item with 6 elements"},
        {"array form too short", R"(["a"])", "invalid length 1, expected struct Item with 6 elements"},
        {"empty array", "[]", "invalid length 0, expected struct Item with 6 elements"},
        {"array form too long", R"(["a",8,false,null,null,[],1])",
         "invalid length 7, expected fewer elements in array"},
    };
    run_cases<sample::Item>(cases);
}

TEST(JsonEnum, ReadsStringsAndSingleKeyObjects) {
    constexpr Case colours[] = {
        {"exact string", R"("green")", R"("green")"},
        {"one-key object with null", R"({"blue":null})", R"("blue")"},
        {"wrong case", R"("Red")", "unknown variant `Red`, expected one of `red`, `green`, `blue`"},
        {"empty object value refused here", R"({"red":{}})", "invalid type: map, expected unit"},
        {"non-null value", R"({"red":1})", "invalid type: integer `1`, expected unit"},
        {"no key", "{}", "invalid value: map, expected map with a single key"},
        {"two keys", R"({"red":null,"blue":null})", "invalid value: map, expected map with a single key"},
        {"unknown key", R"({"pink":null})", "unknown variant `pink`, expected one of `red`, `green`, `blue`"},
        {"number", "0", "invalid type: integer `0`, expected string or map"},
        {"null", "null", "invalid type: null, expected string or map"},
        {"boolean", "true", "invalid type: boolean `true`, expected string or map"},
        {"array", R"(["red"])", "invalid type: sequence, expected string or map"},
    };
    run_cases<sample::Colour>(colours);
    constexpr Case switches[] = {
        {"two names joined by or", R"("up")", "unknown variant `up`, expected `on` or `off`"},
        {"empty object value accepted", R"({"off":{}})", R"("off")"},
        {"non-empty object value", R"({"off":{"a":1}})", "invalid type: map, expected unit"},
    };
    run_cases<sample::Switch>(switches);
}

TEST(JsonTagged, ReadsTagAnywhereIndexAndArrayForm) {
    constexpr Case cases[] = {
        {"tag first", R"({"kind":"circle","radius":3})", R"({"kind":"circle","radius":3})"},
        {"tag last, extra key skipped", R"({"radius":3,"x":1,"kind":"circle"})",
         R"({"kind":"circle","radius":3})"},
        {"other kind with default", R"({"kind":"label","text":"t"})",
         R"({"kind":"label","text":"t","colour":"red"})"},
        {"tag by index", R"({"kind":1,"text":"t"})", R"({"kind":"label","text":"t","colour":"red"})"},
        {"index out of range", R"({"kind":2})",
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {"negative index", R"({"kind":-1})", "invalid type: integer `-1`, expected variant identifier"},
        {"null tag", R"({"kind":null})", "invalid type: null, expected variant identifier"},
        {"fractional tag", R"({"kind":1.0})",
         "invalid type: floating point `1.0`, expected variant identifier"},
        {"unknown tag", R"({"kind":"square"})", "unknown variant `square`, expected `circle` or `label`"},
        {"missing tag", R"({"radius":3})", "missing field `kind`"},
        {"missing field of kind", R"({"kind":"circle"})", "missing field `radius`"},
        {"enum inside kind", R"({"kind":"label","text":"t","colour":"teal"})",
         "unknown variant `teal`, expected one of `red`, `green`, `blue`"},
        {"array form", R"(["label","t","blue"])", R"({"kind":"label","text":"t","colour":"blue"})"},
        {"array form with default left off", R"(["label","t"])",
         R"({"kind":"label","text":"t","colour":"red"})"},
        {"array form too short", R"(["circle"])",
         "invalid length 0, expected struct variant Shape::Circle with 1 element"},
        {"array form too long", R"(["circle",1,2])", "invalid length 2, expected fewer elements in array"},
        {"empty array", "[]", "missing field `kind`"},
        {"not an object", "5", "invalid type: integer `5`, expected internally tagged enum Shape"},
    };
    run_cases<sample::Shape>(cases);
    constexpr Case strict[] = {
        {"index not accepted", R"({"kind":0,"radius":1})",
         "invalid type: integer `0`, expected variant identifier"},
    };
    run_cases<sample::Strict>(strict);
}

TEST(JsonUntagged, TriesAlternativesInOrder) {
    constexpr Case cases[] = {
        {"number", "12", "12"},
        {"object", R"({"hi":2,"lo":1,"x":0})", R"({"lo":1,"hi":2})"},
        {"incomplete object", R"({"lo":1})", "data did not match any variant of untagged enum Span"},
        {"array never matches", "[1,2]", "data did not match any variant of untagged enum Span"},
        {"out of range", "4294967296", "data did not match any variant of untagged enum Span"},
    };
    run_cases<sample::Span>(cases);
}

TEST(JsonDescribe, NamesFoundValues) {
    struct Row {
        Json value;
        const char* text;
    };
    const Row rows[] = {
        {Json(nullptr), "null"},
        {Json(false), "boolean `false`"},
        {Json(7u), "integer `7`"},
        {Json(-7), "integer `-7`"},
        {Json(1.5), "floating point `1.5`"},
        {Json("a\"b\\c\n"), R"(string "a\"b\\c\n")"},
        {Json::array(), "sequence"},
        {Json::object(), "map"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(kestrow::utils::describe_json_value(row.value), row.text);
    }
}

// A key with a default may be left out by a writer of the record; enumerations are named once and
// referred to by name; a kind that is a record of its own keeps its name beside the tag.
TEST(JsonShapes, MarkKeysWithADefaultAndNameEnumerations) {
    using kestrow::utils::JsonShape;
    using kestrow::utils::JsonShapeKind;
    kestrow::utils::JsonSchema schema;
    EXPECT_EQ(kestrow::utils::describe_json<sample::Item>(schema), JsonShape::named("Item"));
    const auto defaulted = [](JsonShape inner) {
        return JsonShape::wrap(JsonShapeKind::Omissible, std::move(inner));
    };
    const auto nullable = [](JsonShape inner) {
        return JsonShape::wrap(JsonShapeKind::Nullable, std::move(inner));
    };
    const auto integer = JsonShape::of(JsonShapeKind::Integer);
    ASSERT_NE(schema.find("Item"), nullptr);
    EXPECT_EQ(*schema.find("Item"),
              JsonShape::object({{"name", JsonShape::of(JsonShapeKind::String)},
                                 {"port", integer},
                                 {"flag", defaulted(JsonShape::of(JsonShapeKind::Boolean))},
                                 {"note", nullable(JsonShape::of(JsonShapeKind::String))},
                                 {"enabled", defaulted(nullable(JsonShape::of(JsonShapeKind::Boolean)))},
                                 {"numbers", defaulted(JsonShape::wrap(JsonShapeKind::Array, integer))}}));

    EXPECT_EQ(kestrow::utils::describe_json<sample::Shape>(schema), JsonShape::named("Shape"));
    ASSERT_NE(schema.find("Colour"), nullptr);
    EXPECT_EQ(*schema.find("Colour"), JsonShape::literals(std::array{"red", "green", "blue"}));
    ASSERT_NE(schema.find("Shape"), nullptr);
    EXPECT_EQ(schema.find("Shape")->items.at(1).fields.at(2),
              (std::pair<std::string, JsonShape>{"colour", defaulted(JsonShape::named("Colour"))}));
    EXPECT_TRUE(schema.conflicts().empty());
}

TEST(JsonShapes, HoldPairsAndJoinedObjectsToTheirParts) {
    using kestrow::utils::JsonShape;
    using kestrow::utils::JsonShapeKind;
    kestrow::utils::JsonSchema schema;
    const auto integer = JsonShape::of(JsonShapeKind::Integer);
    schema.define("Range", JsonShape::object({{"min", integer}, {"max", integer}}));
    const auto pair = JsonShape::tuple({integer, integer});
    const auto joined = JsonShape::all_of(
        {JsonShape::object({{"type", JsonShape::literal("range")}}), JsonShape::named("Range")});
    struct Row {
        const char* json;
        const JsonShape& shape;
        std::size_t departures;
    };
    const Row rows[] = {
        {"[1, 2]", pair, 0},
        {"[1]", pair, 1},
        {"[1, 2, 3]", pair, 1},
        {R"([1, "2"])", pair, 1},
        {R"({"type": "range", "min": 1, "max": 2})", joined, 0},
        {R"({"type": "range", "min": 1})", joined, 1},
        {R"({"type": "range", "min": 1, "max": 2, "extra": 0})", joined, 1},
        {R"({"type": "other", "min": 1, "max": 2})", joined, 1},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(kestrow::utils::json_shape_departures(Json::parse(row.json), row.shape, schema).size(),
                  row.departures)
            << row.json;
    }
}

TEST(JsonWriter, ReplacesInvalidUtf8AndEscapesLikeTheDump) {
    struct Row {
        const char* name;
        std::string input;
        std::string expected;  // the JSON string literal
    };
    const Row rows[] = {
        {"plain and non-ASCII kept", "ok \xC3\xA9 \xF0\x9F\x98\x80", "\"ok \xC3\xA9 \xF0\x9F\x98\x80\""},
        {"escapes", "a\"b\\c\b\f\n\r\t\x01\x1f\x7f", "\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\""},
        {"stray continuation byte", "a\x80z", "\"a\xEF\xBF\xBDz\""},
        {"invalid lead byte", "\xFF", "\"\xEF\xBF\xBD\""},
        {"truncated sequence then ASCII", "\xC3z", "\"\xEF\xBF\xBDz\""},
        {"overlong form", "\xE0\x80x", "\"\xEF\xBF\xBD\xEF\xBF\xBDx\""},
        {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"truncated at end", "ab\xF0\x9F\x98", "\"ab\xEF\xBF\xBD\""},
        {"runs around every kind of piece",
         "ab\"c\xC3\xA9"
         "d\xFF"
         "e\tf\x01",
         "\"ab\\\"c\xC3\xA9"
         "d\xEF\xBF\xBD"
         "e\\tf\\u0001\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string text;
        kestrow::utils::append_json_string(text, row.input);
        EXPECT_EQ(text, row.expected);
        // The library's own dump of the raw string gives the same bytes.
        EXPECT_EQ(kestrow::utils::dump_compact(Json(row.input)), row.expected);
        // And the in-memory builder holds the replaced text.
        sample::Item item;
        item.name = row.input;
        EXPECT_EQ(kestrow::utils::dump_compact(kestrow::utils::to_json_value(item)), to_json_text(item));
    }
}

TEST(JsonParse, ReportsSyntaxErrorsAsValues) {
    auto parsed = kestrow::utils::parse_json("{\"a\":");
    ASSERT_FALSE(parsed.has_value());
    EXPECT_FALSE(parsed.error().message.empty());
    auto item = read_json_text<sample::Item>("[1,");
    EXPECT_FALSE(item.has_value());
}

TEST(JsonCommandArgs, DecodesRequiredAndOptionalArguments) {
    const Json args = Json::parse(R"({"rule":{"name":"a","port":1},"bad":{"name":1},"none":null})");
    auto rule = kestrow::utils::read_command_arg<sample::Item>(args, "upsert", "rule");
    ASSERT_TRUE(rule.has_value());
    EXPECT_EQ(rule->name, "a");

    auto missing = kestrow::utils::read_command_arg<sample::Item>(args, "upsert", "other");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(),
              "invalid args `other` for command `upsert`: command upsert missing required key other");

    auto bad = kestrow::utils::read_command_arg<sample::Item>(args, "upsert", "bad");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(),
              "invalid args `bad` for command `upsert`: invalid type: integer `1`, expected a string");

    auto none = kestrow::utils::read_optional_command_arg<sample::Item>(args, "upsert", "none");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    auto absent = kestrow::utils::read_optional_command_arg<sample::Item>(Json("x"), "upsert", "rule");
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->has_value());
}

TEST(JsonDebugText, NamesFieldsKindsAndEnumerators) {
    auto item = read_json_text<sample::Item>(R"({"name":"a\"b","port":8,"enabled":false,"numbers":[1,-2]})");
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(
        kestrow::utils::to_debug_text(*item),
        R"(Item { name: "a\"b", port: 8, flag: true, note: None, enabled: Some(false), numbers: [1, -2] })");
    auto shape = read_json_text<sample::Shape>(R"({"kind":"label","text":"t","colour":"blue"})");
    ASSERT_TRUE(shape.has_value());
    EXPECT_EQ(kestrow::utils::to_debug_text(*shape), R"(Label { text: "t", colour: Blue })");

    EXPECT_EQ(kestrow::utils::snake_case_of("stopAfterMatched"), "stop_after_matched");
    EXPECT_EQ(kestrow::utils::snake_case_of("proxy_type"), "proxy_type");
    EXPECT_EQ(kestrow::utils::upper_camel_case_of("x-www-form-urlencoded"), "XWwwFormUrlencoded");
    EXPECT_EQ(kestrow::utils::upper_camel_case_of("not_eq"), "NotEq");
    EXPECT_EQ(kestrow::utils::record_name_of("struct variant A::Kind"), "Kind");
    EXPECT_EQ(kestrow::utils::record_name_of("struct Plain"), "Plain");
    EXPECT_EQ(kestrow::utils::debug_quote("a\tb\x01"), R"("a\tb\u{1}")");
}

TEST(JsonKit, ByteValuesAreWrittenAsTheirNumbers) {
    using Bytes = std::vector<std::uint8_t>;
    Bytes every(256);
    for (std::size_t i = 0; i < every.size(); ++i)
        every[i] = static_cast<std::uint8_t>(i);
    const std::vector<Bytes> kCases = {{}, {0}, {255}, {0, 9, 10, 99, 100, 255}, every};
    for (const auto& bytes : kCases) {
        EXPECT_EQ(kestrow::utils::to_json_text(bytes),
                  kestrow::utils::dump_compact(kestrow::utils::to_json_value(bytes)));
    }
    // Inside an array and a record, with the commas around it.
    const std::vector<std::optional<Bytes>> nested = {Bytes{1, 2}, std::nullopt, Bytes{}, Bytes{200}};
    EXPECT_EQ(kestrow::utils::to_json_text(nested), "[[1,2],null,[],[200]]");
}

}  // namespace
