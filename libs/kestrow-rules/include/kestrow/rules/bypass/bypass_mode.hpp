#pragma once

#include <array>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "kestrow/rules/bypass/domain_pattern.hpp"
#include "kestrow/utils/json_codec.hpp"
#include "kestrow/utils/json_shape.hpp"

namespace kestrow::rules::bypass {

// The mode of a host list (bypass list or downstream list). JSON: the string "Disabled", or
// {"Whitelist": [patterns]} / {"Blacklist": [patterns]}; {"Disabled": null} is read too.
struct BypassMode {
    struct Disabled {
        bool operator==(const Disabled&) const = default;
    };
    struct Whitelist {
        std::vector<DomainPattern> patterns;
        bool operator==(const Whitelist&) const = default;
    };
    struct Blacklist {
        std::vector<DomainPattern> patterns;
        bool operator==(const Blacklist&) const = default;
    };
    std::variant<Disabled, Whitelist, Blacklist> kind;

    bool operator==(const BypassMode&) const = default;
};

inline constexpr std::array<std::string_view, 3> kBypassModeNames{"Disabled", "Whitelist", "Blacklist"};

utils::JsonResult<BypassMode> json_read(std::type_identity<BypassMode>, const utils::Json& value);

// The shape of what json_write writes.
utils::JsonShape json_describe(std::type_identity<BypassMode>, utils::JsonSchema& schema);

template <utils::JsonOutput W>
void json_write(W& out, const BypassMode& value) {
    if (std::holds_alternative<BypassMode::Disabled>(value.kind)) {
        out.string(kBypassModeNames[0]);
        return;
    }
    out.begin_object();
    out.key(kBypassModeNames[value.kind.index()]);
    const auto& patterns = std::holds_alternative<BypassMode::Whitelist>(value.kind)
                               ? std::get<BypassMode::Whitelist>(value.kind).patterns
                               : std::get<BypassMode::Blacklist>(value.kind).patterns;
    utils::write_json(out, patterns);
    out.end_object();
}

// Disabled, or Whitelist([Exact("a"), Wildcard("*.b")]).
std::string debug_text(const BypassMode& mode);

}  // namespace kestrow::rules::bypass

// Compiled once, in the rules library.
KESTROW_JSON_EXTERN_CODEC(kestrow::rules::bypass::BypassMode);
