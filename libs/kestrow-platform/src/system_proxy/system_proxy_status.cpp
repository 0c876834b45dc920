#include "kestrow/platform/system_proxy/system_proxy_status.hpp"

namespace kestrow::platform {

nlohmann::ordered_json to_json(const SystemProxyStatus& status) {
    return utils::to_json_value(status);
}

std::expected<SystemProxyStatus, std::string> system_proxy_status_from_json(
    const nlohmann::ordered_json& value) {
    if (!value.is_object())
        return std::unexpected(std::string("expected an object"));
    SystemProxyStatus status;
    const auto text = [&](const char* key) -> std::expected<std::optional<std::string>, std::string> {
        const auto found = value.find(key);
        if (found == value.end() || found->is_null())
            return std::optional<std::string>{};
        if (!found->is_string())
            return std::unexpected(std::string("invalid type for ") + key);
        return std::optional<std::string>(found->get<std::string>());
    };
    const auto flag = [&](const char* key) -> std::expected<bool, std::string> {
        const auto found = value.find(key);
        if (found == value.end())
            return std::unexpected(std::string("missing field `") + key + "`");
        if (!found->is_boolean())
            return std::unexpected(std::string("invalid type for ") + key);
        return found->get<bool>();
    };
    auto enabled = flag("enabled");
    if (!enabled)
        return std::unexpected(enabled.error());
    auto self = flag("is_self_proxy");
    if (!self)
        return std::unexpected(self.error());
    auto host = text("host");
    if (!host)
        return std::unexpected(host.error());
    auto address = text("proxy_address");
    if (!address)
        return std::unexpected(address.error());
    status.enabled = *enabled;
    status.is_self_proxy = *self;
    status.host = *host;
    status.proxy_address = *address;
    if (const auto port = value.find("port"); port != value.end() && !port->is_null()) {
        if (!port->is_number_unsigned() || port->get<std::uint64_t>() > 65535) {
            return std::unexpected(std::string("invalid type for port"));
        }
        status.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
    }
    return status;
}

}  // namespace kestrow::platform
