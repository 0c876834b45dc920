#include "kestrow/core/tls_names.hpp"

#include <array>
#include <utility>

namespace kestrow::core {
namespace {

// OpenSSL's own names of the TLS 1.2 suites a modern server negotiates, with their standard names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kOpenSslCipherNames = {{
    {"ECDHE-ECDSA-AES256-GCM-SHA384", "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384"},
    {"ECDHE-ECDSA-AES128-GCM-SHA256", "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"},
    {"ECDHE-ECDSA-CHACHA20-POLY1305", "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256"},
    {"ECDHE-RSA-AES256-GCM-SHA384", "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384"},
    {"ECDHE-RSA-AES128-GCM-SHA256", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
    {"ECDHE-RSA-CHACHA20-POLY1305", "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"},
    {"ECDHE-ECDSA-AES256-SHA384", "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384"},
    {"ECDHE-ECDSA-AES128-SHA256", "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256"},
    {"ECDHE-RSA-AES256-SHA384", "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384"},
    {"ECDHE-RSA-AES128-SHA256", "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256"},
    {"AES256-GCM-SHA384", "TLS_RSA_WITH_AES_256_GCM_SHA384"},
    {"AES128-GCM-SHA256", "TLS_RSA_WITH_AES_128_GCM_SHA256"},
}};

}  // namespace

std::optional<std::string> tls_version_name(std::string_view version) {
    if (version.empty() || version == "unknown") {
        return std::nullopt;
    }
    if (version == "TLSv1") {
        return "TLSv1_0";
    }
    std::string name(version);
    for (char& c : name) {
        if (c == '.') {
            c = '_';
        }
    }
    return name;
}

std::optional<std::string> tls_cipher_name(std::string_view cipher) {
    if (cipher.empty() || cipher == "(NONE)") {
        return std::nullopt;
    }
    constexpr std::string_view kStandardPrefix = "TLS_";
    if (cipher.starts_with(kStandardPrefix)) {
        // TLS 1.3 suites carry no key exchange, so their standard names have no "_WITH_".
        if (cipher.find("_WITH_") == std::string_view::npos) {
            return "TLS13_" + std::string(cipher.substr(kStandardPrefix.size()));
        }
        return std::string(cipher);
    }
    for (const auto& [openssl_name, standard_name] : kOpenSslCipherNames) {
        if (cipher == openssl_name) {
            return std::string(standard_name);
        }
    }
    return std::string(cipher);
}

}  // namespace kestrow::core
