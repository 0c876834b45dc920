#pragma once

#include <cstdint>
#include <string_view>

namespace kestrow::utils {

// The reason phrase the HTTP status code registry gives `status` ("OK", "Not Found"); "Unknown" for a
// code that has none there.
std::string_view registered_reason_phrase(std::uint16_t status) noexcept;

}  // namespace kestrow::utils
