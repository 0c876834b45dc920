#include "kestrow/net/tls_config.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <mutex>

#include "kestrow/utils/log.hpp"
#include "tls_session_cache.hpp"

namespace kestrow::net {

namespace asio = boost::asio;
using utils::HttpError;
using utils::Result;

namespace {

void apply_versions(SSL_CTX* ctx, TlsVersions versions) {
    switch (versions) {
        case TlsVersions::Tls12Only:
            SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
            SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
            break;
        case TlsVersions::Tls13Only:
            SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
            SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
            break;
        case TlsVersions::Both:
            SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
            SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
            break;
    }
}

// "h2","http/1.1" -> "\x02h2\x08http/1.1"; identifiers longer than 255 bytes cannot be sent.
std::string encode_alpn(const std::vector<std::string>& protocols) {
    std::string wire;
    for (const auto& protocol : protocols) {
        if (protocol.empty() || protocol.size() > 255)
            continue;
        wire += static_cast<char>(protocol.size());
        wire += protocol;
    }
    return wire;
}

int select_alpn(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* offered,
                unsigned int offered_length, void* arg) {
    const auto* ours = static_cast<const std::string*>(arg);
    unsigned char* selected = nullptr;
    // Our list first: the server's preference decides.
    if (SSL_select_next_proto(&selected, out_length, reinterpret_cast<const unsigned char*>(ours->data()),
                              static_cast<unsigned int>(ours->size()), offered,
                              offered_length) != OPENSSL_NPN_NEGOTIATED) {
        // Nothing in common: continue without ALPN, which callers treat as HTTP/1.1.
        return SSL_TLSEXT_ERR_NOACK;
    }
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
}

// Sessions kept per origin: enough for every connection a burst of new ones opens at once to resume
// (a TLS 1.3 session is offered once, and each connection brings fresh ones back).
constexpr std::size_t kSessionsPerOrigin = 4;

// AES-128-GCM first: as strong as the peers need and the cheapest per byte with AES instructions;
// ChaCha20 stays for peers without them (a server moves it up when the client puts it first).
constexpr const char* kTls13Suites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
// The same preference ahead of the library's default list, which stays whole behind it.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:DEFAULT";
constexpr const char* kGroups =
    "X25519:P-256:X448:P-521:P-384:ffdhe2048:ffdhe3072:ffdhe4096:ffdhe6144:ffdhe8192";

void apply_cipher_preference(SSL_CTX* ctx) {
    if (SSL_CTX_set_ciphersuites(ctx, kTls13Suites) != 1 ||
        SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1 || SSL_CTX_set1_groups_list(ctx, kGroups) != 1) {
        // Each list only reorders what the library offers anyway; without it the defaults stay.
        utils::logger()->warn("Failed to set the TLS cipher preference: {}", crypto::take_openssl_error());
    }
}

EVP_PKEY* decode_private_key(const crypto::PrivateKeyDer& key) {
    const unsigned char* cursor = key.der.data();
    const auto length = static_cast<long>(key.der.size());
    switch (key.encoding) {
        case crypto::PrivateKeyEncoding::Pkcs1:
            return d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &cursor, length);
        case crypto::PrivateKeyEncoding::Sec1:
            return d2i_PrivateKey(EVP_PKEY_EC, nullptr, &cursor, length);
        case crypto::PrivateKeyEncoding::Pkcs8:
            break;
    }
    return d2i_AutoPrivateKey(nullptr, &cursor, length);
}

}  // namespace

void ensure_default_crypto_provider() {
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    });
}

TlsClientConfig::TlsClientConfig() = default;
TlsClientConfig::~TlsClientConfig() = default;

void TlsClientConfig::prepare_resumption(SSL* ssl, std::string origin) const {
    if (sessions_)
        sessions_->prepare(ssl, std::move(origin));
}

TlsClientConfigBuilder::TlsClientConfigBuilder() : trust_store_(X509_STORE_new()) {
    // The default verify paths: the system bundle and hashed directory, or SSL_CERT_FILE and
    // SSL_CERT_DIR when set. Read now, so a configuration reflects the store as it is today.
    if (!trust_store_ || X509_STORE_set_default_paths(trust_store_.get()) != 1) {
        utils::logger()->warn("Failed to load native certificates: {}", crypto::take_openssl_error());
    }
    ERR_clear_error();
}

