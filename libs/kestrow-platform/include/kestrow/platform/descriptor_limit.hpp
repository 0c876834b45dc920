#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace kestrow::platform {

// Raises this process's soft limit on open descriptors to its hard limit, so that a burst of
// connections meets the limit the system allows and not the smaller default. Returns the soft limit
// now in force, or the system's error text.
std::expected<std::uint64_t, std::string> raise_descriptor_limit();

}  // namespace kestrow::platform
