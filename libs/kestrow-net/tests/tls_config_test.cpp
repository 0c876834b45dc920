#include "kestrow/net/tls_config.hpp"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include "kestrow/crypto/cert_util.hpp"
#include "kestrow/crypto/domain_cert.hpp"

namespace kestrow::net {
namespace {

using crypto::CertUtil;

TEST(TlsServerConfig, BuilderRefusesMissingPieces) {
    const auto root = crypto::RootCA::generate();
    ASSERT_TRUE(root);
    const auto leaf = crypto::generate_domain_cert(*root, "example.test", std::nullopt);
    const auto other = crypto::generate_domain_cert(*root, "other.test", std::nullopt);
    ASSERT_TRUE(leaf && other);
    const auto cert = CertUtil::parse_certificate_pem(leaf->cert_pem);
    const auto key = CertUtil::parse_private_key_pem(leaf->key_pem);
    const auto other_key = CertUtil::parse_private_key_pem(other->key_pem);
    ASSERT_TRUE(cert && key && other_key);

    const auto nothing = TlsServerConfigBuilder().build();
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().to_string(), "TLS handshake failed: Private key not set");

    const auto no_chain = TlsServerConfigBuilder().with_private_key(*key).build();
    ASSERT_FALSE(no_chain);
    EXPECT_EQ(no_chain.error().to_string(), "TLS handshake failed: Certificate chain is empty");

    const auto mismatch =
        TlsServerConfigBuilder().with_cert_chain({*cert}).with_private_key(*other_key).build();
    ASSERT_FALSE(mismatch);
    EXPECT_TRUE(
        mismatch.error().to_string().starts_with("TLS handshake failed: Failed to build server config: "))
        << mismatch.error().to_string();

    const auto garbage = TlsServerConfigBuilder().with_cert_chain({{1, 2, 3}}).with_private_key(*key).build();
    ASSERT_FALSE(garbage);

    const auto good = TlsServerConfigBuilder()
                          .with_cert_chain({*cert})
                          .with_private_key(*key)
                          .with_alpn_protocols({"h2", "http/1.1"})
                          .build();
    ASSERT_TRUE(good) << good.error().to_string();
    EXPECT_EQ((*good)->alpn_protocols(), (std::vector<std::string>{"h2", "http/1.1"}));
}

TEST(TlsClientConfig, VerifiesUnlessAskedNotTo) {
    EXPECT_TRUE(TlsClientConfigBuilder().build()->verifies_peer());
    EXPECT_FALSE(TlsClientConfigBuilder().with_accept_any_certificate(true).build()->verifies_peer());
}

// The suite a client offering `tls13` and `tls12` (in its order of preference) gets from a server
// configuration, over an in-memory pipe.
std::string suite_from_server(const TlsServerConfig& server, TlsVersions versions, const char* tls13,
                              const char* tls12) {
    crypto::SslCtxPtr client_ctx(SSL_CTX_new(TLS_client_method()));
    EXPECT_EQ(SSL_CTX_set_ciphersuites(client_ctx.get(), tls13), 1);
    EXPECT_EQ(SSL_CTX_set_cipher_list(client_ctx.get(), tls12), 1);
    if (versions == TlsVersions::Tls12Only)
        SSL_CTX_set_max_proto_version(client_ctx.get(), TLS1_2_VERSION);
    SSL* const client = SSL_new(client_ctx.get());
    SSL* const accepting = SSL_new(server.context().native_handle());
    BIO* client_end = nullptr;
    BIO* server_end = nullptr;
    BIO_new_bio_pair(&client_end, 0, &server_end, 0);
    SSL_set_bio(client, client_end, client_end);
    SSL_set_bio(accepting, server_end, server_end);
    SSL_set_connect_state(client);
    SSL_set_accept_state(accepting);
    bool done = false;
    for (int round = 0; round < 16 && !done; ++round) {
        const int client_step = SSL_do_handshake(client);
        const int server_step = SSL_do_handshake(accepting);
        done = client_step == 1 && server_step == 1;
    }
    std::string suite = done ? SSL_CIPHER_standard_name(SSL_get_current_cipher(client)) : "no handshake";
    SSL_free(client);
    SSL_free(accepting);
    return suite;
}

TEST(TlsServerConfig, PrefersAes128GcmUnlessTheClientPutsChaChaFirst) {
    const auto root = crypto::RootCA::generate();
    ASSERT_TRUE(root);
    const auto leaf = crypto::generate_domain_cert(*root, "example.test", std::nullopt);
    ASSERT_TRUE(leaf);
    const auto cert = CertUtil::parse_certificate_pem(leaf->cert_pem);
    const auto key = CertUtil::parse_private_key_pem(leaf->key_pem);
    ASSERT_TRUE(cert && key);
    const auto server = TlsServerConfigBuilder().with_cert_chain({*cert}).with_private_key(*key).build();
    ASSERT_TRUE(server);

    constexpr const char* kAes256First =
        "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
    constexpr const char* kChaChaFirst =
        "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256";
    constexpr const char* kTls12Aes256First =
        "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305";
    constexpr const char* kTls12ChaChaFirst =
        "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256";
    struct Row {
        TlsVersions versions;
        const char* tls13;
        const char* tls12;
        const char* expected;
    };
    const Row rows[] = {
        {TlsVersions::Both, kAes256First, kTls12Aes256First, "TLS_AES_128_GCM_SHA256"},
        {TlsVersions::Both, kChaChaFirst, kTls12Aes256First, "TLS_CHACHA20_POLY1305_SHA256"},
        {TlsVersions::Tls12Only, kAes256First, kTls12Aes256First, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"},
        {TlsVersions::Tls12Only, kAes256First, kTls12ChaChaFirst,
         "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(suite_from_server(**server, row.versions, row.tls13, row.tls12), row.expected)
            << row.tls13 << " / " << row.tls12;
    }
}

}  // namespace
}  // namespace kestrow::net
