#pragma once

#include <array>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::rules::forward_config {

// The kinds of a JSON patch step (see JsonPatchOperationConfig).
namespace json_patch_operation {

// Replaces every node the JSONPath `path` selects by a copy of `value` (null included).
struct Set {
    std::string path;
    utils::Json value;
    bool operator==(const Set&) const = default;
};

// Deletes every node the JSONPath `path` selects.
struct Remove {
    std::string path;
    bool operator==(const Remove&) const = default;
};

// Moves the top-level member `from` to `to` (names, not paths; a leading "$." is ignored).
struct Rename {
    std::string from;
    std::string to;
    bool operator==(const Rename&) const = default;
};

constexpr auto json_record(std::type_identity<Set>) {
    using utils::required_field;
    return utils::JsonRecordDesc{"struct variant JsonPatchOperationConfig::Set",
                                 required_field("path", &Set::path), required_field("value", &Set::value)};
}

constexpr auto json_record(std::type_identity<Remove>) {
    return utils::JsonRecordDesc{"struct variant JsonPatchOperationConfig::Remove",
                                 utils::required_field("path", &Remove::path)};
}

constexpr auto json_record(std::type_identity<Rename>) {
    using utils::required_field;
    return utils::JsonRecordDesc{"struct variant JsonPatchOperationConfig::Rename",
                                 required_field("from", &Rename::from), required_field("to", &Rename::to)};
}

}  // namespace json_patch_operation

// One step of a JSON body patch, tagged by "op" ("set", "remove", "rename", or their position 0..2).
struct JsonPatchOperationConfig {
    using Set = json_patch_operation::Set;
    using Remove = json_patch_operation::Remove;
    using Rename = json_patch_operation::Rename;

    std::variant<Set, Remove, Rename> kind;

    bool operator==(const JsonPatchOperationConfig&) const = default;
};

constexpr auto json_tagged(std::type_identity<JsonPatchOperationConfig>) {
    return utils::JsonTaggedDesc{"JsonPatchOperationConfig", "op", &JsonPatchOperationConfig::kind,
                                 std::array<std::string_view, 3>{"set", "remove", "rename"}}
        .accepting_index();
}

}  // namespace kestrow::rules::forward_config

// Compiled once, in the rules library.
KESTROW_JSON_EXTERN_CODEC(kestrow::rules::forward_config::JsonPatchOperationConfig);
