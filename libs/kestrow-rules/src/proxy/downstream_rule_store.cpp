#include "kestrow/rules/proxy/downstream_rule_store.hpp"

namespace kestrow::rules::forward_config {

bypass::BypassMode DownstreamRuleStore::active_mode() const {
    switch (mode) {
        case BypassListMode::Whitelist:
            return bypass::BypassMode{bypass::BypassMode::Whitelist{whitelist}};
        case BypassListMode::Blacklist:
            return bypass::BypassMode{bypass::BypassMode::Blacklist{blacklist}};
        case BypassListMode::Disabled:
            break;
    }
    return bypass::BypassMode{bypass::BypassMode::Disabled{}};
}

void DownstreamRuleStore::update_from_mode(const bypass::BypassMode& flat) {
    if (const auto* white = std::get_if<bypass::BypassMode::Whitelist>(&flat.kind)) {
        mode = BypassListMode::Whitelist;
        whitelist = white->patterns;
    } else if (const auto* black = std::get_if<bypass::BypassMode::Blacklist>(&flat.kind)) {
        mode = BypassListMode::Blacklist;
        blacklist = black->patterns;
    } else {
        mode = BypassListMode::Disabled;
    }
}

}  // namespace kestrow::rules::forward_config
