#pragma once

#include <span>
#include <string_view>

namespace kestrow::storage {

// One schema step compiled into the program. The name is its identity; `up` is applied at
// start when the database has not recorded it yet, `down` undoes it (kept for completeness,
// the application only ever applies).
struct Migration {
    std::string_view name;
    std::string_view up;
    std::string_view down;
};

// The eight migrations of the session database, in the order they are applied.
std::span<const Migration> embedded_migrations();

}  // namespace kestrow::storage
