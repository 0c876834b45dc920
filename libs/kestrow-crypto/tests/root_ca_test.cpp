#include "kestrow/crypto/root_ca.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "test_support.hpp"

namespace kestrow::crypto {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(RootCa, GeneratedRootHasTheAuthorityFields) {
    const auto root = RootCA::generate();
    ASSERT_TRUE(root) << root.error().to_string();
    EXPECT_TRUE(root->cert_pem.starts_with("-----BEGIN CERTIFICATE-----\n"));
    EXPECT_TRUE(root->key_pem.starts_with("-----BEGIN PRIVATE KEY-----\n"));

    TempDir dir;
    const auto file = dir.path() / "root.pem";
    testing::write_file(file, root->cert_pem);
    const auto text = testing::openssl_text(file);
    EXPECT_NE(text.find("Subject: CN = Kestrow-Root-CA, O = \"Kestrow, LLC\", OU = Kestrow Proxy, C = CN, "
                        "ST = Beijing, L = Beijing"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Issuer: CN = Kestrow-Root-CA, O = \"Kestrow, LLC\""), std::string::npos);
    EXPECT_NE(text.find("ASN1 OID: prime256v1"), std::string::npos);
    EXPECT_NE(text.find("Signature Algorithm: ecdsa-with-SHA256"), std::string::npos);
    EXPECT_NE(text.find("X509v3 Basic Constraints: critical\n                CA:TRUE, pathlen:0"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find(
            "X509v3 Key Usage: critical\n                Digital Signature, Certificate Sign, CRL Sign"),
        std::string::npos);
    EXPECT_NE(text.find("X509v3 Extended Key Usage: \n                TLS Web Server Authentication, TLS Web "
                        "Client Authentication, Code Signing, E-mail Protection"),
              std::string::npos);
    EXPECT_NE(text.find("X509v3 Subject Key Identifier"), std::string::npos);
    EXPECT_EQ(text.find("Authority Key Identifier"), std::string::npos);
    EXPECT_EQ(text.find("Subject Alternative Name"), std::string::npos);

    // Validity: exactly 3650 days.
    const auto dates = testing::run_command("openssl x509 -noout -startdate -enddate -dateopt iso_8601 -in " +
                                            file.string());
    ASSERT_EQ(dates.exit_code, 0);
    const auto start = testing::parse_iso_date(dates.output, "notBefore=");
    const auto end = testing::parse_iso_date(dates.output, "notAfter=");
    EXPECT_EQ(end - start, 315360000);

    // The serial is derived from the public key, so it is reproducible.
    EXPECT_EQ(testing::serial_of(file), testing::expected_serial(file));
}

TEST(RootCa, SaveWritesBothFilesWithTheirModes) {
    TempDir dir;
    const auto certs = dir.path() / "nested" / "certs";
    const auto root = RootCA::generate();
    ASSERT_TRUE(root);
    ASSERT_TRUE(root->save(certs));
    struct stat cert_stat {};
    struct stat key_stat {};
    ASSERT_EQ(::stat(RootCA::cert_path(certs).c_str(), &cert_stat), 0);
    ASSERT_EQ(::stat(RootCA::key_path(certs).c_str(), &key_stat), 0);
    EXPECT_EQ(cert_stat.st_mode & 0777, 0644u);
    EXPECT_EQ(key_stat.st_mode & 0777, 0600u);
    EXPECT_EQ(testing::read_file(RootCA::cert_path(certs)), root->cert_pem);
    EXPECT_EQ(testing::read_file(RootCA::key_path(certs)), root->key_pem);
    // No temporary files are left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(certs), fs::directory_iterator()), 2);
}

TEST(RootCa, LoadOrGenerateReturnsStoredTextsByteForByte) {
    TempDir dir;
    testing::write_file(dir.path() / "root_ca.crt", "not a certificate");
    testing::write_file(dir.path() / "root_ca.key", "not a key");
    const auto root = RootCA::load_or_generate(dir.path());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->cert_pem, "not a certificate");
    EXPECT_EQ(root->key_pem, "not a key");
}

TEST(RootCa, LoadOrGenerateReplacesAPartialPair) {
    TempDir dir;
    testing::write_file(dir.path() / "root_ca.crt", "stale");
    const auto root = RootCA::load_or_generate(dir.path());
    ASSERT_TRUE(root);
    EXPECT_NE(root->cert_pem, "stale");
    EXPECT_EQ(testing::read_file(dir.path() / "root_ca.crt"), root->cert_pem);
    EXPECT_EQ(testing::read_file(dir.path() / "root_ca.key"), root->key_pem);
    // The next start loads the same root.
    const auto again = RootCA::load_or_generate(dir.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *root);
}

TEST(RootCa, LoadReportsMissingFiles) {
    TempDir dir;
    const auto loaded = RootCA::load(dir.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().to_string(), "Certificate not found: Root CA files not found");
}

TEST(RootCa, DefaultDirectoryFollowsHome) {
    TempDir dir;
    testing::ScopedEnv home("HOME", dir.path().string());
    const auto storage = RootCA::storage_dir();
    ASSERT_TRUE(storage);
    EXPECT_EQ(*storage, dir.path() / ".kestrow" / "certs");
    EXPECT_EQ(*RootCA::cert_path(), dir.path() / ".kestrow" / "certs" / "root_ca.crt");
    EXPECT_EQ(*RootCA::key_path(), dir.path() / ".kestrow" / "certs" / "root_ca.key");
    const auto root = RootCA::load_or_generate();
    ASSERT_TRUE(root);
    EXPECT_TRUE(fs::exists(dir.path() / ".kestrow" / "certs" / "root_ca.key"));
}

TEST(RootCa, SpkiFingerprintIsStableAndMatchesOpenssl) {
    const auto root = RootCA::generate();
    ASSERT_TRUE(root);
    const auto pin = root->get_spki_fingerprint();
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->size(), 44u);
    EXPECT_EQ(*root->get_spki_fingerprint(), *pin);

    TempDir dir;
    testing::write_file(dir.path() / "root.pem", root->cert_pem);
    const auto expected = testing::run_command("openssl x509 -in " + (dir.path() / "root.pem").string() +
                                               " -pubkey -noout | openssl pkey -pubin -outform der | openssl "
                                               "dgst -sha256 -binary | openssl base64 -A");
    ASSERT_EQ(expected.exit_code, 0);
    EXPECT_EQ(expected.output, *pin);
}

TEST(RootCa, SpkiFingerprintFailures) {
    RootCA no_block{"no pem here", ""};
    const auto missing = no_block.get_spki_fingerprint();
    ASSERT_FALSE(missing);
    EXPECT_TRUE(
        missing.error().to_string().starts_with("Certificate generation failed: Failed to parse PEM: "));

    RootCA junk{"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", ""};
    const auto bad = junk.get_spki_fingerprint();
    ASSERT_FALSE(bad);
    EXPECT_TRUE(
        bad.error().to_string().starts_with("Certificate generation failed: Failed to parse X.509: "));
}

}  // namespace
}  // namespace kestrow::crypto
