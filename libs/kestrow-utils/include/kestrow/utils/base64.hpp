#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::utils {

// Standard-alphabet Base64 with "=" padding: 4 * ceil(n / 3) characters, empty for no bytes.
std::string vec_to_base64(std::span<const std::uint8_t> bytes);
std::string vec_to_base64(std::string_view bytes);

// Strict decoder for the same form: no white space, length a multiple of four, padding only at the
// end and unused bits zero. Anything else is an error value naming the offset.
std::expected<std::vector<std::uint8_t>, std::string> base64_to_vec(std::string_view text);

}  // namespace kestrow::utils
