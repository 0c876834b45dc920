#include "kestrow/core/response_ssl_info.hpp"

namespace kestrow::core {

std::string_view to_text(SslInterceptReason reason) {
    switch (reason) {
        case SslInterceptReason::RootCaNotInstalled:
            return "root_ca_not_installed";
        case SslInterceptReason::RootCaNotTrusted:
            return "root_ca_not_trusted";
        case SslInterceptReason::DomainNotEnabled:
            return "domain_not_enabled";
        case SslInterceptReason::Unknown:
            break;
    }
    return "unknown";
}

std::string_view to_text(SslClientScope scope) {
    return scope == SslClientScope::Local ? "local" : "lan";
}

std::optional<std::string> ssl_reason_to_storage(std::optional<SslInterceptReason> reason) {
    if (!reason) {
        return std::nullopt;
    }
    return std::string(to_text(*reason));
}

std::optional<SslInterceptReason> ssl_reason_from_storage(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    for (const auto reason : {SslInterceptReason::RootCaNotInstalled, SslInterceptReason::RootCaNotTrusted,
                              SslInterceptReason::DomainNotEnabled, SslInterceptReason::Unknown}) {
        if (*text == to_text(reason)) {
            return reason;
        }
    }
    return std::nullopt;
}

std::optional<std::string> ssl_client_scope_to_storage(std::optional<SslClientScope> scope) {
    if (!scope) {
        return std::nullopt;
    }
    return std::string(to_text(*scope));
}

std::optional<SslClientScope> ssl_client_scope_from_storage(const std::optional<std::string>& text) {
    if (text == "local") {
        return SslClientScope::Local;
    }
    if (text == "lan") {
        return SslClientScope::Lan;
    }
    return std::nullopt;
}

}  // namespace kestrow::core
