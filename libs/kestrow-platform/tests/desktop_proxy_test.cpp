#include <gtest/gtest.h>

#include <fstream>

#include "kestrow/platform/system_proxy/desktop_proxy.hpp"
#include "kestrow/test_support/files.hpp"
#include "kestrow/utils/testing/fake_path.hpp"
#include "test_support.hpp"

namespace kestrow::platform::desktop {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// A `gsettings` stand-in that keeps what is set in files ("<schema>.<key>") and answers the schema's
// defaults otherwise; "no-schema" in its data directory makes the schema missing, "no-commit" makes
// every set fail the way dconf does without a session (a warning, exit status 0).
std::string fake_gsettings_script(const std::filesystem::path& data) {
    const auto d = "'" + data.string() + "'";
    return "case \"$1\" in\n"
           "  list-keys) [ -e " +
           d +
           "/no-schema ] && { echo 'No such schema' >&2; exit 1; }; echo mode ;;\n"
           "  get) f=" +
           d +
           "/\"$2.$3\"\n"
           "    if [ -e \"$f\" ]; then cat \"$f\"; else case \"$3\" in\n"
           "      mode) echo \"'none'\" ;; ignore-hosts) echo \"['localhost', '127.0.0.0/8', '::1']\" ;;\n"
           "      host) echo \"''\" ;; port) echo 0 ;; esac; fi ;;\n"
           "  set) if [ -e " +
           d +
           "/no-commit ]; then\n"
           "      echo 'dconf-WARNING **: failed to commit changes to dconf' >&2; exit 0; fi\n"
           "    printf '%s\\n' \"$4\" > " +
           d +
           "/\"$2.$3\" ;;\n"
           "esac\n";
}

class DesktopProxyTest : public ::testing::Test {
  protected:
    void SetUp() override { fake_.add_script("gsettings", fake_gsettings_script(fake_.data_dir())); }

    DesktopProxyController controller(const std::string& address) const {
        DesktopProxyOptions options;
        options.runner = std::make_shared<utils::ProcessCommandRunner>();
        options.saved_settings = dir_.path() / "kept.json";
        return DesktopProxyController(address, options);
    }

    void stored(const std::string& schema_key, const std::string& value) const {
        std::ofstream(fake_.data_dir() / schema_key) << value << "\n";
    }

    std::size_t sets() const {
        std::size_t count = 0;
        for (const auto& call : fake_.calls("gsettings"))
            count += call.size() > 1 && call[1] == "set";
        return count;
    }

