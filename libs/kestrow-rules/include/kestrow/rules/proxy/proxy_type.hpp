#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::rules::proxy {

// The kind of an upstream proxy. JSON: its name, "Http", "Https" or "Socks5".
enum class ProxyType : std::uint8_t {
    Http,    // plain TCP; tunnels are opened with CONNECT
    Https,   // an HTTP proxy reached over TLS
    Socks5,  // a SOCKS5 proxy
};

// Read from the exact name or from {"Name": null}. Inside a rule action the one-key form also takes
// an empty object ({"Socks5": {}}); see read_proxy_type_in_action.
constexpr auto json_enum(std::type_identity<ProxyType>) {
    return utils::json_enum_names<ProxyType>("Http", "Https", "Socks5").named("ProxyType");
}

inline utils::JsonResult<ProxyType> read_proxy_type_in_action(const utils::Json& value) {
    return utils::read_enum_accepting_empty_object<ProxyType>(value);
}

constexpr std::string_view proxy_type_name(ProxyType type) {
    return utils::json_enum_name(type);
}

}  // namespace kestrow::rules::proxy
