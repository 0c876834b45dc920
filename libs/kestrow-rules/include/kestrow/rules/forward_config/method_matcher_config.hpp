#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "kestrow/utils/json_codec.hpp"
#include "kestrow/utils/json_shape.hpp"

namespace kestrow::rules::forward_config {

// The kind of method test the interface chose; the value's own shape is what is matched.
enum class MethodMatcherTypeConfig : std::uint8_t { Single, List };

constexpr auto json_enum(std::type_identity<MethodMatcherTypeConfig>) {
    return utils::json_enum_names<MethodMatcherTypeConfig>("single", "list").named("MethodMatcherTypeConfig");
}

// One method name (a string) or a list of them (an array of strings), stored exactly as written.
struct MethodMatcherValueConfig {
    struct Single {
        std::string method;
        bool operator==(const Single&) const = default;
    };
    struct List {
        std::vector<std::string> methods;
        bool operator==(const List&) const = default;
    };
    std::variant<Single, List> kind;

    bool operator==(const MethodMatcherValueConfig&) const = default;
};

// A string, else an array of strings; else
// "data did not match any variant of untagged enum MethodMatcherValueConfig".
utils::JsonResult<MethodMatcherValueConfig> json_read(std::type_identity<MethodMatcherValueConfig>,
                                                      const utils::Json& value);

// The shape of what json_write writes.
utils::JsonShape json_describe(std::type_identity<MethodMatcherValueConfig>, utils::JsonSchema& schema);

template <utils::JsonOutput W>
void json_write(W& out, const MethodMatcherValueConfig& value) {
    if (const auto* single = std::get_if<MethodMatcherValueConfig::Single>(&value.kind)) {
        out.string(single->method);
    } else {
        utils::write_json(out, std::get<MethodMatcherValueConfig::List>(value.kind).methods);
    }
}

// Single("GET") or List(["GET", "POST"]).
std::string debug_text(const MethodMatcherValueConfig& value);

// JSON: {"type", "value"}, both required.
struct MethodMatcherConfig {
    MethodMatcherTypeConfig matcher_type{MethodMatcherTypeConfig::Single};
    MethodMatcherValueConfig value;

    bool operator==(const MethodMatcherConfig&) const = default;
};

constexpr auto json_record(std::type_identity<MethodMatcherConfig>) {
    using utils::required_field;
    return utils::JsonRecordDesc{
        "struct MethodMatcherConfig",
        required_field("type", &MethodMatcherConfig::matcher_type).named("matcher_type"),
        required_field("value", &MethodMatcherConfig::value)};
}

}  // namespace kestrow::rules::forward_config

// Compiled once, in the rules library.
KESTROW_JSON_EXTERN_CODEC(kestrow::rules::forward_config::MethodMatcherConfig);
