#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::platform {

// Summary of the current system proxy configuration.
struct SystemProxyStatus {
    // An enabled web, secure-web or SOCKS proxy was found on some network service.
    bool enabled{false};
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    // Raw host:port string, kept for compatibility with older callers.
    std::optional<std::string> proxy_address;
    // Whether the system proxy currently points to Kestrow.
    bool is_self_proxy{false};

    friend bool operator==(const SystemProxyStatus&, const SystemProxyStatus&) = default;
};

constexpr auto json_record(std::type_identity<SystemProxyStatus>) {
    using S = SystemProxyStatus;
    using utils::optional_field;
    using utils::required_field;
    return utils::JsonRecordDesc{"struct SystemProxyStatus",
                                 required_field("enabled", &S::enabled),
                                 optional_field("host", &S::host),
                                 optional_field("port", &S::port),
                                 optional_field("proxy_address", &S::proxy_address),
                                 required_field("is_self_proxy", &S::is_self_proxy)};
}

// {"enabled","host","port","proxy_address","is_self_proxy"} in this order; absent values as null.
nlohmann::ordered_json to_json(const SystemProxyStatus& status);
// The same keys; the error names what is wrong.
std::expected<SystemProxyStatus, std::string> system_proxy_status_from_json(
    const nlohmann::ordered_json& value);

}  // namespace kestrow::platform