    TempDir dir_;
    utils::testing_support::FakePath fake_;
};

TEST_F(DesktopProxyTest, EnablePointsTheDesktopHereAndDisablePutsTheEarlierSettingBack) {
    // The user had a proxy of their own, with a bypass list of their own.
    stored("org.gnome.system.proxy.mode", "'manual'");
    stored("org.gnome.system.proxy.ignore-hosts", "['intranet.example']");
    stored("org.gnome.system.proxy.http.host", "'corp-proxy'");
    stored("org.gnome.system.proxy.http.port", "3128");
    const auto before = controller("127.0.0.1:8800").status();
    ASSERT_TRUE(before) << before.error();
    EXPECT_TRUE(before->enabled);
    EXPECT_FALSE(before->is_self_proxy);
    EXPECT_EQ(before->proxy_address, "corp-proxy:3128");

    ASSERT_TRUE(controller("127.0.0.1:8800").enable());
    const auto here = controller("127.0.0.1:8800").status();
    ASSERT_TRUE(here) << here.error();
    EXPECT_EQ(*here, (SystemProxyStatus{true, "127.0.0.1", 8800, "127.0.0.1:8800", true}));
    for (const std::string schema : {"http", "https", "socks"}) {
        EXPECT_EQ(test_support::read_file(fake_.data_dir() / ("org.gnome.system.proxy." + schema + ".host")),
                  "'127.0.0.1'\n");
        EXPECT_EQ(test_support::read_file(fake_.data_dir() / ("org.gnome.system.proxy." + schema + ".port")),
                  "8800\n");
    }
    EXPECT_EQ(test_support::read_file(fake_.data_dir() / "org.gnome.system.proxy.ignore-hosts"),
              "['intranet.example', 'localhost', '127.0.0.0/8', '::1']\n");
    // A second enable (another port) keeps the user's setting, not Kestrow's.
    ASSERT_TRUE(controller("127.0.0.1:8801").enable());

    ASSERT_TRUE(controller("127.0.0.1:8801").disable());
    EXPECT_EQ(test_support::read_file(fake_.data_dir() / "org.gnome.system.proxy.mode"), "'manual'\n");
    EXPECT_EQ(test_support::read_file(fake_.data_dir() / "org.gnome.system.proxy.http.host"),
              "'corp-proxy'\n");
    EXPECT_EQ(test_support::read_file(fake_.data_dir() / "org.gnome.system.proxy.http.port"), "3128\n");
    EXPECT_EQ(test_support::read_file(fake_.data_dir() / "org.gnome.system.proxy.https.host"), "''\n");
    EXPECT_EQ(test_support::read_file(fake_.data_dir() / "org.gnome.system.proxy.ignore-hosts"),
              "['intranet.example']\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "kept.json"));
    // With nothing kept, disabling switches the desktop's proxy off.
    ASSERT_TRUE(controller("127.0.0.1:8801").disable());
    EXPECT_EQ(test_support::read_file(fake_.data_dir() / "org.gnome.system.proxy.mode"), "'none'\n");
    const auto after = controller("127.0.0.1:8800").status();
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->enabled);
}

// Disabling puts back what the desktop held at the last enable that found it not pointing here. The
// first enable's copy lives in a file, so a run killed before it let go leaves the same state.
TEST_F(DesktopProxyTest, DisablePutsBackWhatTheDesktopHeldAtTheLastEnable) {
    struct KeptCase {
        const char* name;
        // What the user set in the desktop between the two enables ("schema.key", value).
        std::vector<std::pair<std::string, std::string>> between;
        const char* mode_after;
        const char* http_host_after;
    };
    const KeptCase cases[] = {
        {"the user removed the proxy",
         {{"org.gnome.system.proxy.mode", "'none'"}},
         "'none'\n",
         "'127.0.0.1'\n"},
        {"the user chose another proxy",
         {{"org.gnome.system.proxy.http.host", "'new-corp.example'"},
          {"org.gnome.system.proxy.http.port", "8080"}},
         "'manual'\n",
         "'new-corp.example'\n"},
        {"the desktop still points here", {}, "'manual'\n", "'old-corp.example'\n"},
        {"the user chose a proxy elsewhere on Kestrow's port",
         {{"org.gnome.system.proxy.http.host", "'corp.example'"},
          {"org.gnome.system.proxy.http.port", "8800"}},
         "'manual'\n",
         "'corp.example'\n"},
        {"the desktop reaches Kestrow by a loopback name",
         {{"org.gnome.system.proxy.http.host", "'localhost'"}},
         "'manual'\n",
         "'old-corp.example'\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        for (const auto& entry : std::filesystem::directory_iterator(fake_.data_dir()))
            if (entry.path().filename().string().starts_with("org.gnome"))
                std::filesystem::remove(entry.path());
        stored("org.gnome.system.proxy.mode", "'manual'");
        stored("org.gnome.system.proxy.http.host", "'old-corp.example'");
        stored("org.gnome.system.proxy.http.port", "3128");
        ASSERT_TRUE(controller("127.0.0.1:8800").enable());
        ASSERT_TRUE(std::filesystem::exists(dir_.path() / "kept.json"));
        for (const auto& [schema_key, value] : row.between)
            stored(schema_key, value);

        ASSERT_TRUE(controller("127.0.0.1:8800").enable());
        ASSERT_TRUE(controller("127.0.0.1:8800").disable());
        EXPECT_EQ(test_support::read_file(fake_.data_dir() / "org.gnome.system.proxy.mode"), row.mode_after);
        EXPECT_EQ(test_support::read_file(fake_.data_dir() / "org.gnome.system.proxy.http.host"),
                  row.http_host_after);
        EXPECT_FALSE(std::filesystem::exists(dir_.path() / "kept.json"));
    }
}

// Only a proxy on Kestrow's port at its own host or a loopback name is Kestrow's: one the user set
// elsewhere on the same port stays the user's, so that nothing switches it off for them.
TEST_F(DesktopProxyTest, TheStatusTakesOnlyKestrowsOwnHostOrALoopbackNameForKestrow) {
    struct SelfCase {
        const char* host;
        const char* port;
        bool self;
    };
    const SelfCase cases[] = {
        {"'127.0.0.1'", "9401", true},  {"'localhost'", "9401", true},     {"'127.0.0.2'", "9401", true},
        {"'::1'", "9401", true},        {"'corp.example'", "9401", false}, {"'10.1.2.3'", "9401", false},
        {"'127.0.0.1'", "3128", false},
    };
    stored("org.gnome.system.proxy.mode", "'manual'");
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.host) + ":" + row.port);
        stored("org.gnome.system.proxy.http.host", row.host);
        stored("org.gnome.system.proxy.http.port", row.port);
        const auto status = controller("127.0.0.1:9401").status();
        ASSERT_TRUE(status) << status.error();
        EXPECT_TRUE(status->enabled);
        EXPECT_EQ(status->is_self_proxy, row.self);
    }
}

