#include "kestrow/core/tls_info.hpp"

#include "kestrow/utils/json_unique_keys.hpp"

namespace kestrow::core {

std::expected<TlsInfo, std::string> read_tls_info_json(std::string_view text) {
    auto parsed = utils::parse_json_unique_keys(text);
    if (!parsed) {
        return std::unexpected(std::move(parsed.error().message));
    }
    auto info = utils::read_json<TlsInfo>(*parsed);
    if (!info) {
        return std::unexpected(std::move(info.error().message));
    }
    return std::move(*info);
}

}  // namespace kestrow::core
