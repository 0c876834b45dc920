#include "kestrow/crypto/system_trust_store.hpp"

#include <gtest/gtest.h>

#include "kestrow/crypto/certificate_status.hpp"
#include "kestrow/crypto/root_ca.hpp"
#include "kestrow/utils/testing/fake_path.hpp"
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
        const auto answer = store.answer("ignored", root_file, false);
        EXPECT_EQ(answer.installed, row.trusted) << row.why;
        EXPECT_EQ(answer.trusted, row.trusted) << row.why;
    }
    ScopedEnv cert_file("SSL_CERT_FILE", root_file.string());
    EXPECT_FALSE(store.is_trusted(dir.path() / "missing.crt"));
    testing::write_file(dir.path() / "junk.crt", "junk");
    EXPECT_FALSE(store.is_trusted(dir.path() / "junk.crt"));
}

// The system store under a temporary root, its tool a fake that records its calls.
class SystemTrustStoreChangeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_.add_script("update-ca-certificates",
                         "exit_code=$(cat '" + (fake_.data_dir() / "code").string() +
                             "' 2>/dev/null || echo 0)\n[ \"$exit_code\" = 0 ] || echo 'cannot rebuild' >&2\n"
                             "exit $exit_code");
        cert_ = dir_.path() / "certs" / "root_ca.crt";
        std::filesystem::create_directories(cert_.parent_path());
        testing::write_file(cert_, "-----BEGIN CERTIFICATE-----\nroot\n-----END CERTIFICATE-----\n");
    }

    SystemTrustStore store(bool administrator) {
        SystemTrustStoreOptions options;
        options.runner = std::make_shared<utils::ProcessCommandRunner>();
        options.system_root = dir_.path() / "machine";
        options.is_administrator = [administrator] { return administrator; };
        return SystemTrustStore(std::move(options));
    }

    std::vector<std::string> rebuild_call(std::vector<std::string> first) const {
        const auto root = dir_.path() / "machine";
        for (const auto& [option, path] : {std::pair{"--certsconf", "etc/ca-certificates.conf"},
                                           std::pair{"--certsdir", "usr/share/ca-certificates"},
                                           std::pair{"--localcertsdir", "usr/local/share/ca-certificates"},
                                           std::pair{"--etccertsdir", "etc/ssl/certs"},
                                           std::pair{"--hooksdir", "etc/ca-certificates/update.d"}}) {
            first.emplace_back(option);
            first.push_back((root / path).string());
        }
        return first;
    }

    TempDir dir_;
    utils::testing_support::FakePath fake_;
    std::filesystem::path cert_;
};

TEST_F(SystemTrustStoreChangeTest, WithoutAdministratorRightsTheAnswerGivesTheSteps) {
    auto system = store(false);
    const auto installed = system.install(cert_);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().message().find("administrator rights"), std::string::npos);
    EXPECT_NE(installed.error().message().find(cert_.string()), std::string::npos);
    EXPECT_NE(installed.error().message().find("update-ca-certificates"), std::string::npos);
    const auto removed = system.uninstall();
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error().message().find("update-ca-certificates --fresh"), std::string::npos);
    EXPECT_TRUE(fake_.calls("update-ca-certificates").empty());
    EXPECT_FALSE(std::filesystem::exists(system.installed_path()));
}

TEST_F(SystemTrustStoreChangeTest, AsAdministratorInstallsIntoTheLocalDirectoryAndRebuilds) {
    auto system = store(true);
    ASSERT_TRUE(system.install(cert_));
    EXPECT_EQ(system.installed_path(),
              dir_.path() / "machine/usr/local/share/ca-certificates/kestrow-root-ca.crt");
    EXPECT_EQ(testing::read_file(system.installed_path()), testing::read_file(cert_));
    const auto mode = std::filesystem::status(system.installed_path()).permissions();
    EXPECT_NE(mode & std::filesystem::perms::others_read, std::filesystem::perms::none);
    EXPECT_EQ(fake_.calls("update-ca-certificates"),
              (std::vector<std::vector<std::string>>{rebuild_call({"update-ca-certificates"})}));

    ASSERT_TRUE(system.uninstall());
    EXPECT_FALSE(std::filesystem::exists(system.installed_path()));
    EXPECT_EQ(fake_.calls("update-ca-certificates").back(),
              rebuild_call({"update-ca-certificates", "--fresh"}));
}

TEST_F(SystemTrustStoreChangeTest, AFailedRebuildIsReportedWithTheToolsWords) {
    testing::write_file(fake_.data_dir() / "code", "3");
    auto system = store(true);
    const auto installed = system.install(cert_);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().message().find("cannot rebuild"), std::string::npos)
        << installed.error().message();
    const auto missing = store(true).install(dir_.path() / "missing.crt");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("missing.crt"), std::string::npos);
}

TEST(SystemTrustStore, TheSystemRootIsTheMachinesUnlessTheTestsNameAnother) {
    {
        ScopedEnv unset("KESTROW_SYSTEM_ROOT", std::nullopt);
        EXPECT_EQ(configured_system_root(), std::filesystem::path("/"));
    }
    ScopedEnv set("KESTROW_SYSTEM_ROOT", "/tmp/stand-in");
    EXPECT_EQ(configured_system_root(), std::filesystem::path("/tmp/stand-in"));
}

TEST(SystemTrustStore, StatusNamesThePlatformItRunsOn) {
#if defined(__linux__)
    EXPECT_EQ(current_platform_name(), "linux");
    EXPECT_EQ(CertificateStatus{}.platform, "linux");
#elif defined(__APPLE__)
    EXPECT_EQ(current_platform_name(), "macos");
#endif
}

}  // namespace
}  // namespace kestrow::crypto
