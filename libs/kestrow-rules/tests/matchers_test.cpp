#include <gtest/gtest.h>

#include "json_case.hpp"
#include "kestrow/rules/forward_config/method_matcher_config.hpp"
#include "kestrow/rules/forward_config/origin_protocol_config.hpp"
#include "kestrow/rules/forward_config/port_matcher_config.hpp"
#include "kestrow/rules/forward_config/rule_match_config.hpp"
#include "kestrow/rules/forward_config/string_matcher_config.hpp"

namespace kestrow::rules::forward_config {
namespace {

using testing::expect_json_cases;
using testing::JsonCase;

TEST(StringMatcherConfigJson, ReadsAndWrites) {
    constexpr JsonCase cases[] = {
        {"exact", R"({"type":"exact","value":"a.com"})", R"({"type":"exact","value":"a.com"})"},
        {"value first, third key dropped", R"({"value":"/x","note":1,"type":"wildcard"})",
         R"({"type":"wildcard","value":"/x"})"},
        {"exists needs a value", R"({"type":"exists"})", "missing field `value`"},
        {"exists with empty value", R"({"type":"exists","value":""})", R"({"type":"exists","value":""})"},
        {"type missing is reported first", R"({})", "missing field `type`"},
        {"wrong case", R"({"type":"Exact","value":"a"})",
         "unknown variant `Exact`, expected one of `exact`, `wildcard`, `regex`, `exists`, `template`"},
        {"type as one-key object", R"({"type":{"exact":null},"value":"a"})",
         R"({"type":"exact","value":"a"})"},
        {"type null", R"({"type":null,"value":"a"})", "invalid type: null, expected string or map"},
        {"type number", R"({"type":1,"value":"a"})", "invalid type: integer `1`, expected string or map"},
        {"value not a string", R"({"type":"regex","value":5})",
         "invalid type: integer `5`, expected a string"},
        {"value null", R"({"type":"regex","value":null})", "invalid type: null, expected a string"},
        {"array form", R"(["wildcard","*.a.com"])", R"({"type":"wildcard","value":"*.a.com"})"},
        {"array too short", R"(["wildcard"])",
         "invalid length 1, expected struct StringMatcherConfig with 2 elements"},
        {"array too long", R"(["wildcard","a","b"])", "invalid length 3, expected fewer elements in array"},
        {"record as string", R"("exact")",
         R"(invalid type: string "exact", expected struct StringMatcherConfig)"},
        {"record as null", "null", "invalid type: null, expected struct StringMatcherConfig"},
        {"template", R"({"type":"template","value":"/users/{id}"})",
         R"({"type":"template","value":"/users/{id}"})"},
    };
    expect_json_cases<StringMatcherConfig>(cases);
}

TEST(PortMatcherConfigJson, ValueShapeDecidesExceptTwoPortLists) {
    constexpr JsonCase cases[] = {
        {"single", R"({"type":"single","value":8080})", R"({"type":"single","value":8080})"},
        {"range", R"({"type":"range","value":[8000,8100]})", R"({"type":"range","value":[8000,8100]})"},
        {"list of two stays as written", R"({"type":"list","value":[80,443]})",
         R"({"type":"list","value":[80,443]})"},
        {"list of one", R"({"type":"list","value":[80]})", R"({"type":"list","value":[80]})"},
        {"list of three", R"({"type":"list","value":[80,443,8080]})",
         R"({"type":"list","value":[80,443,8080]})"},
        {"empty list", R"({"type":"list","value":[]})", R"({"type":"list","value":[]})"},
        {"single with an array", R"({"type":"single","value":[80,90]})",
         R"({"type":"single","value":[80,90]})"},
        {"reversed range kept", R"({"type":"range","value":[9000,80]})",
         R"({"type":"range","value":[9000,80]})"},
        {"bounds", R"({"type":"list","value":[0,65535]})", R"({"type":"list","value":[0,65535]})"},
        {"value before type", R"({"value":[1,2],"type":"list"})", R"({"type":"list","value":[1,2]})"},
        {"65536", R"({"type":"single","value":65536})",
         "data did not match any variant of untagged enum PortMatcherValueConfig"},
        {"-1", R"({"type":"single","value":-1})",
         "data did not match any variant of untagged enum PortMatcherValueConfig"},
        {"fraction", R"({"type":"single","value":8080.0})",
         "data did not match any variant of untagged enum PortMatcherValueConfig"},
        {"string", R"({"type":"single","value":"8080"})",
         "data did not match any variant of untagged enum PortMatcherValueConfig"},
        {"boolean", R"({"type":"single","value":true})",
         "data did not match any variant of untagged enum PortMatcherValueConfig"},
        {"null", R"({"type":"single","value":null})",
         "data did not match any variant of untagged enum PortMatcherValueConfig"},
        {"port out of range in array", R"({"type":"range","value":[80,70000]})",
         "data did not match any variant of untagged enum PortMatcherValueConfig"},
        {"value missing", R"({"type":"single"})", "missing field `value`"},
        {"array form", R"(["list",[80,443]])", R"({"type":"list","value":[80,443]})"},
        {"array form too short", R"(["list"])",
         "invalid length 1, expected struct PortMatcherConfig with 2 elements"},
        {"not a record", "8080", "invalid type: integer `8080`, expected struct PortMatcherConfig"},
    };
    expect_json_cases<PortMatcherConfig>(cases);
}

TEST(PortMatcherConfigJson, DebugTextShowsTypeAndValueShape) {
    struct Row {
        const char* input;
        const char* text;
    };
    const Row rows[] = {
        {R"({"type":"range","value":[8000,8100]})",
         "PortMatcherConfig { matcher_type: Range, value: Range([8000, 8100]) }"},
        {R"({"type":"single","value":[80,90]})",
         "PortMatcherConfig { matcher_type: Single, value: Range([80, 90]) }"},
        {R"({"type":"list","value":[80,443]})",
         "PortMatcherConfig { matcher_type: List, value: List([80, 443]) }"},
        {R"({"type":"list","value":[]})", "PortMatcherConfig { matcher_type: List, value: List([]) }"},
        {R"({"type":"single","value":8080})",
         "PortMatcherConfig { matcher_type: Single, value: Single(8080) }"},
    };
    for (const auto& row : rows) {
        auto matcher = utils::read_json_text<PortMatcherConfig>(row.input);
        ASSERT_TRUE(matcher.has_value()) << row.input;
        EXPECT_EQ(debug_text(*matcher), row.text);
    }
}

TEST(PortMatcherConfigJson, ListOfTwoPortsIsAListAndRangeIsARange) {
    auto list = utils::read_json_text<PortMatcherConfig>(R"({"type":"list","value":[80,443]})");
    ASSERT_TRUE(list.has_value());
    const auto* ports = std::get_if<PortMatcherValueConfig::List>(&list->value.kind);
    ASSERT_NE(ports, nullptr);
    EXPECT_EQ(ports->ports, (std::vector<std::uint16_t>{80, 443}));

    auto range = utils::read_json_text<PortMatcherConfig>(R"({"type":"range","value":[80,443]})");
    ASSERT_TRUE(range.has_value());
    EXPECT_TRUE(std::holds_alternative<PortMatcherValueConfig::Range>(range->value.kind));
}

TEST(MethodMatcherConfigJson, ReadsAndWrites) {
    constexpr JsonCase cases[] = {
        {"single", R"({"type":"single","value":"get"})", R"({"type":"single","value":"get"})"},
        {"list", R"({"type":"list","value":["GET","POST"]})", R"({"type":"list","value":["GET","POST"]})"},
        {"empty list", R"({"type":"list","value":[]})", R"({"type":"list","value":[]})"},
        {"single type with a list", R"({"type":"single","value":["GET","POST"]})",
         R"({"type":"single","value":["GET","POST"]})"},
        {"empty method kept", R"({"type":"single","value":""})", R"({"type":"single","value":""})"},
        {"number", R"({"type":"single","value":5})",
         "data did not match any variant of untagged enum MethodMatcherValueConfig"},
        {"mixed list", R"({"type":"list","value":["GET",1]})",
         "data did not match any variant of untagged enum MethodMatcherValueConfig"},
        {"unknown type", R"({"type":"many","value":"GET"})",
         "unknown variant `many`, expected `single` or `list`"},
        {"array too short", "[]", "invalid length 0, expected struct MethodMatcherConfig with 2 elements"},
    };
    expect_json_cases<MethodMatcherConfig>(cases);
}

TEST(OriginProtocolConfigJson, ReadsExactLowerCaseTexts) {
    constexpr JsonCase cases[] = {
        {"http", R"("http")", R"("http")"},
        {"all as object", R"({"all":null})", R"("all")"},
        {"upper case", R"("HTTP")", "unknown variant `HTTP`, expected one of `http`, `https`, `all`"},
        {"empty object value refused", R"({"all":{}})", "invalid type: map, expected unit"},
        {"two keys", R"({"http":null,"https":null})", "invalid value: map, expected map with a single key"},
        {"number", "1", "invalid type: integer `1`, expected string or map"},
    };
    expect_json_cases<OriginProtocolConfig>(cases);
}

TEST(RuleMatchConfigJson, ReadsAndWritesEveryField) {
    constexpr const char* kAllNull =
        R"({"domain":null,"domains":null,"originProtocol":null,"port":null,"path":null,"query":null,"method":null,"headers":null})";
    constexpr JsonCase cases[] = {
        {"empty object", "{}", kAllNull},
        {"array of eight nulls", "[null,null,null,null,null,null,null,null]", kAllNull},
        {"array of seven", "[null,null,null,null,null,null,null]",
         "invalid length 7, expected struct RuleMatchConfig with 8 elements"},
        {"array of nine", "[null,null,null,null,null,null,null,null,null]",
         "invalid length 9, expected fewer elements in array"},
        {"empty containers kept apart from null", R"({"query":{},"headers":{},"domains":[]})",
         R"({"domain":null,"domains":[],"originProtocol":null,"port":null,"path":null,"query":{},"method":null,"headers":{}})"},
        {"names differing in case are two entries",
         R"({"query":{"id":{"type":"exists","value":""},"ID":{"type":"exact","value":"1"}}})",
         R"({"domain":null,"domains":null,"originProtocol":null,"port":null,"path":null,"query":{"ID":{"type":"exact","value":"1"},"id":{"type":"exists","value":""}},"method":null,"headers":null})"},
        {"other-case key ignored", R"({"Domain":{"type":"exact","value":"a"}})", kAllNull},
        {"every field",
         R"({"headers":{"x-a":{"type":"regex","value":"^b"}},"method":{"type":"single","value":"GET"},"path":{"type":"wildcard","value":"/api/*"},"port":{"type":"single","value":443},"originProtocol":"https","domains":[{"type":"exact","value":"b.com"}],"domain":{"type":"exact","value":"a.com"}})",
         R"({"domain":{"type":"exact","value":"a.com"},"domains":[{"type":"exact","value":"b.com"}],"originProtocol":"https","port":{"type":"single","value":443},"path":{"type":"wildcard","value":"/api/*"},"query":null,"method":{"type":"single","value":"GET"},"headers":{"x-a":{"type":"regex","value":"^b"}}})"},
        {"nested failure fails the record", R"({"port":{"type":"single","value":"80"}})",
         "data did not match any variant of untagged enum PortMatcherValueConfig"},
        {"domains of texts refused", R"({"domains":["a.com"]})",
         R"(invalid type: string "a.com", expected struct StringMatcherConfig)"},
        {"query not a map", R"({"query":[]})", "invalid type: sequence, expected a map"},
        {"null record", "null", "invalid type: null, expected struct RuleMatchConfig"},
    };
    expect_json_cases<RuleMatchConfig>(cases);
}

}  // namespace
}  // namespace kestrow::rules::forward_config
