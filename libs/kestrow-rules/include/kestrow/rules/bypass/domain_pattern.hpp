#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "kestrow/utils/json_codec.hpp"
#include "kestrow/utils/json_shape.hpp"

namespace kestrow::rules::bypass {

// One host pattern of a bypass or downstream list. The text is kept as stored; matching normalises
// it each time. JSON: {"Exact": text}, {"Wildcard": text} or {"WildcardSuffix": text}.
struct DomainPattern {
    enum class Kind : std::uint8_t {
        Exact,           // one host name or address
        Wildcard,        // "*" labels, or "*." followed by a suffix
        WildcardSuffix,  // "*." + middle + ".*": the middle labels anywhere inside a host
    };
    Kind kind{Kind::Exact};
    std::string pattern;

    bool operator==(const DomainPattern&) const = default;
};

inline constexpr std::array<std::string_view, 3> kDomainPatternKindNames{"Exact", "Wildcard",
                                                                         "WildcardSuffix"};

constexpr std::string_view domain_pattern_kind_name(DomainPattern::Kind kind) {
    return kDomainPatternKindNames[static_cast<std::size_t>(kind)];
}

utils::JsonResult<DomainPattern> json_read(std::type_identity<DomainPattern>, const utils::Json& value);

// The shape of what json_write writes.
utils::JsonShape json_describe(std::type_identity<DomainPattern>, utils::JsonSchema& schema);

template <utils::JsonOutput W>
void json_write(W& out, const DomainPattern& value) {
    out.begin_object();
    out.key(domain_pattern_kind_name(value.kind));
    out.string(value.pattern);
    out.end_object();
}

// Kind name and quoted text: Wildcard("*.local").
std::string debug_text(const DomainPattern& pattern);

}  // namespace kestrow::rules::bypass

// Compiled once, in the rules library.
KESTROW_JSON_EXTERN_CODEC(kestrow::rules::bypass::DomainPattern);
