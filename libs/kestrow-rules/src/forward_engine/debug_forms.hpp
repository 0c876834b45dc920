#pragma once

#include <map>
#include <string>

#include "kestrow/rules/forward_engine/string_matcher.hpp"

// Multi-line debug forms for the matching trace. Header maps pass through redaction first, so a
// credential never reaches a log line.
namespace kestrow::rules::forward_engine::debug_forms {

// {
//     "a": "1",
// }
std::string pretty_text_map(const std::map<std::string, std::string>& map);

// The same, each value replaced by what may be logged for a header of that name.
std::string pretty_header_map(const std::map<std::string, std::string>& headers);

std::string pretty_matcher_map(const std::map<std::string, StringMatcher>& matchers);

// Header conditions: the expected value of a credential header is a secret too.
std::string pretty_header_matcher_map(const std::map<std::string, StringMatcher>& matchers);

// "Some(\"v\")" for a logged header value, redacted when the header carries credentials.
std::string redacted_header_value(const std::string& name, const std::string& value);

}  // namespace kestrow::rules::forward_engine::debug_forms