TEST_F(DesktopProxyTest, WithoutTheDesktopSettingEveryOperationSaysSoInChinese) {
    std::ofstream(fake_.data_dir() / "no-schema") << "";
    const auto check = [](const std::string& error) {
        EXPECT_TRUE(error.starts_with(kNoDesktopProxyMessage)) << error;
        EXPECT_NE(error.find("127.0.0.1:8800"), std::string::npos) << error;
    };
    check(controller("127.0.0.1:8800").enable().error());
    check(controller("127.0.0.1:8800").disable().error());
    check(controller("127.0.0.1:8800").status().error());
    EXPECT_EQ(sets(), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "kept.json"));
}

TEST_F(DesktopProxyTest, ASettingTheDesktopDropsIsAFailureAndNothingIsKept) {
    std::ofstream(fake_.data_dir() / "no-commit") << "";
    const auto enabled = controller("127.0.0.1:8800").enable();
    ASSERT_FALSE(enabled);
    EXPECT_TRUE(enabled.error().starts_with(kNoDesktopProxyMessage)) << enabled.error();
    EXPECT_NE(enabled.error().find("failed to commit"), std::string::npos) << enabled.error();
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "kept.json"));
}

TEST(DesktopProxyText, GVariantStringsAndArrays) {
    EXPECT_EQ(quote_gvariant_string("it's a\\b"), R"('it\'s a\\b')");
    EXPECT_EQ(unquote_gvariant_string(R"('it\'s a\\b')"
                                      "\n"),
              "it's a\\b");
    EXPECT_EQ(unquote_gvariant_string("\"x\""), "x");
    EXPECT_EQ(unquote_gvariant_string("8800"), "8800");
    EXPECT_EQ(parse_gvariant_string_array("['localhost', '127.0.0.0/8', '::1']"),
              (std::vector<std::string>{"localhost", "127.0.0.0/8", "::1"}));
    EXPECT_TRUE(parse_gvariant_string_array("@as []").empty());
    EXPECT_EQ(parse_gvariant_string_array(R"(['a\'b', "c"])"), (std::vector<std::string>{"a'b", "c"}));
}

// The real tool, with GLib's key-file backend in a temporary folder: the machine's own desktop
// settings are never touched.
TEST(DesktopProxyReal, RoundTripThroughGsettings) {
    const auto tool = utils::find_executable("gsettings");
    if (!tool)
        GTEST_SKIP() << "gsettings is not installed";
    TempDir dir;
    ScopedEnv backend("GSETTINGS_BACKEND", "keyfile");
    ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
    DesktopProxyOptions options;
    options.runner = std::make_shared<utils::ProcessCommandRunner>();
    options.saved_settings = dir.path() / "kept.json";
    const DesktopProxyController desktop("127.0.0.1:18800", options);
    if (!desktop.available())
        GTEST_SKIP() << "the org.gnome.system.proxy schema is not installed";
    const auto before = desktop.status();
    ASSERT_TRUE(before) << before.error();
    EXPECT_FALSE(before->enabled);

    ASSERT_TRUE(desktop.enable());
    const auto here = desktop.status();
    ASSERT_TRUE(here) << here.error();
    EXPECT_TRUE(here->enabled);
    EXPECT_TRUE(here->is_self_proxy);
    EXPECT_EQ(here->proxy_address, "127.0.0.1:18800");

    ASSERT_TRUE(desktop.disable());
    const auto after = desktop.status();
    ASSERT_TRUE(after) << after.error();
    EXPECT_FALSE(after->enabled);
}

}  // namespace
}  // namespace kestrow::platform::desktop
