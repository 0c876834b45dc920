#include <gtest/gtest.h>

#include "json_case.hpp"
#include "kestrow/rules/forward_config/rule_action_config.hpp"

// The reject, rate-limit, delay, DNS and breakpoint actions with their value types.
namespace kestrow::rules::forward_config {
namespace {

using testing::expect_json_cases;
using testing::JsonCase;

TEST(RejectActionJson, ReadsModesStatusAndReason) {
    constexpr JsonCase cases[] = {
        {"defaults", R"({"type":"reject","status":403})",
         R"({"type":"reject","id":null,"enabled":null,"mode":"response","status":403,"reason":null})"},
        {"network error without status", R"({"type":"reject","mode":"network_error"})",
         "missing field `status`"},
        {"reason null", R"({"type":"reject","status":403,"reason":null})",
         R"({"type":"reject","id":null,"enabled":null,"mode":"response","status":403,"reason":null})"},
        {"status 0", R"({"type":"reject","status":0})",
         R"({"type":"reject","id":null,"enabled":null,"mode":"response","status":0,"reason":null})"},
        {"status 65535", R"({"type":"reject","status":65535})",
         R"({"type":"reject","id":null,"enabled":null,"mode":"response","status":65535,"reason":null})"},
        {"status 65536", R"({"type":"reject","status":65536})",
         "invalid value: integer `65536`, expected u16"},
        {"status 403.0", R"({"type":"reject","status":403.0})",
         "invalid type: floating point `403.0`, expected u16"},
        {"status string", R"({"type":"reject","status":"403"})",
         R"(invalid type: string "403", expected u16)"},
        {"status null", R"({"type":"reject","status":null})", "invalid type: null, expected u16"},
        {"mode null", R"({"type":"reject","status":1,"mode":null})",
         "invalid type: null, expected string or map"},
        {"mode upper case", R"({"type":"reject","status":1,"mode":"NETWORK_ERROR"})",
         "unknown variant `NETWORK_ERROR`, expected `response` or `network_error`"},
        {"mode as empty-object form", R"({"type":"reject","status":1,"mode":{"network_error":{}}})",
         R"({"type":"reject","id":null,"enabled":null,"mode":"network_error","status":1,"reason":null})"},
        {"mode object without key", R"({"type":"reject","status":1,"mode":{}})",
         "invalid value: map, expected map with a single key"},
        {"array form", R"(["reject","r1",true,"response",404,"gone"])",
         R"({"type":"reject","id":"r1","enabled":true,"mode":"response","status":404,"reason":"gone"})"},
        {"array form too short", R"(["reject","r1"])",
         "invalid length 3, expected struct variant RuleActionConfig::Reject with 5 elements"},
    };
    expect_json_cases<RuleActionConfig>(cases);
}

TEST(RateLimitActionJson, ReadsSpeedsWithoutCleaningThem) {
    constexpr JsonCase cases[] = {
        {"offline only", R"({"type":"rate_limit","mode":"offline"})",
         R"({"type":"rate_limit","id":null,"enabled":null,"mode":"offline","requestSpeed":null,"responseSpeed":null})"},
        {"offline as object", R"({"type":"rate_limit","mode":{"offline":null}})",
         R"({"type":"rate_limit","id":null,"enabled":null,"mode":"offline","requestSpeed":null,"responseSpeed":null})"},
        {"Throttle", R"({"type":"rate_limit","mode":"Throttle"})",
         "unknown variant `Throttle`, expected `throttle` or `offline`"},
        {"zero max kept", R"({"type":"rate_limit","requestSpeed":{"max":0}})",
         R"({"type":"rate_limit","id":null,"enabled":null,"mode":"throttle","requestSpeed":{"max":0,"burst":null},"responseSpeed":null})"},
        {"zero burst kept", R"({"type":"rate_limit","requestSpeed":{"max":512,"burst":0}})",
         R"({"type":"rate_limit","id":null,"enabled":null,"mode":"throttle","requestSpeed":{"max":512,"burst":0},"responseSpeed":null})"},
        {"speed as array", R"({"type":"rate_limit","responseSpeed":[512,null]})",
         R"({"type":"rate_limit","id":null,"enabled":null,"mode":"throttle","requestSpeed":null,"responseSpeed":{"max":512,"burst":null}})"},
        {"speed array too short", R"({"type":"rate_limit","requestSpeed":[512]})",
         "invalid length 1, expected struct SpeedLimitConfig with 2 elements"},
        {"speed array too long", R"({"type":"rate_limit","requestSpeed":[512,1,2]})",
         "invalid length 3, expected fewer elements in array"},
        {"speed without max", R"({"type":"rate_limit","requestSpeed":{"burst":64}})", "missing field `max`"},
        {"speed as string", R"({"type":"rate_limit","requestSpeed":"fast"})",
         R"(invalid type: string "fast", expected struct SpeedLimitConfig)"},
        {"max too large", R"({"type":"rate_limit","requestSpeed":{"max":4294967296}})",
         "invalid value: integer `4294967296`, expected u32"},
        {"snake case key skipped", R"({"type":"rate_limit","request_speed":{"max":1}})",
         R"({"type":"rate_limit","id":null,"enabled":null,"mode":"throttle","requestSpeed":null,"responseSpeed":null})"},
        {"array form needs both speeds", R"(["rate_limit",null,null,"throttle",null])",
         "invalid length 4, expected struct variant RuleActionConfig::RateLimit with 5 elements"},
    };
    expect_json_cases<RuleActionConfig>(cases);
}

TEST(DelayActionJson, ReadsFixedAndRangeDelays) {
    constexpr JsonCase cases[] = {
        {"fixed", R"({"type":"delay_request","delayMs":1500})",
         R"({"type":"delay_request","id":null,"enabled":null,"delayMs":1500})"},
        {"zero", R"({"type":"delay_response","delayMs":0})",
         R"({"type":"delay_response","id":null,"enabled":null,"delayMs":0})"},
        {"range with extra key", R"({"type":"delay_response","delayMs":{"min":200,"max":800,"note":1}})",
         R"({"type":"delay_response","id":null,"enabled":null,"delayMs":{"min":200,"max":800}})"},
        {"reversed range kept", R"({"type":"delay_request","delayMs":{"max":200,"min":800}})",
         R"({"type":"delay_request","id":null,"enabled":null,"delayMs":{"min":800,"max":200}})"},
        {"min only", R"({"type":"delay_request","delayMs":{"min":200}})",
         "data did not match any variant of untagged enum DelayMsConfig"},
        {"array", R"({"type":"delay_request","delayMs":[200,800]})",
         "data did not match any variant of untagged enum DelayMsConfig"},
        {"fraction", R"({"type":"delay_request","delayMs":1500.5})",
         "data did not match any variant of untagged enum DelayMsConfig"},
        {"negative", R"({"type":"delay_request","delayMs":-1})",
         "data did not match any variant of untagged enum DelayMsConfig"},
        {"too large", R"({"type":"delay_request","delayMs":4294967296})",
         "data did not match any variant of untagged enum DelayMsConfig"},
        {"string", R"({"type":"delay_request","delayMs":"1500"})",
         "data did not match any variant of untagged enum DelayMsConfig"},
        {"null", R"({"type":"delay_request","delayMs":null})",
         "data did not match any variant of untagged enum DelayMsConfig"},
        {"missing", R"({"type":"delay_request"})", "missing field `delayMs`"},
        {"snake case key skipped", R"({"type":"delay_request","delay_ms":5})", "missing field `delayMs`"},
        {"array form", R"(["delay_request","d",true,250])",
         R"({"type":"delay_request","id":"d","enabled":true,"delayMs":250})"},
        {"array form too short", R"(["delay_response","d",true])",
         "invalid length 2, expected struct variant RuleActionConfig::DelayResponse with 3 elements"},
    };
    expect_json_cases<RuleActionConfig>(cases);
}

TEST(DnsResolveActionJson, ReadsAddressUnchanged) {
    constexpr JsonCase cases[] = {
        {"only type", R"({"type":"dns_resolve"})",
         R"({"type":"dns_resolve","id":null,"enabled":null,"mode":"default","ip":null})"},
        {"address with blanks kept", R"({"type":"dns_resolve","ip":" 10.0.0.1 "})",
         R"({"type":"dns_resolve","id":null,"enabled":null,"mode":"default","ip":" 10.0.0.1 "})"},
        {"custom without address", R"({"type":"dns_resolve","mode":"custom"})",
         R"({"type":"dns_resolve","id":null,"enabled":null,"mode":"custom","ip":null})"},
        {"array form", R"(["dns_resolve",null,null,"custom","::1"])",
         R"({"type":"dns_resolve","id":null,"enabled":null,"mode":"custom","ip":"::1"})"},
        {"array form too short", R"(["dns_resolve",null,null,"custom"])",
         "invalid length 3, expected struct variant RuleActionConfig::DnsResolve with 4 elements"},
    };
    expect_json_cases<RuleActionConfig>(cases);
}

TEST(BreakpointActionJson, ReadsModeTimeoutConditionPriorityPreset) {
    constexpr JsonCase cases[] = {
        {"minimal", R"({"type":"breakpoint","id":"a","enabled":true,"mode":"request"})",
         R"({"type":"breakpoint","id":"a","enabled":true,"mode":"request","timeoutSec":null,"condition":null,"priority":null,"preset":null})"},
        {"mode missing", R"({"type":"breakpoint","id":"a"})", "missing field `mode`"},
        {"mode Request", R"({"type":"breakpoint","mode":"Request"})",
         "unknown variant `Request`, expected one of `request`, `response`, `both`"},
        {"mode req", R"({"type":"breakpoint","mode":"req"})",
         "unknown variant `req`, expected one of `request`, `response`, `both`"},
        {"mode null", R"({"type":"breakpoint","mode":null})", "invalid type: null, expected string or map"},
        {"mode as object", R"({"type":"breakpoint","mode":{"both":null}})",
         R"({"type":"breakpoint","id":null,"enabled":null,"mode":"both","timeoutSec":null,"condition":null,"priority":null,"preset":null})"},
        {"mode empty object", R"({"type":"breakpoint","mode":{}})",
         "invalid value: map, expected map with a single key"},
        {"timeouts stored as written",
         R"({"type":"breakpoint","mode":"both","timeoutSec":600,"priority":-3})",
         R"({"type":"breakpoint","id":null,"enabled":null,"mode":"both","timeoutSec":600,"condition":null,"priority":-3,"preset":null})"},
        {"timeout too large", R"({"type":"breakpoint","mode":"both","timeoutSec":70000})",
         "invalid value: integer `70000`, expected u16"},
        {"timeout negative", R"({"type":"breakpoint","mode":"both","timeoutSec":-1})",
         "invalid value: integer `-1`, expected u16"},
        {"timeout fraction", R"({"type":"breakpoint","mode":"both","timeoutSec":30.5})",
         "invalid type: floating point `30.5`, expected u16"},
        {"empty group", R"({"type":"breakpoint","mode":"response","condition":{}})",
         R"({"type":"breakpoint","id":null,"enabled":null,"mode":"response","timeoutSec":null,"condition":{"logic":null,"conditions":[]},"priority":null,"preset":null})"},
        {"group as empty array", R"({"type":"breakpoint","mode":"response","condition":[]})",
         R"({"type":"breakpoint","id":null,"enabled":null,"mode":"response","timeoutSec":null,"condition":{"logic":null,"conditions":[]},"priority":null,"preset":null})"},
        {"group logic kept and conditions read",
         R"({"type":"breakpoint","mode":"request","condition":{"logic":"OR","conditions":[{"field":"body","operator":"exists"},["method","eq","POST"],["method","eq"],{"field":"url","operator":"not_eq","value":"x"},{"field":"","operator":"eq","value":"x"}]}})",
         R"({"type":"breakpoint","id":null,"enabled":null,"mode":"request","timeoutSec":null,"condition":{"logic":"OR","conditions":[{"field":"body","operator":"exists","value":""},{"field":"method","operator":"eq","value":"POST"},{"field":"method","operator":"eq","value":""},{"field":"url","operator":"not_eq","value":"x"},{"field":"","operator":"eq","value":"x"}]},"priority":null,"preset":null})"},
        {"logic null reads as none", R"({"type":"breakpoint","mode":"request","condition":{"logic":null}})",
         R"({"type":"breakpoint","id":null,"enabled":null,"mode":"request","timeoutSec":null,"condition":{"logic":null,"conditions":[]},"priority":null,"preset":null})"},
        {"conditions null", R"({"type":"breakpoint","mode":"request","condition":{"conditions":null}})",
         "invalid type: null, expected a sequence"},
        {"operator neq",
         R"({"type":"breakpoint","mode":"request","condition":{"conditions":[{"field":"url","operator":"neq"}]}})",
         "unknown variant `neq`, expected one of `eq`, `not_eq`, `contains`, `not_contains`, `gt`, `gte`, "
         "`lt`, `lte`, "
         "`exists`"},
        {"condition array too short",
         R"({"type":"breakpoint","mode":"request","condition":{"conditions":[["method"]]}})",
         "invalid length 1, expected struct BreakpointCondition with 3 elements"},
        {"condition without field",
         R"({"type":"breakpoint","mode":"request","condition":{"conditions":[{"operator":"eq"}]}})",
         "missing field `field`"},
        {"condition value null",
         R"({"type":"breakpoint","mode":"request","condition":{"conditions":[{"field":"url","operator":"eq","value":null}]}})",
         "invalid type: null, expected a string"},
        {"group as string", R"({"type":"breakpoint","mode":"request","condition":"x"})",
         R"(invalid type: string "x", expected struct BreakpointConditionGroup)"},
        {"condition as number", R"({"type":"breakpoint","mode":"request","condition":{"conditions":[1]}})",
         "invalid type: integer `1`, expected struct BreakpointCondition"},
        {"preset kept", R"({"type":"breakpoint","mode":"request","preset":"quick"})",
         R"({"type":"breakpoint","id":null,"enabled":null,"mode":"request","timeoutSec":null,"condition":null,"priority":null,"preset":"quick"})"},
        {"preset number", R"({"type":"breakpoint","mode":"request","preset":1})",
         "invalid type: integer `1`, expected a string"},
        {"array form too short", R"(["breakpoint",null,null,"request"])",
         "invalid length 3, expected struct variant RuleActionConfig::Breakpoint with 7 elements"},
    };
    expect_json_cases<RuleActionConfig>(cases);
}

}  // namespace
}  // namespace kestrow::rules::forward_config
