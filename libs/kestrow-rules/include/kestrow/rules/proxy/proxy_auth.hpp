#pragma once

#include <string>
#include <type_traits>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::rules::proxy {

// Credentials for an upstream proxy. JSON: {"username", "password"}, both required.
struct ProxyAuth {
    std::string username;
    std::string password;

    bool operator==(const ProxyAuth&) const = default;
};

constexpr auto json_record(std::type_identity<ProxyAuth>) {
    return utils::JsonRecordDesc{"struct ProxyAuth", utils::required_field("username", &ProxyAuth::username),
                                 utils::required_field("password", &ProxyAuth::password)};
}

// One-line text for logs: the user name quoted, the password never shown.
std::string debug_text(const ProxyAuth& auth);

}  // namespace kestrow::rules::proxy

// Compiled once, in the rules library.
KESTROW_JSON_EXTERN_CODEC(kestrow::rules::proxy::ProxyAuth);
