#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::core {

// Why a tunnel was passed through without decryption.
enum class SslInterceptReason : std::uint8_t {
    RootCaNotInstalled,
    RootCaNotTrusted,
    DomainNotEnabled,
    Unknown
};

// Whether the client of such a tunnel runs on this machine or on the local network.
enum class SslClientScope : std::uint8_t { Local, Lan };

// The state of a tunnel that stayed encrypted, and why; the `ssl` member of a response record.
struct ResponseSslInfo {
    bool encrypted{false};
    std::optional<SslInterceptReason> reason;
    std::optional<std::string> domain;
    std::optional<std::string> client_ip;
    std::optional<SslClientScope> client_scope;

    bool operator==(const ResponseSslInfo&) const = default;
};

// "root_ca_not_installed", "root_ca_not_trusted", "domain_not_enabled", "unknown": the JSON text and
// the storage text are the same.
std::string_view to_text(SslInterceptReason reason);
// "local" or "lan".
std::string_view to_text(SslClientScope scope);

std::optional<std::string> ssl_reason_to_storage(std::optional<SslInterceptReason> reason);
// One of the four texts exactly (case-sensitive); none for anything else, never an error.
std::optional<SslInterceptReason> ssl_reason_from_storage(const std::optional<std::string>& text);
std::optional<std::string> ssl_client_scope_to_storage(std::optional<SslClientScope> scope);
std::optional<SslClientScope> ssl_client_scope_from_storage(const std::optional<std::string>& text);

constexpr auto json_enum(std::type_identity<SslInterceptReason>) {
    return utils::json_enum_names<SslInterceptReason>("root_ca_not_installed", "root_ca_not_trusted",
                                                      "domain_not_enabled", "unknown")
        .named("SslInterceptReason");
}

constexpr auto json_enum(std::type_identity<SslClientScope>) {
    return utils::json_enum_names<SslClientScope>("local", "lan").named("SslClientScope");
}

// {"encrypted","reason","domain","client_ip","client_scope"}, absent values as null.
constexpr auto json_record(std::type_identity<ResponseSslInfo>) {
    using utils::optional_field;
    return utils::JsonRecordDesc{"struct ResponseSslInfo",
                                 utils::required_field("encrypted", &ResponseSslInfo::encrypted),
                                 optional_field("reason", &ResponseSslInfo::reason),
                                 optional_field("domain", &ResponseSslInfo::domain),
                                 optional_field("client_ip", &ResponseSslInfo::client_ip),
                                 optional_field("client_scope", &ResponseSslInfo::client_scope)};
}

}  // namespace kestrow::core
