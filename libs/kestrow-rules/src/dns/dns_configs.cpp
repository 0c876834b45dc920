#include "kestrow/rules/dns/dns_configs.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "kestrow/rules/bypass/host_patterns.hpp"
#include "kestrow/rules/unicode_trim.hpp"
#include "kestrow/utils/ascii.hpp"
#include "kestrow/utils/json_describe.hpp"

namespace kestrow::rules::dns {

namespace {

struct Candidate {
    std::size_t stars;
    std::size_t literal_chars;
    std::string lowered_key;
    const std::string* key;
    std::string_view ip;
};

std::size_t count_code_points(std::string_view text) {
    // Every byte that is not a UTF-8 continuation byte starts a character.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The address an entry offers, or nothing when the entry cannot be used.
std::optional<std::string_view> usable_ip(const DnsHostEntry& entry) {
    if (!entry.enabled) {
        return std::nullopt;
    }
    const auto ip = trim_unicode_whitespace(entry.ip);
    if (ip.empty()) {
        return std::nullopt;
    }
    return ip;
}

}  // namespace

std::string default_dns_environment() {
    return "prod";
}

utils::JsonResult<DnsHostEntry> json_read(std::type_identity<DnsHostEntry>, const utils::Json& value) {
    if (value.is_string()) {
        return DnsHostEntry{value.get<std::string>(), true};
    }
    auto fields = utils::json_detail::read_record<DnsHostEntry>(value);
    if (!fields) {
        // Which form failed and why is not reported; only that neither fitted.
        return std::unexpected(utils::untagged_mismatch("DnsHostEntryRepr"));
    }
    return fields;
}

utils::JsonShape json_describe(std::type_identity<DnsHostEntry>, utils::JsonSchema& schema) {
    return utils::describe_record_as<DnsHostEntry>(schema, "DnsHostEntry");
}

std::optional<std::pair<std::string, std::string>> resolve_dns_hosts(const DnsHostTable& hosts,
                                                                     std::string_view host) {
    const auto normalized_host = bypass::normalize_bypass_rule_input(host);
    if (!normalized_host) {
        return std::nullopt;
    }
    // Exact keys first: the first one equal to the host wins at once.
    for (const auto& [key, entry] : hosts) {
        const auto ip = usable_ip(entry);
        if (!ip) {
            continue;
        }
        const auto normalized_key = bypass::normalize_bypass_rule_input(key);
        if (normalized_key && utils::equals_ignoring_ascii_case(*normalized_key, *normalized_host)) {
            return std::pair{std::string(*ip), key};
        }
    }
    std::vector<Candidate> candidates;
    for (const auto& [key, entry] : hosts) {
        const auto ip = usable_ip(entry);
        if (!ip) {
            continue;
        }
        const auto pattern = bypass::domain_pattern_from_input(key);
        if (!pattern || pattern->kind == bypass::DomainPattern::Kind::Exact) {
            continue;
        }
        if (!bypass::domain_pattern_matches(*pattern, *normalized_host)) {
            continue;
        }
        // Ranked on the key as stored, not as normalised.
        const auto stars = static_cast<std::size_t>(std::count(key.begin(), key.end(), '*'));
        candidates.push_back(
            Candidate{stars, count_code_points(key) - stars, utils::to_ascii_lower(key), &key, *ip});
    }
    if (candidates.empty()) {
        return std::nullopt;
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.stars != b.stars) {
            return a.stars < b.stars;
        }
        if (a.literal_chars != b.literal_chars) {
            return a.literal_chars > b.literal_chars;
        }
        return a.lowered_key < b.lowered_key;
    });
    return std::pair{std::string(candidates.front().ip), *candidates.front().key};
}

std::optional<DnsHostResolution> DnsConfigs::resolve_host_resolution(std::string_view host) const {
    if (const auto env = environments.find(default_environment); env != environments.end()) {
        if (auto found = resolve_dns_hosts(env->second.hosts, host)) {
            return DnsHostResolution{std::move(found->first), std::move(found->second), false};
        }
    }
    if (auto found = resolve_dns_hosts(global_hosts, host)) {
        return DnsHostResolution{std::move(found->first), std::move(found->second), true};
    }
    return std::nullopt;
}

}  // namespace kestrow::rules::dns
