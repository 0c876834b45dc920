#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "kestrow/rules/bypass/bypass_mode.hpp"
#include "kestrow/rules/bypass/domain_pattern.hpp"
#include "kestrow/utils/json_codec.hpp"

// The bypass list as the user edits and the data file keeps it: named groups of host patterns on a
// whitelist side and a blacklist side. The matcher only ever sees the flat BypassMode derived from it.
namespace kestrow::rules::forward_config {

// Which side of a stored host list is in force. Shared with the downstream rule store.
enum class BypassListMode : std::uint8_t { Disabled, Whitelist, Blacklist };

constexpr auto json_enum(std::type_identity<BypassListMode>) {
    return utils::json_enum_names<BypassListMode>("Disabled", "Whitelist", "Blacklist")
        .named("BypassListMode");
}

// One pattern; a disabled entry stays stored but is not applied.
struct BypassRuleEntry {
    bypass::DomainPattern pattern;
    bool enabled{true};

    bool operator==(const BypassRuleEntry&) const = default;
};

constexpr auto json_record(std::type_identity<BypassRuleEntry>) {
    return utils::JsonRecordDesc{"struct BypassRuleEntry",
                                 utils::required_field("pattern", &BypassRuleEntry::pattern),
                                 utils::defaulted_field("enabled", &BypassRuleEntry::enabled)};
}

// A named group; a disabled group hides all its entries, whatever their own switches say.
struct BypassRuleGroup {
    std::string id;
    std::string name;
    bool enabled{true};
    // Marks a built-in group for the interface; nothing here reads it.
    bool system{false};
    std::vector<BypassRuleEntry> entries;

    bool operator==(const BypassRuleGroup&) const = default;
};

constexpr auto json_record(std::type_identity<BypassRuleGroup>) {
    using utils::defaulted_field;
    using utils::required_field;
    return utils::JsonRecordDesc{"struct BypassRuleGroup",
                                 required_field("id", &BypassRuleGroup::id),
                                 required_field("name", &BypassRuleGroup::name),
                                 defaulted_field("enabled", &BypassRuleGroup::enabled),
                                 defaulted_field("system", &BypassRuleGroup::system),
                                 defaulted_field("entries", &BypassRuleGroup::entries)};
}

// The whole stored bypass configuration. Both sides are always kept, so switching the mode loses
// nothing. The member defaults are those of the JSON reader ({} reads as Disabled with empty sides);
// the store used when the data file has none is default_store().
struct BypassRuleStore {
    BypassListMode mode{BypassListMode::Disabled};
    std::vector<BypassRuleGroup> whitelist_groups;
    std::vector<BypassRuleGroup> blacklist_groups;

    // Blacklist mode with the two built-in groups on the blacklist side.
    static BypassRuleStore default_store();

    // The flat list the matcher applies: the active side's enabled entries of enabled groups, in
    // order, unchanged (no normalising, duplicates kept).
    bypass::BypassMode active_mode() const;

    // Records a flat mode: Disabled only switches the mode; a list replaces the whole active side by
    // one group "custom" holding the patterns. The other side is never touched.
    void update_from_mode(const bypass::BypassMode& mode);

    bool operator==(const BypassRuleStore&) const = default;
};

constexpr auto json_record(std::type_identity<BypassRuleStore>) {
    using utils::defaulted_field;
    return utils::JsonRecordDesc{"struct BypassRuleStore", defaulted_field("mode", &BypassRuleStore::mode),
                                 defaulted_field("whitelistGroups", &BypassRuleStore::whitelist_groups),
                                 defaulted_field("blacklistGroups", &BypassRuleStore::blacklist_groups)};
}

// A group with the given values, enabled.
BypassRuleGroup build_group(std::string id, std::string name, bool system,
                            std::vector<BypassRuleEntry> entries);

// The two built-in groups, "system-local" (loopback and private ranges) and "system-services"
// (operating-system, cloud and messaging hosts), built fresh on every call.
std::vector<BypassRuleGroup> default_bypass_groups();

}  // namespace kestrow::rules::forward_config
