#include "kestrow/crypto/domain_cert.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "test_support.hpp"
#include "x509_builder.hpp"

namespace kestrow::crypto {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class DomainCertTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto generated = RootCA::generate();
        ASSERT_TRUE(generated);
        root_ = new RootCA(std::move(*generated));
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    static const RootCA& root() { return *root_; }

    fs::path write_root() {
        const auto file = dir_.path() / "issuer.pem";
        testing::write_file(file, root().cert_pem);
        return file;
    }

    fs::path certs() const { return dir_.path() / "certs"; }

    TempDir dir_;

  private:
    static inline RootCA* root_ = nullptr;
};

TEST_F(DomainCertTest, LeafHasTheIssuedFieldsAndVerifiesAgainstTheRoot) {
    const auto leaf = generate_domain_cert(root(), "example.com", certs());
    ASSERT_TRUE(leaf) << leaf.error().to_string();
    const auto file = certs() / "example.com.crt";
    ASSERT_TRUE(fs::exists(file));
    const auto text = testing::openssl_text(file);
    EXPECT_NE(text.find("Subject: CN = example.com, O = Kestrow, C = CN, ST = Some-State"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Issuer: CN = Kestrow-Root-CA, O = \"Kestrow, LLC\", OU = Kestrow Proxy, C = CN, "
                        "ST = Beijing, L = Beijing"),
              std::string::npos);
    EXPECT_NE(text.find("ASN1 OID: prime256v1"), std::string::npos);
    EXPECT_NE(text.find("Signature Algorithm: ecdsa-with-SHA256"), std::string::npos);
    EXPECT_NE(
        text.find("X509v3 Subject Alternative Name: \n                DNS:example.com, DNS:*.example.com\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("X509v3 Key Usage: critical\n                Digital Signature, Key Encipherment\n"),
              std::string::npos);
    EXPECT_NE(text.find("X509v3 Extended Key Usage: \n                TLS Web Server Authentication\n"),
              std::string::npos);
    EXPECT_EQ(text.find("Basic Constraints"), std::string::npos);
    EXPECT_EQ(text.find("Key Identifier"), std::string::npos);

    const auto dates = testing::run_command("openssl x509 -noout -startdate -enddate -dateopt iso_8601 -in " +
                                            file.string());
    EXPECT_EQ(testing::parse_iso_date(dates.output, "notAfter=") -
                  testing::parse_iso_date(dates.output, "notBefore="),
              31536000);
    EXPECT_EQ(testing::serial_of(file), testing::expected_serial(file));

    const auto verified =
        testing::run_command("openssl verify -CAfile " + write_root().string() + " " + file.string());
    EXPECT_EQ(verified.exit_code, 0) << verified.output;
    EXPECT_TRUE(leaf->key_pem.starts_with("-----BEGIN PRIVATE KEY-----\n"));
}

struct SanCase {
    const char* name;
    const char* domain;
    const char* expected_san;
};

class SubjectAltNames : public DomainCertTest, public ::testing::WithParamInterface<SanCase> {};

TEST_P(SubjectAltNames, MatchTheName) {
    const auto& param = GetParam();
    const auto leaf = generate_domain_cert(root(), param.domain, std::nullopt);
    ASSERT_TRUE(leaf) << leaf.error().to_string();
    const auto file = dir_.path() / "leaf.pem";
    testing::write_file(file, leaf->cert_pem);
    const auto text = testing::openssl_text(file);
    EXPECT_NE(text.find(std::string("X509v3 Subject Alternative Name: \n                ") +
                        param.expected_san + "\n"),
              std::string::npos)
        << text;
}

INSTANTIATE_TEST_SUITE_P(
    Leaf, SubjectAltNames,
    ::testing::Values(
        SanCase{"PlainNameAlsoGetsWildcard", "api.example.org", "DNS:api.example.org, DNS:*.api.example.org"},
        SanCase{"WwwNameOnlyItself", "www.example.org", "DNS:www.example.org"},
        SanCase{"WildcardOnlyItself", "*.example.org", "DNS:*.example.org"},
        SanCase{"Ipv4AlsoGetsIpEntry", "127.0.0.1", "DNS:127.0.0.1, DNS:*.127.0.0.1, IP Address:127.0.0.1"},
        SanCase{"Ipv6AlsoGetsIpEntry", "::1", "DNS:::1, DNS:*.::1, IP Address:0:0:0:0:0:0:0:1"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(DomainCertTest, LongNameIsCarriedByTheAlternativeNamesOnly) {
    const std::string label(70, 'a');
    const std::string domain = label + ".example.com";
    const auto leaf = generate_domain_cert(root(), domain, std::nullopt);
    ASSERT_TRUE(leaf) << leaf.error().to_string();
    const auto file = dir_.path() / "leaf.pem";
    testing::write_file(file, leaf->cert_pem);
    const auto text = testing::openssl_text(file);
    EXPECT_NE(text.find("Subject: O = Kestrow, C = CN, ST = Some-State"), std::string::npos) << text;
    EXPECT_NE(text.find("DNS:" + domain + ", DNS:*." + domain), std::string::npos);
}

TEST_F(DomainCertTest, NonAsciiOrEmptyNamesAreRefused) {
    for (const std::string& domain : {std::string("b\xC3\xBC"
                                                  "cher.de"),
                                      std::string(), std::string("a b.com")}) {
        const auto leaf = generate_domain_cert(root(), domain, certs());
        ASSERT_FALSE(leaf) << domain;
        EXPECT_TRUE(
            leaf.error().to_string().starts_with("Certificate generation failed: Invalid domain name: "))
            << leaf.error().to_string();
    }
}

TEST_F(DomainCertTest, DiskCacheServesTheStoredPairAndKeepsFilesPrivate) {
    const auto first = generate_domain_cert(root(), "cached.test", certs());
    ASSERT_TRUE(first);
    const auto second = generate_domain_cert(root(), "cached.test", certs());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->cert_pem, first->cert_pem);
    EXPECT_EQ(second->key_pem, first->key_pem);
    for (const char* name : {"cached.test.crt", "cached.test.key"}) {
        struct stat info {};
        ASSERT_EQ(::stat((certs() / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(certs()), fs::directory_iterator()),
              2);  // no temporary files
}

void plant_pair(const fs::path& dir, const std::string& cert, const std::string& key) {
    fs::create_directories(dir);
    testing::write_file(dir / "stale.test.crt", cert);
    testing::write_file(dir / "stale.test.key", key);
}

TEST_F(DomainCertTest, UnusableStoredPairsAreReissued) {
    const auto other_root = RootCA::generate();
    ASSERT_TRUE(other_root);
    const auto expired =
        detail::issue_domain_cert(root(), "stale.test", {std::time(nullptr) - 400L * 86400, 365});
    ASSERT_TRUE(expired);
    const auto foreign = detail::issue_domain_cert(*other_root, "stale.test", {std::time(nullptr), 365});
    ASSERT_TRUE(foreign);
    const auto good = detail::issue_domain_cert(root(), "stale.test", {std::time(nullptr), 365});
    ASSERT_TRUE(good);
    const auto other_key = detail::issue_domain_cert(root(), "other.test", {std::time(nullptr), 365});
    ASSERT_TRUE(other_key);

    struct Row {
        const char* why;
        std::string cert;
        std::string key;
    };
    const Row rows[] = {
        {"expired", expired->cert_pem, expired->key_pem},
        {"signed by another root", foreign->cert_pem, foreign->key_pem},
        {"certificate does not parse", "garbage", good->key_pem},
        {"key does not parse", good->cert_pem, "garbage"},
        {"key belongs to another certificate", good->cert_pem, other_key->key_pem},
        {"first block is not a certificate", good->key_pem + good->cert_pem, good->key_pem},
    };
    for (const auto& row : rows) {
        plant_pair(certs(), row.cert, row.key);
        const auto leaf = generate_domain_cert(root(), "stale.test", certs());
        ASSERT_TRUE(leaf) << row.why;
        EXPECT_NE(leaf->cert_pem, row.cert) << row.why;
        // The new pair replaced the unusable one on disk and is now served from it.
        EXPECT_EQ(testing::read_file(certs() / "stale.test.crt"), leaf->cert_pem) << row.why;
        const auto again = load_domain_cert_from_disk(certs(), "stale.test", root());
        ASSERT_TRUE(again) << row.why << ": " << again.error().to_string();
    }

    // A valid pair from the current root is served as stored.
    plant_pair(certs(), good->cert_pem, good->key_pem);
    const auto served = generate_domain_cert(root(), "stale.test", certs());
    ASSERT_TRUE(served);
    EXPECT_EQ(served->cert_pem, good->cert_pem);
}

TEST_F(DomainCertTest, UnsafeNamesStayInMemory) {
    ASSERT_TRUE(root().save(certs()));
    const auto root_key_before = testing::read_file(certs() / "root_ca.key");
    const char* names[] = {"../escape", "..",      ".",       "a/b",       "a\\b",
                           ".hidden",   "root_ca", "ROOT_CA", "host:8443", "::1"};
    for (const char* name : names) {
        const auto leaf = generate_domain_cert(root(), name, certs());
        ASSERT_TRUE(leaf) << name << ": " << leaf.error().to_string();
        EXPECT_FALSE(is_cacheable_domain_name(name)) << name;
    }
    EXPECT_EQ(testing::read_file(certs() / "root_ca.key"), root_key_before);
    EXPECT_EQ(std::distance(fs::directory_iterator(certs()), fs::directory_iterator()), 2);
    EXPECT_FALSE(fs::exists(dir_.path() / "escape.crt"));
    EXPECT_TRUE(is_cacheable_domain_name("sub-1.example_x.com"));
    EXPECT_TRUE(is_cacheable_domain_name("*.example.com"));
}

TEST_F(DomainCertTest, StoreFailureStillServesTheLeaf) {
    testing::write_file(dir_.path() / "blocked", "a file where the directory should be");
    const auto leaf = generate_domain_cert(root(), "example.net", dir_.path() / "blocked");
    ASSERT_TRUE(leaf);
    const auto saved =
        save_domain_cert_to_disk(dir_.path() / "blocked", "example.net", leaf->cert_pem, leaf->key_pem);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message().starts_with("Failed to create cert directory: "))
        << saved.error().message();
}

TEST_F(DomainCertTest, RootThatDoesNotParseFailsIssuing) {
    const RootCA broken{"not a certificate", "not a key"};
    const auto leaf = generate_domain_cert(broken, "example.com", std::nullopt);
    ASSERT_FALSE(leaf);
    EXPECT_EQ(leaf.error().kind(), utils::HttpError::Kind::CertificateGenerationFailed);
}

}  // namespace
}  // namespace kestrow::crypto
