#include "debug_forms.hpp"

#include "kestrow/utils/json_debug.hpp"
#include "kestrow/utils/redact.hpp"

namespace kestrow::rules::forward_engine::debug_forms {

namespace {

template <class Map, class Value>
std::string pretty(const Map& map, Value&& value_text) {
    if (map.empty()) {
        return "{}";
    }
    std::string out = "{\n";
    for (const auto& [key, value] : map) {
        out += "    ";
        out += utils::debug_quote(key);
        out += ": ";
        out += value_text(key, value);
        out += ",\n";
    }
    out += "}";
    return out;
}

}  // namespace

std::string pretty_text_map(const std::map<std::string, std::string>& map) {
    return pretty(map,
                  [](const std::string&, const std::string& value) { return utils::debug_quote(value); });
}

std::string pretty_header_map(const std::map<std::string, std::string>& headers) {
    return pretty(headers, [](const std::string& name, const std::string& value) {
        return utils::debug_quote(utils::redact_header_value(name, value));
    });
}

std::string pretty_matcher_map(const std::map<std::string, StringMatcher>& matchers) {
    return pretty(matchers,
                  [](const std::string&, const StringMatcher& matcher) { return debug_text(matcher); });
}

std::string pretty_header_matcher_map(const std::map<std::string, StringMatcher>& matchers) {
    return pretty(matchers, [](const std::string& name, const StringMatcher& matcher) {
        if (!utils::is_sensitive_header(name) || matcher.matcher_type == StringMatcherType::Exists) {
            return debug_text(matcher);
        }
        return debug_text(StringMatcher{matcher.matcher_type, std::string(utils::kRedacted)});
    });
}

std::string redacted_header_value(const std::string& name, const std::string& value) {
    return utils::debug_quote(utils::redact_header_value(name, value));
}

}  // namespace kestrow::rules::forward_engine::debug_forms
