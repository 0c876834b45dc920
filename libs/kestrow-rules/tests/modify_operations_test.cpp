#include <gtest/gtest.h>

#include "json_case.hpp"
#include "kestrow/rules/forward_config/json_patch_operation_config.hpp"
#include "kestrow/rules/forward_config/modify_action_config.hpp"
#include "kestrow/rules/forward_config/modify_entries.hpp"

namespace kestrow::rules::forward_config {
namespace {

using testing::expect_json_cases;
using testing::JsonCase;

TEST(ModifyEntriesJson, ReadsEntriesRenamesAndBodyTypes) {
    constexpr JsonCase entries[] = {
        {"empty value", R"({"key":"a","value":""})", R"({"key":"a","value":""})"},
        {"extra key dropped", R"({"key":"a","value":"1","comment":"x"})", R"({"key":"a","value":"1"})"},
        {"value missing", R"({"key":"a"})", "missing field `value`"},
        {"value a number", R"({"key":"a","value":1})", "invalid type: integer `1`, expected a string"},
        {"key null", R"({"key":null,"value":"1"})", "invalid type: null, expected a string"},
        {"array form", R"(["Accept","1"])", R"({"key":"Accept","value":"1"})"},
        {"array too short", R"(["Accept"])",
         "invalid length 1, expected struct ModifyHeaderEntryConfig with 2 elements"},
        {"array too long", R"(["a","b","c"])", "invalid length 3, expected fewer elements in array"},
        {"not a record", "true", "invalid type: boolean `true`, expected struct ModifyHeaderEntryConfig"},
    };
    expect_json_cases<ModifyHeaderEntryConfig>(entries);
    constexpr JsonCase renames[] = {
        {"rename", R"({"newKey":"b","oldKey":"a"})", R"({"oldKey":"a","newKey":"b"})"},
        {"rename array too short", "[]",
         "invalid length 0, expected struct RenameHeaderEntryConfig with 2 elements"},
    };
    expect_json_cases<RenameHeaderEntryConfig>(renames);
    constexpr JsonCase body_types[] = {
        {"raw", R"("raw")", R"("raw")"},
        {"form", R"("x-www-form-urlencoded")", R"("x-www-form-urlencoded")"},
        {"json object null", R"({"json":null})", R"("json")"},
        {"json object empty", R"({"json":{}})", R"("json")"},
        {"Raw", R"("Raw")", "unknown variant `Raw`, expected one of `json`, `raw`, `x-www-form-urlencoded`"},
        {"empty string", R"("")",
         "unknown variant ``, expected one of `json`, `raw`, `x-www-form-urlencoded`"},
        {"trailing blank", R"("x-www-form-urlencoded ")",
         "unknown variant `x-www-form-urlencoded `, expected one of `json`, `raw`, `x-www-form-urlencoded`"},
        {"number", "0", "invalid type: integer `0`, expected string or map"},
        {"value 1", R"({"json":1})", "invalid type: integer `1`, expected unit"},
        {"two keys", R"({"json":null,"raw":null})", "invalid value: map, expected map with a single key"},
    };
    expect_json_cases<ReplaceBodyTypeConfig>(body_types);
}

TEST(JsonPatchOperationConfigJson, ReadsSteps) {
    constexpr JsonCase cases[] = {
        {"op not first", R"({"path":"$.a","op":"set","value":{"b":1}})",
         R"({"op":"set","path":"$.a","value":{"b":1}})"},
        {"set without value", R"({"op":"set","path":"$.a"})", "missing field `value`"},
        {"set null", R"({"op":"set","path":"$.a","value":null})",
         R"({"op":"set","path":"$.a","value":null})"},
        {"value keeps member order and numbers",
         R"({"op":"set","path":"$","value":{"z":1.5,"a":[18446744073709551615,-3]}})",
         R"({"op":"set","path":"$","value":{"z":1.5,"a":[18446744073709551615,-3]}})"},
        {"add", R"({"op":"add","path":"$.a"})",
         "unknown variant `add`, expected one of `set`, `remove`, `rename`"},
        {"Set", R"({"op":"Set","path":"$.a"})",
         "unknown variant `Set`, expected one of `set`, `remove`, `rename`"},
        {"no op", R"({"path":"$.a"})", "missing field `op`"},
        {"op by index", R"({"op":1,"path":"$.a"})", R"({"op":"remove","path":"$.a"})"},
        {"op index too large", R"({"op":3,"path":"$.a"})",
         "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {"op null", R"({"op":null})", "invalid type: null, expected variant identifier"},
        {"op negative", R"({"op":-1})", "invalid type: integer `-1`, expected variant identifier"},
        {"op boolean", R"({"op":true})", "invalid type: boolean `true`, expected variant identifier"},
        {"rename drops path", R"({"op":"rename","from":"a","to":"b","path":"$.x"})",
         R"({"op":"rename","from":"a","to":"b"})"},
        {"empty path kept", R"({"op":"remove","path":""})", R"({"op":"remove","path":""})"},
        {"path not a string", R"({"op":"remove","path":1})", "invalid type: integer `1`, expected a string"},
        {"array rename", R"(["rename","a","b"])", R"({"op":"rename","from":"a","to":"b"})"},
        {"array rename too short", R"(["rename","a"])",
         "invalid length 1, expected struct variant JsonPatchOperationConfig::Rename with 2 elements"},
        {"array remove too short", R"(["remove"])",
         "invalid length 0, expected struct variant JsonPatchOperationConfig::Remove with 1 element"},
        {"empty array", "[]", "missing field `op`"},
        {"not a step", R"("set")",
         R"(invalid type: string "set", expected internally tagged enum JsonPatchOperationConfig)"},
    };
    expect_json_cases<JsonPatchOperationConfig>(cases);
}

TEST(ModifyRequestOperationConfigJson, ReadsOperations) {
    constexpr JsonCase cases[] = {
        {"rewrite nothing", R"({"type":"rewrite_request_target"})",
         R"({"type":"rewrite_request_target","method":null,"url":null})"},
        {"rewrite url", R"({"type":"rewrite_request_target","url":"/api/items"})",
         R"({"type":"rewrite_request_target","method":null,"url":"/api/items"})"},
        {"text replace defaults", R"({"type":"text_replace_request_body","find":"a","replace":"b"})",
         R"({"type":"text_replace_request_body","find":"a","replace":"b","useRegex":null,"replaceAll":null})"},
        {"snake case skipped",
         R"({"type":"text_replace_request_body","find":"a","replace":"b","use_regex":true})",
         R"({"type":"text_replace_request_body","find":"a","replace":"b","useRegex":null,"replaceAll":null})"},
        {"missing replace", R"({"type":"text_replace_request_body","find":"a"})", "missing field `replace`"},
        {"missing both, first reported", R"({"type":"text_replace_request_body"})", "missing field `find`"},
        {"missing content", R"({"type":"replace_request_body","bodyType":"raw"})", "missing field `content`"},
        {"missing body type", R"({"type":"replace_request_body","content":"x"})", "missing field `bodyType`"},
        {"form body kept",
         R"({"type":"replace_request_body","bodyType":"x-www-form-urlencoded","content":"a=1","formEntries":[{"key":"b","value":"2"}]})",
         R"({"type":"replace_request_body","bodyType":"x-www-form-urlencoded","content":"a=1","formEntries":[{"key":"b","value":"2"}],"contentType":null})"},
        {"optional nulls",
         R"({"type":"replace_request_body","bodyType":"json","content":"{}","formEntries":null,"contentType":null})",
         R"({"type":"replace_request_body","bodyType":"json","content":"{}","formEntries":null,"contentType":null})"},
        {"empty entries", R"({"entries":[],"type":"set_request_headers","note":1})",
         R"({"type":"set_request_headers","entries":[]})"},
        {"entries missing", R"({"type":"set_request_headers"})", "missing field `entries`"},
        {"entries null", R"({"type":"set_request_headers","entries":null})",
         "invalid type: null, expected a sequence"},
        {"url a number", R"({"type":"rewrite_request_target","url":1})",
         "invalid type: integer `1`, expected a string"},
        {"useRegex a string",
         R"({"type":"text_replace_request_body","find":"a","replace":"b","useRegex":"yes"})",
         R"(invalid type: string "yes", expected a boolean)"},
        {"kind in other case", R"({"type":"Set_Request_Headers","entries":[]})",
         "unknown variant `Set_Request_Headers`, expected one of `rewrite_request_target`, "
         "`set_request_headers`, "
         "`remove_request_headers`, `rename_request_headers`, `replace_request_body`, "
         "`patch_json_request_body`, "
         "`text_replace_request_body`"},
        {"response kind refused", R"({"type":"set_response_headers","entries":[]})",
         "unknown variant `set_response_headers`, expected one of `rewrite_request_target`, "
         "`set_request_headers`, "
         "`remove_request_headers`, `rename_request_headers`, `replace_request_body`, "
         "`patch_json_request_body`, "
         "`text_replace_request_body`"},
        {"no type", R"({"entries":[]})", "missing field `type`"},
        {"kind by index", R"({"type":2,"keys":["Accept"]})",
         R"({"type":"remove_request_headers","keys":["Accept"]})"},
        {"index too large", R"({"type":7,"keys":[]})",
         "invalid value: integer `7`, expected variant index 0 <= i < 7"},
        {"index fraction", R"({"type":2.0,"keys":[]})",
         "invalid type: floating point `2.0`, expected variant identifier"},
        {"array rename", R"(["rename_request_headers",[{"oldKey":"a","newKey":"b"}]])",
         R"({"type":"rename_request_headers","entries":[{"oldKey":"a","newKey":"b"}]})"},
        {"array rewrite", R"(["rewrite_request_target","POST",null])",
         R"({"type":"rewrite_request_target","method":"POST","url":null})"},
        {"array text replace", R"(["text_replace_request_body","a","b",null,false])",
         R"({"type":"text_replace_request_body","find":"a","replace":"b","useRegex":null,"replaceAll":false})"},
        {"array replace body too short", R"(["replace_request_body","raw","x"])",
         "invalid length 2, expected struct variant ModifyRequestOperationConfig::ReplaceRequestBody with 4 "
         "elements"},
        {"array set headers too short", R"(["set_request_headers"])",
         "invalid length 0, expected struct variant ModifyRequestOperationConfig::SetRequestHeaders with 1 "
         "element"},
        {"array too long", R"(["remove_request_headers",[],1])",
         "invalid length 2, expected fewer elements in array"},
        {"patch", R"({"type":"patch_json_request_body","operations":[["remove","$.a"]]})",
         R"({"type":"patch_json_request_body","operations":[{"op":"remove","path":"$.a"}]})"},
        {"bad patch step", R"({"type":"patch_json_request_body","operations":[{"op":"add"}]})",
         "unknown variant `add`, expected one of `set`, `remove`, `rename`"},
        {"not an operation", "1",
         "invalid type: integer `1`, expected internally tagged enum ModifyRequestOperationConfig"},
    };
    expect_json_cases<ModifyRequestOperationConfig>(cases);
}

TEST(ModifyResponseOperationConfigJson, ReadsOperations) {
    constexpr JsonCase cases[] = {
        {"status nothing", R"({"type":"rewrite_response_status"})",
         R"({"type":"rewrite_response_status","statusCode":null,"statusMessage":null})"},
        {"snake case skipped", R"({"type":"rewrite_response_status","statusCode":201,"status_code":500})",
         R"({"type":"rewrite_response_status","statusCode":201,"statusMessage":null})"},
        {"status 0", R"({"type":"rewrite_response_status","statusCode":0})",
         R"({"type":"rewrite_response_status","statusCode":0,"statusMessage":null})"},
        {"status 65535", R"({"statusCode":65535,"type":"rewrite_response_status"})",
         R"({"type":"rewrite_response_status","statusCode":65535,"statusMessage":null})"},
        {"status 65536", R"({"type":"rewrite_response_status","statusCode":65536})",
         "invalid value: integer `65536`, expected u16"},
        {"status -1", R"({"type":"rewrite_response_status","statusCode":-1})",
         "invalid value: integer `-1`, expected u16"},
        {"status string", R"({"type":"rewrite_response_status","statusCode":"404"})",
         R"(invalid type: string "404", expected u16)"},
        {"status fraction", R"({"type":"rewrite_response_status","statusCode":404.5})",
         "invalid type: floating point `404.5`, expected u16"},
        {"status boolean", R"({"type":"rewrite_response_status","statusCode":true})",
         "invalid type: boolean `true`, expected u16"},
        {"entries missing", R"({"type":"set_response_headers"})", "missing field `entries`"},
        {"entries null", R"({"type":"set_response_headers","entries":null})",
         "invalid type: null, expected a sequence"},
        {"missing body type first", R"({"type":"replace_response_body","content":"x"})",
         "missing field `bodyType`"},
        {"replace body nulls",
         R"({"type":"replace_response_body","bodyType":"json","content":"{}","formEntries":null})",
         R"({"type":"replace_response_body","bodyType":"json","content":"{}","formEntries":null,"contentType":null})"},
        {"replace all false",
         R"({"type":"text_replace_response_body","find":"a","replace":"b","replaceAll":false})",
         R"({"type":"text_replace_response_body","find":"a","replace":"b","useRegex":null,"replaceAll":false})"},
        {"key list holds a number", R"({"type":"remove_response_headers","keys":["Server",1]})",
         "invalid type: integer `1`, expected a string"},
        {"request kind refused", R"({"type":"rewrite_request_target","method":"GET"})",
         "unknown variant `rewrite_request_target`, expected one of `rewrite_response_status`, "
         "`set_response_headers`, "
         "`remove_response_headers`, `rename_response_headers`, `replace_response_body`, "
         "`patch_json_response_body`, "
         "`text_replace_response_body`"},
        {"kind by index", R"({"type":1,"entries":[]})", R"({"type":"set_response_headers","entries":[]})"},
        {"index 7", R"({"type":7})", "invalid value: integer `7`, expected variant index 0 <= i < 7"},
        {"index -1", R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
        {"type null", R"({"type":null})", "invalid type: null, expected variant identifier"},
        {"array form", R"(["rewrite_response_status",201,"Created"])",
         R"({"type":"rewrite_response_status","statusCode":201,"statusMessage":"Created"})"},
        {"array form too short", R"(["rewrite_response_status",201])",
         "invalid length 1, expected struct variant ModifyResponseOperationConfig::RewriteResponseStatus "
         "with 2 elements"},
        {"empty array", "[]", "missing field `type`"},
    };
    expect_json_cases<ModifyResponseOperationConfig>(cases);
}

TEST(ModifyActionConfigJson, KeepsOperationOrder) {
    constexpr JsonCase cases[] = {
        {"mixed list keeps order",
         R"({"operations":[{"type":"rewrite_response_status","statusCode":404},{"type":"text_replace_response_body","find":"a","replace":"b"},{"type":0}]})",
         R"({"id":null,"enabled":null,"operations":[{"type":"rewrite_response_status","statusCode":404,"statusMessage":null},{"type":"text_replace_response_body","find":"a","replace":"b","useRegex":null,"replaceAll":null},{"type":"rewrite_response_status","statusCode":null,"statusMessage":null}]})"},
        {"stray key ignored", R"({"id":"x","status":1})", R"({"id":"x","enabled":null,"operations":[]})"},
        {"operations null", R"({"operations":null})", "invalid type: null, expected a sequence"},
    };
    expect_json_cases<ModifyResponseConfig>(cases);
}

}  // namespace
}  // namespace kestrow::rules::forward_config
