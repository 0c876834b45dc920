#include <gtest/gtest.h>

#include <string>

#include "kestrow/rules/forward_config/forward_rule_config.hpp"
#include "kestrow/rules/forward_config/wire_text_check.hpp"
#include "kestrow/utils/json_codec.hpp"

namespace kestrow::rules::forward_config {
namespace {

ForwardRuleConfig rule_with_actions(const std::string& actions) {
    auto rule = utils::read_json_text<ForwardRuleConfig>(
        R"({"id":"r1","description":"d","enabled":true,"match":{},"actions":)" + actions + "}");
    EXPECT_TRUE(rule.has_value()) << (rule ? "" : rule.error().message);
    return rule ? *rule : ForwardRuleConfig{};
}

TEST(RuleWireTexts, LineBreaksAndNulInHeadTextsAreRefused) {
    struct Row {
        const char* name;
        const char* actions;
        bool refused;
    };
    const Row rows[] = {
        {"plain header", R"([{"type":"modify_request","operations":[{"type":"set_request_headers",
          "entries":[{"key":"X-A","value":"b c"}]}]}])",
         false},
        {"CR LF in a request header value", R"([{"type":"modify_request","operations":[{"type":
          "set_request_headers","entries":[{"key":"X-Inj","value":"a\r\nX-Smug: injected"}]}]}])",
         true},
        {"NUL in a response header value", R"([{"type":"modify_response","operations":[{"type":
          "set_response_headers","entries":[{"key":"X-A","value":"a\u0000b"}]}]}])",
         true},
        {"LF in a renamed header", R"([{"type":"modify_response","operations":[{"type":
          "rename_response_headers","entries":[{"oldKey":"a","newKey":"b\nc"}]}]}])",
         true},
        {"CR in a status message", R"([{"type":"modify_response","operations":[{"type":
          "rewrite_response_status","statusCode":200,"statusMessage":"OK\r"}]}])",
         true},
        {"LF in a rewritten method", R"([{"type":"modify_request","operations":[{"type":
          "rewrite_request_target","method":"GET\n","url":null}]}])",
         true},
        {"LF in a replaced body's content type", R"([{"type":"modify_request","operations":[{"type":
          "replace_request_body","bodyType":"raw","content":"x\r\ny","contentType":"text/plain\n"}]}])",
         true},
        {"line breaks in a body are fine", R"([{"type":"modify_request","operations":[{"type":
          "replace_request_body","bodyType":"raw","content":"x\r\ny"}]}])",
         false},
        {"CR LF in a local answer's header", R"([{"type":"forward","subType":"content","content":"x",
          "headers":{"X-A":"1\r\nX-B: 2"}}])",
         true},
        {"LF in a local answer's content type", R"([{"type":"forward","subType":"content","content":"x",
          "mimeType":"text/html\n"}])",
         true},
        {"space and colon in a set request header's name", R"([{"type":"modify_request","operations":[{
          "type":"set_request_headers","entries":[{"key":"X Inj:","value":"a"}]}]}])",
         true},
        {"colon in a set response header's name", R"([{"type":"modify_response","operations":[{
          "type":"set_response_headers","entries":[{"key":"X-A:","value":"a"}]}]}])",
         true},
        {"empty set header name", R"([{"type":"modify_request","operations":[{
          "type":"set_request_headers","entries":[{"key":"","value":"a"}]}]}])",
         true},
        {"space in a renamed request header's new name", R"([{"type":"modify_request","operations":[{
          "type":"rename_request_headers","entries":[{"oldKey":"a","newKey":"X Inj"}]}]}])",
         true},
        {"slash in a renamed response header's new name", R"([{"type":"modify_response","operations":[{
          "type":"rename_response_headers","entries":[{"oldKey":"a","newKey":"X/B"}]}]}])",
         true},
        {"space in a local answer's header name", R"([{"type":"forward","subType":"content","content":"x",
          "headers":{"X Inj":"1"}}])",
         true},
        {"every token mark in a header name", R"([{"type":"modify_request","operations":[{
          "type":"set_request_headers","entries":[{"key":"!#$%&'*+-.^_`|~09azAZ","value":"a"}]}]}])",
         false},
        {"names only looked up are not checked", R"([{"type":"modify_request","operations":[
          {"type":"remove_request_headers","keys":["X Inj:",""]},
          {"type":"rename_request_headers","entries":[{"oldKey":"X Old:","newKey":"X-New"}]}]}])",
         false},
        {"a form entry's name is no header", R"([{"type":"modify_request","operations":[{"type":
          "replace_request_body","bodyType":"x-www-form-urlencoded","content":"a+b=1",
          "formEntries":[{"key":"a b","value":"1"}]}]}])",
         false},
        {"local answer status 1000", R"([{"type":"forward","subType":"content","content":"x",
          "statusCode":1000}])",
         true},
        {"local answer status 99", R"([{"type":"forward","subType":"content","content":"x",
          "statusCode":99}])",
         true},
        {"local answer status 100 and 999", R"([{"type":"forward","subType":"content","content":"x",
          "statusCode":100},{"type":"forward","subType":"content","content":"x","statusCode":999}])",
         false},
        {"missing-file status 0", R"([{"type":"forward","subType":"local_dir","filePath":"/tmp",
          "missingStatusCode":0}])",
         true},
        {"reject status 1000", R"([{"type":"reject","mode":"response","status":1000}])", true},
        {"reject status 0 answering", R"([{"type":"reject","status":0}])", true},
        {"a network error's status is never sent", R"([{"type":"reject","mode":"network_error",
          "status":0}])",
         false},
        {"rewritten status 1000", R"([{"type":"modify_response","operations":[{
          "type":"rewrite_response_status","statusCode":1000}]}])",
         true},
        {"rewrite of the reason alone", R"([{"type":"modify_response","operations":[{
          "type":"rewrite_response_status","statusMessage":"Fine"}]}])",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto checked = check_rule_wire_texts(rule_with_actions(row.actions));
        EXPECT_EQ(checked.has_value(), !row.refused);
        if (!checked) {
            EXPECT_EQ(checked.error().kind(), utils::HttpError::Kind::InvalidConfig);
            EXPECT_NE(checked.error().to_string().find("\"r1\""), std::string::npos);
        }
    }
}

