#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "kestrow/utils/json_codec.hpp"

// Building blocks of the modify operations: a name/value pair, a header rename and the body kind of a
// replace-body operation. Texts are stored exactly as written.
namespace kestrow::rules::forward_config {

// A header to set (or a form field of a replace-body operation).
struct ModifyHeaderEntryConfig {
    std::string key;
    std::string value;

    bool operator==(const ModifyHeaderEntryConfig&) const = default;
};

constexpr auto json_record(std::type_identity<ModifyHeaderEntryConfig>) {
    using utils::required_field;
    return utils::JsonRecordDesc{"struct ModifyHeaderEntryConfig",
                                 required_field("key", &ModifyHeaderEntryConfig::key),
                                 required_field("value", &ModifyHeaderEntryConfig::value)};
}

// Renames the header `old_key` (compared ignoring case when applied) to `new_key`.
struct RenameHeaderEntryConfig {
    std::string old_key;
    std::string new_key;

    bool operator==(const RenameHeaderEntryConfig&) const = default;
};

constexpr auto json_record(std::type_identity<RenameHeaderEntryConfig>) {
    using utils::required_field;
    return utils::JsonRecordDesc{"struct RenameHeaderEntryConfig",
                                 required_field("oldKey", &RenameHeaderEntryConfig::old_key),
                                 required_field("newKey", &RenameHeaderEntryConfig::new_key)};
}

// The kind of body a replace-body operation carries; stored and handed back, not consulted when the
// operation is applied.
enum class ReplaceBodyTypeConfig : std::uint8_t { Json, Raw, XWwwFormUrlencoded };

constexpr auto json_enum(std::type_identity<ReplaceBodyTypeConfig>) {
    return utils::json_enum_names<ReplaceBodyTypeConfig>("json", "raw", "x-www-form-urlencoded")
        .accepting_empty_object()
        .named("ReplaceBodyTypeConfig");
}

}  // namespace kestrow::rules::forward_config

// Compiled once each, in the rules library.
KESTROW_JSON_EXTERN_CODEC(kestrow::rules::forward_config::ModifyHeaderEntryConfig);
KESTROW_JSON_EXTERN_CODEC(kestrow::rules::forward_config::RenameHeaderEntryConfig);
