#pragma once

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "kestrow/rules/forward_config/method_matcher_config.hpp"
#include "kestrow/rules/forward_config/origin_protocol_config.hpp"
#include "kestrow/rules/forward_config/port_matcher_config.hpp"
#include "kestrow/rules/forward_config/string_matcher_config.hpp"
#include "kestrow/utils/json_codec.hpp"

namespace kestrow::rules::forward_config {

// The request side of a forward rule. Every condition is optional; absent and present-but-empty are
// different states and both survive reading and writing. The maps are keyed by the names exactly as
// read (no case folding); their written order carries no meaning.
struct RuleMatchConfig {
    std::optional<StringMatcherConfig> domain;
    std::optional<std::vector<StringMatcherConfig>> domains;
    std::optional<OriginProtocolConfig> origin_protocol;
    std::optional<PortMatcherConfig> port;
    std::optional<StringMatcherConfig> path;
    std::optional<std::map<std::string, StringMatcherConfig>> query;
    std::optional<MethodMatcherConfig> method;
    std::optional<std::map<std::string, StringMatcherConfig>> headers;

    bool operator==(const RuleMatchConfig&) const = default;
};

constexpr auto json_record(std::type_identity<RuleMatchConfig>) {
    using utils::optional_field;
    return utils::JsonRecordDesc{"struct RuleMatchConfig",
                                 optional_field("domain", &RuleMatchConfig::domain),
                                 optional_field("domains", &RuleMatchConfig::domains).left_out_in_bindings(),
                                 optional_field("originProtocol", &RuleMatchConfig::origin_protocol),
                                 optional_field("port", &RuleMatchConfig::port),
                                 optional_field("path", &RuleMatchConfig::path),
                                 optional_field("query", &RuleMatchConfig::query),
                                 optional_field("method", &RuleMatchConfig::method),
                                 optional_field("headers", &RuleMatchConfig::headers)};
}

}  // namespace kestrow::rules::forward_config

// Compiled once, in the rules library.
KESTROW_JSON_EXTERN_CODEC(kestrow::rules::forward_config::RuleMatchConfig);
