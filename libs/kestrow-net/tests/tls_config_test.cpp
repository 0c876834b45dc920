#include "kestrow/net/tls_config.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kestrow::net
