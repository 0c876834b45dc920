#include "kestrow/crypto/keychain_trust_store.hpp"

#include <gtest/gtest.h>

#include "kestrow/utils/testing/fake_path.hpp"
#include "test_support.hpp"

namespace kestrow::crypto {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using utils::testing_support::FakePath;

constexpr const char* kFingerprint = "0123456789ABCDEF0123456789ABCDEF01234567";

// A `security` stand-in: "find-certificate" prints the keychain file it is given (the tests
// write keychains holding the text a real search would print), "verify-cert" and
// "add-trusted-cert" answer from files in the data directory.
class KeychainTrustStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto data = fake_.data_dir().string();
        fake_.add_script("security",
                         "case \"$1\" in\n"
                         "  default-keychain) printf '    \"%s\"\\n' \"" +
                             (dir_.path() / "login.keychain-db").string() +
                             "\" ;;\n"
                             "  find-certificate) cat \"$5\" ;;\n"
                             "  verify-cert) cat '" +
                             data + "/verify.out' 2>/dev/null; exit $(cat '" + data +
                             "/verify.code' 2>/dev/null || echo 1) ;;\n"
                             "  add-trusted-cert) cat '" +
                             data + "/add.err' >&2 2>/dev/null; exit $(cat '" + data +
                             "/add.code' 2>/dev/null || echo 0) ;;\n"
                             "esac\n");
        root_ = dir_.path() / "machine";
        home_ = dir_.path() / "home";
        fs::create_directories(root_ / "Library/Keychains");
        fs::create_directories(home_ / "Library/Keychains");
    }

    KeychainTrustStore store() {
        KeychainTrustStoreOptions options;
        options.runner = std::make_shared<utils::ProcessCommandRunner>();
        options.keychain_root = root_;
        options.home = home_;
        return KeychainTrustStore(options);
    }

    void data_file(const std::string& name, const std::string& text) {
        testing::write_file(fake_.data_dir() / name, text);
    }

    TempDir dir_;
    FakePath fake_;
    fs::path root_;
    fs::path home_;
};

TEST_F(KeychainTrustStoreTest, KeychainPathsResolveUnderTheConfiguredRoots) {
    auto keychains = store();
    EXPECT_EQ(keychains.keychain_paths(true),
              (std::vector<fs::path>{root_ / "Library/Keychains/System.keychain"}));
    auto all = keychains.keychain_paths(false);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
}

TEST_F(KeychainTrustStoreTest, InstalledWhenASearchedKeychainHoldsTheFingerprint) {
    auto keychains = store();
    EXPECT_FALSE(keychains.is_installed(kFingerprint, "/unused", false));  // no keychain files: no search
    EXPECT_TRUE(fake_.calls("security").empty());

    testing::write_file(
        home_ / "Library/Keychains/login.keychain-db",
        "SHA-256 hash: FFFF\nSHA-1 hash: 01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67\n");
    testing::write_file(root_ / "Library/Keychains/System.keychain", "SHA-1 hash: 9999\n");
    EXPECT_TRUE(keychains.is_installed(kFingerprint, "/unused", false));
    // The login keychains are not searched for the system level.
    EXPECT_FALSE(keychains.is_installed(kFingerprint, "/unused", true));
    const auto calls = fake_.calls("security");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(),
              (std::vector<std::string>{"security", "find-certificate", "-a", "-Z", "-p",
                                        (root_ / "Library/Keychains/System.keychain").string()}));
    EXPECT_FALSE(keychains.is_installed("not hex at all", "/unused", false));
}

TEST_F(KeychainTrustStoreTest, TrustFollowsTheVerification) {
    auto keychains = store();
    struct Row {
        const char* why;
        const char* code;
        const char* output;
        bool trusted;
    };
    const Row rows[] = {
        {"verified", "0", "", true},
        {"refused", "1", "Cert Verify Result: CSSMERR_TP_NOT_TRUSTED\n", false},
        {"non-zero exit but the no-error line", "1", "...Cert Verify Result: No error.\n", true}};
    for (const auto& row : rows) {
        data_file("verify.code", row.code);
        data_file("verify.out", row.output);
        EXPECT_EQ(keychains.is_trusted("/tmp/root_ca.crt"), row.trusted) << row.why;
    }
    EXPECT_EQ(fake_.calls("security").back(),
              (std::vector<std::string>{"security", "verify-cert", "-c", "/tmp/root_ca.crt"}));
}

TEST_F(KeychainTrustStoreTest, InstallAddsTheFileToTheDefaultKeychain) {
    auto keychains = store();
    ASSERT_TRUE(keychains.install("/tmp/root_ca.crt"));
    const auto calls = fake_.calls("security");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"security", "default-keychain"}));
    EXPECT_EQ(calls[1],
              (std::vector<std::string>{"security", "add-trusted-cert", "-k",
                                        (dir_.path() / "login.keychain-db").string(), "/tmp/root_ca.crt"}));

    data_file("add.code", "1");
    data_file("add.err", "SecTrustSettingsSetTrustSettings: denied");
    const auto refused = keychains.install("/tmp/root_ca.crt");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "Certificate generation failed: Failed to install root CA on macOS: "
              "SecTrustSettingsSetTrustSettings: denied");
}

TEST(KeychainTrustStoreMissingTool, EveryCheckFailsClosed) {
    TempDir dir;
    fs::create_directories(dir.path() / "Library/Keychains");
    testing::write_file(dir.path() / "Library/Keychains/System.keychain", kFingerprint);
    testing::ScopedEnv path("PATH", dir.path().string());  // no `security` anywhere
    KeychainTrustStoreOptions options;
    options.runner = std::make_shared<utils::ProcessCommandRunner>();
    options.keychain_root = dir.path();
    options.home = dir.path() / "home";
    KeychainTrustStore keychains(options);
    EXPECT_FALSE(keychains.is_installed(kFingerprint, "/unused", false));
    EXPECT_FALSE(keychains.is_trusted("/tmp/root_ca.crt"));
    const auto installed = keychains.install("/tmp/root_ca.crt");
    ASSERT_FALSE(installed);
    EXPECT_TRUE(
        installed.error().message().starts_with("Failed to execute security default-keychain command: "))
        << installed.error().message();
}

}  // namespace
}  // namespace kestrow::crypto
