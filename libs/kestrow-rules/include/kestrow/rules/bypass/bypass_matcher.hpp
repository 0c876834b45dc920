#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "kestrow/rules/bypass/bypass_mode.hpp"

namespace kestrow::rules::bypass {

// Holds one host-list mode and answers per-host questions about it. Serves both the bypass list
// (which hosts are tunnelled untouched) and the downstream list (which hosts go through the
// downstream proxy). Nothing is compiled or cached: every question normalises and scans afresh, so a
// replaced mode applies to the very next question.
//
// Thread-safe: questions share the lock for their whole scan and update_rules takes it exclusively,
// so a question sees the old or the new mode, never a mix. The lock is never held across a suspension.
class BypassMatcher {
  public:
    explicit BypassMatcher(BypassMode mode = {});

    // Replaces the held mode.
    void update_rules(BypassMode mode);

    // Disabled: false. Whitelist: no pattern matches. Blacklist: some pattern matches.
    bool should_bypass(std::string_view host) const;
    // Always the negation of should_bypass.
    bool should_process(std::string_view host) const;
    // Disabled: true. Whitelist: some pattern matches. Blacklist: no pattern matches.
    bool should_use_downstream(std::string_view host) const;
    // The stored text of the first matching pattern in list order; nothing in Disabled mode.
    std::optional<std::string> matched_pattern(std::string_view host) const;
    // A copy of the held mode.
    BypassMode get_mode() const;
    // "disabled", "whitelist" or "blacklist".
    std::string mode_name() const;

  private:
    mutable std::shared_mutex mutex_;
    BypassMode mode_;
};

}  // namespace kestrow::rules::bypass
