#include "kestrow/rules/bypass/bypass_matcher.hpp"

#include <mutex>
#include <vector>

#include "kestrow/rules/bypass/host_patterns.hpp"

namespace kestrow::rules::bypass {

namespace {

// The first pattern of the list that matches the host, in list order.
const DomainPattern* first_match(const std::vector<DomainPattern>& patterns, std::string_view host) {
    for (const auto& pattern : patterns) {
        if (domain_pattern_matches(pattern, host)) {
            return &pattern;
        }
    }
    return nullptr;
}

const std::vector<DomainPattern>* list_of(const BypassMode& mode) {
    if (const auto* white = std::get_if<BypassMode::Whitelist>(&mode.kind)) {
        return &white->patterns;
    }
    if (const auto* black = std::get_if<BypassMode::Blacklist>(&mode.kind)) {
        return &black->patterns;
    }
    return nullptr;
}

}  // namespace

BypassMatcher::BypassMatcher(BypassMode mode) : mode_(std::move(mode)) {}

void BypassMatcher::update_rules(BypassMode mode) {
    const std::unique_lock lock(mutex_);
    mode_ = std::move(mode);
}

bool BypassMatcher::should_bypass(std::string_view host) const {
    const std::shared_lock lock(mutex_);
    const auto* patterns = list_of(mode_);
    if (patterns == nullptr) {
        return false;
    }
    const bool any = first_match(*patterns, host) != nullptr;
    return std::holds_alternative<BypassMode::Whitelist>(mode_.kind) ? !any : any;
}

bool BypassMatcher::should_process(std::string_view host) const {
    return !should_bypass(host);
}

bool BypassMatcher::should_use_downstream(std::string_view host) const {
    const std::shared_lock lock(mutex_);
    const auto* patterns = list_of(mode_);
    if (patterns == nullptr) {
        return true;
    }
    const bool any = first_match(*patterns, host) != nullptr;
    return std::holds_alternative<BypassMode::Whitelist>(mode_.kind) ? any : !any;
}

std::optional<std::string> BypassMatcher::matched_pattern(std::string_view host) const {
    const std::shared_lock lock(mutex_);
    const auto* patterns = list_of(mode_);
    if (patterns == nullptr) {
        return std::nullopt;
    }
    const auto* match = first_match(*patterns, host);
    if (match == nullptr) {
        return std::nullopt;
    }
    return match->pattern;
}

BypassMode BypassMatcher::get_mode() const {
    const std::shared_lock lock(mutex_);
    return mode_;
}

std::string BypassMatcher::mode_name() const {
    const std::shared_lock lock(mutex_);
    switch (mode_.kind.index()) {
        case 1:
            return "whitelist";
        case 2:
            return "blacklist";
        default:
            return "disabled";
    }
}

}  // namespace kestrow::rules::bypass
