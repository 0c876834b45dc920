#include "kestrow/crypto/system_trust_store.hpp"

#include <gtest/gtest.h>

#include "kestrow/crypto/root_ca.hpp"
#include "test_support.hpp"

namespace kestrow::crypto {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(SystemTrustStore, TrustsTheRootOnlyWhenTheDefaultPathsHoldIt) {
    TempDir dir;
    const auto root = RootCA::generate();
    const auto other = RootCA::generate();
    ASSERT_TRUE(root && other);
    ASSERT_TRUE(root->save(dir.path()));
    const auto root_file = RootCA::cert_path(dir.path());
    const auto other_bundle = dir.path() / "other.pem";
    testing::write_file(other_bundle, other->cert_pem);
    const auto both_bundle = dir.path() / "both.pem";
    testing::write_file(both_bundle, root->cert_pem + other->cert_pem);
    std::filesystem::create_directories(dir.path() / "empty");
    // Keep the machine's hashed directory out of the picture.
    ScopedEnv cert_dir("SSL_CERT_DIR", (dir.path() / "empty").string());

    SystemTrustStore store;
    struct Row {
        const char* why;
        std::filesystem::path bundle;
        bool trusted;
    };
    const Row rows[] = {{"bundle holds the root", root_file, true},
                        {"bundle holds another root with the same subject", other_bundle, false},
                        {"bundle holds the root among others", both_bundle, true},
                        {"bundle missing", dir.path() / "missing.pem", false}};
    for (const auto& row : rows) {
        ScopedEnv cert_file("SSL_CERT_FILE", row.bundle.string());
        EXPECT_EQ(store.is_trusted(root_file), row.trusted) << row.why;
        EXPECT_EQ(store.is_installed("ignored", root_file, false), row.trusted) << row.why;
    }
    ScopedEnv cert_file("SSL_CERT_FILE", root_file.string());
    EXPECT_FALSE(store.is_trusted(dir.path() / "missing.crt"));
    testing::write_file(dir.path() / "junk.crt", "junk");
    EXPECT_FALSE(store.is_trusted(dir.path() / "junk.crt"));
}

TEST(SystemTrustStore, InstallExplainsTheManualStep) {
    SystemTrustStore store;
    const auto installed = store.install("/tmp/root_ca.crt");
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().message().find("update-ca-certificates"), std::string::npos);
}

}  // namespace
}  // namespace kestrow::crypto
