#pragma once

#include <map>
#include <string>
#include <vector>

namespace kestrow::rules::forward_engine {

// What a successful match captured. All four empty is a match without captures.
struct MatchCaptures {
    // Positional captures of the whole rule, the domain's first, then the path's; $1 is the first.
    std::vector<std::string> ordered;
    // Template placeholders by name, for $name; the later (path) value wins for a repeated name.
    std::map<std::string, std::string> named;
    // The path pattern's positional captures alone (carried over to forward targets and directories).
    std::vector<std::string> path_captures;
    // The domain pattern's positional captures alone.
    std::vector<std::string> domain_captures;

    // Folds `other` in: ordered appended, named inserted (new values win), and each capture list
    // replaced when the other's is non-empty.
    void merge(const MatchCaptures& other);

    bool operator==(const MatchCaptures&) const = default;
};

}  // namespace kestrow::rules::forward_engine
