#include "kestrow/rules/forward_engine/match_captures.hpp"

namespace kestrow::rules::forward_engine {

void MatchCaptures::merge(const MatchCaptures& other) {
    ordered.insert(ordered.end(), other.ordered.begin(), other.ordered.end());
    for (const auto& [name, value] : other.named) {
        named.insert_or_assign(name, value);
    }
    if (!other.path_captures.empty()) {
        path_captures = other.path_captures;
    }
    if (!other.domain_captures.empty()) {
        domain_captures = other.domain_captures;
    }
}

}  // namespace kestrow::rules::forward_engine