TlsClientConfigBuilder& TlsClientConfigBuilder::with_alpn_protocols(std::vector<std::string> protocols) {
    alpn_ = std::move(protocols);
    return *this;
}

TlsClientConfigBuilder& TlsClientConfigBuilder::with_versions(TlsVersions versions) {
    versions_ = versions;
    return *this;
}

TlsClientConfigBuilder& TlsClientConfigBuilder::with_accept_any_certificate(bool accept_any) {
    accept_any_ = accept_any;
    return *this;
}

TlsClientConfigBuilder& TlsClientConfigBuilder::with_session_resumption(std::size_t origins) {
    resumption_origins_ = origins;
    return *this;
}

std::shared_ptr<const TlsClientConfig> TlsClientConfigBuilder::build() {
    ensure_default_crypto_provider();
    auto config = std::make_shared<TlsClientConfig>();
    config->context_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* ctx = config->context_->native_handle();
    apply_versions(ctx, versions_);
    apply_cipher_preference(ctx);
    if (trust_store_)
        SSL_CTX_set_cert_store(ctx, trust_store_.release());  // the context owns it now
    config->verify_peer_ = !accept_any_;
    if (accept_any_) {
        utils::logger()->warn("TLS certificate verification is disabled for this connection");
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    } else {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        if (resumption_origins_ > 0) {
            config->sessions_ = std::make_unique<TlsSessionCache>(resumption_origins_, kSessionsPerOrigin);
            config->sessions_->attach(ctx);
        }
    }
    if (!alpn_.empty()) {
        const auto wire = encode_alpn(alpn_);
        SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char*>(wire.data()),
                                static_cast<unsigned int>(wire.size()));
    }
    return config;
}

TlsServerConfigBuilder& TlsServerConfigBuilder::with_cert_chain(
    std::vector<std::vector<std::uint8_t>> chain) {
    chain_ = std::move(chain);
    return *this;
}

TlsServerConfigBuilder& TlsServerConfigBuilder::with_private_key(crypto::PrivateKeyDer key) {
    key_ = std::move(key);
    return *this;
}

TlsServerConfigBuilder& TlsServerConfigBuilder::with_alpn_protocols(std::vector<std::string> protocols) {
    alpn_ = std::move(protocols);
    return *this;
}

TlsServerConfigBuilder& TlsServerConfigBuilder::with_versions(TlsVersions versions) {
    versions_ = versions;
    return *this;
}

Result<std::shared_ptr<const TlsServerConfig>> TlsServerConfigBuilder::build() {
    ensure_default_crypto_provider();
    if (!key_)
        return std::unexpected(HttpError::TlsHandshakeFailed("Private key not set"));
    if (chain_.empty())
        return std::unexpected(HttpError::TlsHandshakeFailed("Certificate chain is empty"));
    auto refused = [] {
        return std::unexpected(
            HttpError::TlsHandshakeFailed("Failed to build server config: " + crypto::take_openssl_error()));
    };

    std::shared_ptr<TlsServerConfig> config(new TlsServerConfig());
    config->context_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX* ctx = config->context_->native_handle();
    apply_versions(ctx, versions_);
    apply_cipher_preference(ctx);
    SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_PRIORITIZE_CHACHA);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);  // no client authentication

    const auto& leaf = chain_.front();
    if (SSL_CTX_use_certificate_ASN1(ctx, static_cast<int>(leaf.size()), leaf.data()) != 1)
        return refused();
    for (std::size_t i = 1; i < chain_.size(); ++i) {
        const unsigned char* cursor = chain_[i].data();
        crypto::X509Ptr extra(d2i_X509(nullptr, &cursor, static_cast<long>(chain_[i].size())));
        if (!extra || SSL_CTX_add1_chain_cert(ctx, extra.get()) != 1)
            return refused();
    }
    crypto::EvpPkeyPtr key(decode_private_key(*key_));
    if (!key || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
        return refused();
    }

    config->alpn_ = alpn_;
    config->alpn_wire_ = encode_alpn(alpn_);
    if (!config->alpn_wire_.empty())
        SSL_CTX_set_alpn_select_cb(ctx, select_alpn, &config->alpn_wire_);
    return std::shared_ptr<const TlsServerConfig>(std::move(config));
}

}  // namespace kestrow::net
