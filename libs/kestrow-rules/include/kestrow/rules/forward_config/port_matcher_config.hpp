#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "kestrow/utils/json_codec.hpp"
#include "kestrow/utils/json_shape.hpp"

namespace kestrow::rules::forward_config {

// The kind of port test the interface chose; the value's own shape is what is matched.
enum class PortMatcherTypeConfig : std::uint8_t { Single, Range, List };

constexpr auto json_enum(std::type_identity<PortMatcherTypeConfig>) {
    return utils::json_enum_names<PortMatcherTypeConfig>("single", "range", "list")
        .named("PortMatcherTypeConfig");
}

// The port or ports, told apart by JSON shape: an integer, a two-element array [first, last], or an
// array of any other length.
struct PortMatcherValueConfig {
    struct Single {
        std::uint16_t port;
        bool operator==(const Single&) const = default;
    };
    // Both ends included; first > last matches no port.
    struct Range {
        std::uint16_t first;
        std::uint16_t last;
        bool operator==(const Range&) const = default;
    };
    // Order and duplicates kept; empty matches no port.
    struct List {
        std::vector<std::uint16_t> ports;
        bool operator==(const List&) const = default;
    };
    std::variant<Single, Range, List> kind{Single{0}};

    bool operator==(const PortMatcherValueConfig&) const = default;
};

// Tries a port, then a two-port range, then a list; none fitting (also a port outside 0..65535) gives
// "data did not match any variant of untagged enum PortMatcherValueConfig".
utils::JsonResult<PortMatcherValueConfig> json_read(std::type_identity<PortMatcherValueConfig>,
                                                    const utils::Json& value);

// The shape of what json_write writes.
utils::JsonShape json_describe(std::type_identity<PortMatcherValueConfig>, utils::JsonSchema& schema);

template <utils::JsonOutput W>
void json_write(W& out, const PortMatcherValueConfig& value) {
    if (const auto* single = std::get_if<PortMatcherValueConfig::Single>(&value.kind)) {
        out.unsigned_integer(single->port);
        return;
    }
    out.begin_array();
    if (const auto* range = std::get_if<PortMatcherValueConfig::Range>(&value.kind)) {
        out.unsigned_integer(range->first);
        out.unsigned_integer(range->last);
    } else {
        for (const auto port : std::get<PortMatcherValueConfig::List>(value.kind).ports) {
            out.unsigned_integer(port);
        }
    }
    out.end_array();
}

// Single(8080), Range([8000, 8100]) or List([80, 443]).
std::string debug_text(const PortMatcherValueConfig& value);

// JSON: {"type", "value"}, both required.
struct PortMatcherConfig {
    PortMatcherTypeConfig matcher_type{PortMatcherTypeConfig::Single};
    PortMatcherValueConfig value;

    bool operator==(const PortMatcherConfig&) const = default;
};

constexpr auto json_record(std::type_identity<PortMatcherConfig>) {
    using utils::required_field;
    return utils::JsonRecordDesc{
        "struct PortMatcherConfig",
        required_field("type", &PortMatcherConfig::matcher_type).named("matcher_type"),
        required_field("value", &PortMatcherConfig::value)};
}

// Reads the record; under type "list" a two-port array is a list of those two ports, not a range (so
// "80, 443" never matches the ports between them).
utils::JsonResult<PortMatcherConfig> json_read(std::type_identity<PortMatcherConfig>,
                                               const utils::Json& value);

// The text shown among a matched rule's conditions, e.g.
// PortMatcherConfig { matcher_type: Range, value: Range([8000, 8100]) }
std::string debug_text(const PortMatcherConfig& matcher);

}  // namespace kestrow::rules::forward_config

// Compiled once, in the rules library.
KESTROW_JSON_EXTERN_CODEC(kestrow::rules::forward_config::PortMatcherConfig);
