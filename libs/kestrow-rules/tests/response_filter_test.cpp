#include <gtest/gtest.h>

#include "json_case.hpp"
#include "kestrow/rules/forward_config/response_filter_config.hpp"

namespace kestrow::rules::forward_config {
namespace {

using testing::expect_json_cases;
using testing::JsonCase;

TEST(ResponseFilterConfigJson, ReadsFilters) {
    constexpr JsonCase cases[] = {
        {"empty object", "{}", R"({"logic":"and","conditions":[]})"},
        {"empty array", "[]", R"({"logic":"and","conditions":[]})"},
        {"array with logic only", R"(["or"])", R"({"logic":"or","conditions":[]})"},
        {"array too long", R"(["or",[],1])", "invalid length 3, expected fewer elements in array"},
        {"or", R"({"logic":"or"})", R"({"logic":"or","conditions":[]})"},
        {"or as one-key object", R"({"logic":{"or":null}})", R"({"logic":"or","conditions":[]})"},
        {"OR", R"({"logic":"OR"})", "unknown variant `OR`, expected `or` or `and`"},
        {"any", R"({"logic":"any"})", "unknown variant `any`, expected `or` or `and`"},
        {"xor", R"({"logic":"xor"})", "unknown variant `xor`, expected `or` or `and`"},
        {"logic null", R"({"logic":null})", "invalid type: null, expected string or map"},
        {"conditions null", R"({"conditions":null})", "invalid type: null, expected a sequence"},
        {"conditions not a list", R"({"conditions":{}})", "invalid type: map, expected a sequence"},
        {"filter as string", R"("and")",
         R"(invalid type: string "and", expected struct ResponseFilterConfig)"},
        {"conditions keep their order",
         R"({"conditions":[{"field":"body","op":"contains","value":"x"},{"field":"status","op":"eq","value":200}]})",
         R"({"logic":"and","conditions":[{"field":"body","op":"contains","value":"x"},{"field":"status","op":"eq","value":200}]})"},
        {"one bad condition fails the filter",
         R"({"conditions":[{"field":"status","op":"eq","value":200},{"field":"url","op":"eq","value":"x"}]})",
         "unknown variant `url`, expected one of `status`, `header`, `content_type`, `body`, "
         "`response_source`"},
    };
    expect_json_cases<ResponseFilterConfig>(cases);
}

TEST(ResponseConditionConfigJson, ReadsConditions) {
    constexpr JsonCase cases[] = {
        {"status", R"({"field":"status","op":"gte","value":400})",
         R"({"field":"status","op":"gte","value":400})"},
        {"negative status", R"({"field":"status","op":"eq","value":-1})",
         R"({"field":"status","op":"eq","value":-1})"},
        {"status fraction", R"({"field":"status","op":"eq","value":404.0})",
         "invalid type: floating point `404.0`, expected i32"},
        {"status string", R"({"field":"status","op":"eq","value":"404"})",
         R"(invalid type: string "404", expected i32)"},
        {"status too large", R"({"field":"status","op":"eq","value":3000000000})",
         "invalid value: integer `3000000000`, expected i32"},
        {"tag last, extra key", R"({"op":"eq","value":200,"field":"status","note":"x"})",
         R"({"field":"status","op":"eq","value":200})"},
        {"header without value", R"({"field":"header","key":"etag","op":"exists"})",
         R"({"field":"header","key":"etag","op":"exists","value":null})"},
        {"header without key", R"({"field":"header","op":"exists"})", "missing field `key`"},
        {"content type without value", R"({"field":"content_type","op":"contains"})",
         "missing field `value`"},
        {"missing op", R"({"field":"body","value":"x"})", "missing field `op`"},
        {"no field", R"({"op":"eq","value":200})", "missing field `field`"},
        {"unknown field", R"({"field":"url","op":"eq","value":"x"})",
         "unknown variant `url`, expected one of `status`, `header`, `content_type`, `body`, "
         "`response_source`"},
        {"field not a string", R"({"field":0,"op":"eq","value":200})",
         "invalid type: integer `0`, expected variant identifier"},
        {"equals kept", R"({"field":"body","op":"equals","value":"x"})",
         R"({"field":"body","op":"equals","value":"x"})"},
        {"eq kept", R"({"field":"body","op":"eq","value":"x"})", R"({"field":"body","op":"eq","value":"x"})"},
        {"not_eq refused", R"({"field":"body","op":"not_eq","value":"x"})",
         "unknown variant `not_eq`, expected one of `eq`, `neq`, `gt`, `lt`, `gte`, `lte`, `contains`, "
         "`equals`, "
         "`exists`, `regex`"},
        {"op as empty-object form", R"({"field":"body","op":{"eq":{}},"value":"x"})",
         R"({"field":"body","op":"eq","value":"x"})"},
        {"op object with two keys", R"({"field":"body","op":{"eq":null,"gt":null},"value":"x"})",
         "invalid value: map, expected map with a single key"},
        {"source remote", R"({"field":"response_source","op":"eq","value":"remote"})",
         R"({"field":"response_source","op":"eq","value":"remote"})"},
        {"source Remote", R"({"field":"response_source","op":"eq","value":"Remote"})",
         "unknown variant `Remote`, expected `local` or `remote`"},
        {"array form", R"(["status","eq",200])", R"({"field":"status","op":"eq","value":200})"},
        {"header array needs its value", R"(["header","etag","exists"])",
         "invalid length 2, expected struct variant ResponseConditionConfig::Header with 3 elements"},
        {"status array too short", R"(["status","eq"])",
         "invalid length 1, expected struct variant ResponseConditionConfig::Status with 2 elements"},
        {"array too long", R"(["body","eq","x",1])", "invalid length 3, expected fewer elements in array"},
        {"text value not a string", R"({"field":"body","op":"eq","value":1})",
         "invalid type: integer `1`, expected a string"},
        {"condition as string", R"("status")",
         R"(invalid type: string "status", expected internally tagged enum ResponseConditionConfig)"},
    };
    expect_json_cases<ResponseConditionConfig>(cases);
}

}  // namespace
}  // namespace kestrow::rules::forward_config