TEST(RuleWireTexts, TheErrorShowsTheTextOnOneLine) {
    const auto checked = check_rule_wire_texts(rule_with_actions(
        R"([{"type":"modify_request","operations":[{"type":"set_request_headers",
            "entries":[{"key":"X-Inj","value":"a\r\nX-Smug: injected"}]}]}])"));
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(
        checked.error().to_string(),
        "Invalid configuration: Rule \"r1\": the value of header X-Inj \"a\\r\\nX-Smug: injected\" holds "
        "a line break (CR or LF) or a NUL character, which cannot be sent in a message head");
}

TEST(RuleWireTexts, TheErrorsNameTheHeaderAndTheStatus) {
    const auto name = check_rule_wire_texts(rule_with_actions(
        R"([{"type":"modify_request","operations":[{"type":"set_request_headers",
            "entries":[{"key":"X Inj:","value":"a"}]}]}])"));
    ASSERT_FALSE(name.has_value());
    EXPECT_EQ(
        name.error().to_string(),
        "Invalid configuration: Rule \"r1\": the header name \"X Inj:\" is not a valid HTTP header name "
        "(letters, digits and !#$%&'*+-.^_`|~ only, at least one), which cannot be sent in a message head");
    const auto status = check_rule_wire_texts(
        rule_with_actions(R"([{"type":"forward","subType":"content","content":"x","statusCode":1000}])"));
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().to_string(),
              "Invalid configuration: Rule \"r1\": the status code 1000 is not a three-digit HTTP status "
              "(100 to 999), which cannot be sent in a status line");
}

}  // namespace
}  // namespace kestrow::rules::forward_config
