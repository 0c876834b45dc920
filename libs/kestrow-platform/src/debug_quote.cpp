#include "kestrow/platform/debug_quote.hpp"

#include "kestrow/utils/debug_quote.hpp"

namespace kestrow::platform {

std::string quote_debug(std::string_view text) {
    return utils::debug_quote(text);
}

std::string quote_debug(const std::filesystem::path& path) {
    return quote_debug(std::string_view(path.native()));
}

}  // namespace kestrow::platform
