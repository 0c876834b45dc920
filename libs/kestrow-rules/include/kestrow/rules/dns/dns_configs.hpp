#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kestrow/utils/json_codec.hpp"
#include "kestrow/utils/json_shape.hpp"

// The user's host overrides: host names or host patterns mapped to the address to connect to, in
// named environments (one of them in force) plus global hosts that apply in every environment.
namespace kestrow::rules::dns {

// The environment name an absent `defaultEnvironment` stands for: "prod".
std::string default_dns_environment();

// One override. Written as {"ip", "enabled"}; also read from a bare string (enabled) or an array
// [ip] / [ip, enabled].
struct DnsHostEntry {
    // Any text, stored unchanged; surrounding white space is removed only when the entry is used.
    std::string ip;
    bool enabled{true};

    bool operator==(const DnsHostEntry&) const = default;
};

constexpr auto json_record(std::type_identity<DnsHostEntry>) {
    return utils::JsonRecordDesc{"struct DnsHostEntryFields", utils::required_field("ip", &DnsHostEntry::ip),
                                 utils::defaulted_field("enabled", &DnsHostEntry::enabled)};
}

// Either form, or "data did not match any variant of untagged enum DnsHostEntryRepr".
utils::JsonResult<DnsHostEntry> json_read(std::type_identity<DnsHostEntry>, const utils::Json& value);
// Described under its own name, DnsHostEntry, in the record form (the bare string is only read).
utils::JsonShape json_describe(std::type_identity<DnsHostEntry>, utils::JsonSchema& schema);

// Host key (as the user wrote it) to entry.
using DnsHostTable = std::map<std::string, DnsHostEntry>;

struct DnsEnvironment {
    DnsHostTable hosts;

    bool operator==(const DnsEnvironment&) const = default;
};

constexpr auto json_record(std::type_identity<DnsEnvironment>) {
    return utils::JsonRecordDesc{"struct DnsEnvironment",
                                 utils::defaulted_field("hosts", &DnsEnvironment::hosts)};
}

// The result of one successful lookup.
struct DnsHostResolution {
    // The entry's address without surrounding white space; never empty.
    std::string ip;
    // The key that matched, exactly as stored.
    std::string matched_host;
    // false: from the default environment; true: from the global hosts.
    bool from_global_hosts{false};

    bool operator==(const DnsHostResolution&) const = default;
};

// The whole stored value; a plain value that its users copy before resolving against it.
struct DnsConfigs {
    // Only the environment of exactly this name (case matters) takes part in lookups.
    std::string default_environment{default_dns_environment()};
    std::map<std::string, DnsEnvironment> environments;
    DnsHostTable global_hosts;

    // The override for `host`: the default environment first, then the global hosts. An entry of the
    // default environment, even a pattern, beats any global entry.
    std::optional<DnsHostResolution> resolve_host_resolution(std::string_view host) const;

    bool operator==(const DnsConfigs&) const = default;
};

constexpr auto json_record(std::type_identity<DnsConfigs>) {
    using utils::defaulted_field;
    return utils::JsonRecordDesc{"struct DnsConfigs",
                                 defaulted_field("defaultEnvironment", &DnsConfigs::default_environment),
                                 defaulted_field("environments", &DnsConfigs::environments),
                                 defaulted_field("globalHosts", &DnsConfigs::global_hosts)};
}

// The override for `host` within one table: (trimmed ip, key as stored). An exact key that matches
// wins at once; otherwise among the matching pattern keys the one with the fewest "*", then the most
// other characters, then the smallest lower-cased text. Disabled entries and blank addresses never
// take part.
std::optional<std::pair<std::string, std::string>> resolve_dns_hosts(const DnsHostTable& hosts,
                                                                     std::string_view host);

}  // namespace kestrow::rules::dns
