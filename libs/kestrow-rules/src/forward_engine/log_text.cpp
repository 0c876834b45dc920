#include "log_text.hpp"

#include <fmt/format.h>

#include <cstddef>

namespace kestrow::rules::forward_engine {

namespace {
constexpr std::size_t kDescriptionLogBytes = 256;
}  // namespace

std::string description_for_log(std::string_view description) {
    if (description.size() <= kDescriptionLogBytes)
        return std::string(description);
    std::size_t cut = kDescriptionLogBytes;
    // Back to the first byte of a UTF-8 sequence, so the line stays valid text.
    while (cut > 0 && (static_cast<unsigned char>(description[cut]) & 0xC0) == 0x80)
        --cut;
    return fmt::format("{}… ({} bytes)", description.substr(0, cut), description.size());
}

}  // namespace kestrow::rules::forward_engine
