#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kestrow/commands/router_factory.hpp"
#include "kestrow/test_support/temp_dir.hpp"
#include "kestrow/utils/testing/fake_path.hpp"
#include "outgoing_test_origin.hpp"
#include "router_test_support.hpp"

namespace kestrow::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::error_of;
using testing::invoke;
using testing::value_of;
using utils::testing_support::FakePath;
using utils::testing_support::FakeTool;

const utils::Json kPlainSuccess = utils::Json::parse(
    R"({"success":true,"message":null,"error":null,"copyable":null,"code":null,"metadata":null})");

// What a started program gets for no_proxy: the value this process started with (or nothing), never
// the "*" the program sets for its own requests.
const std::string kChildNoProxy = [] {
    const char* value = std::getenv("no_proxy");
    return value != nullptr ? std::string(value) : std::string("unset");
}();

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A temporary home, fake tools first on PATH, and a router without application state.
class LaunchBench {
  public:
    LaunchBench()
        : router(make_command_router(RouterEnvironment{runtime_.io().get_executor(), nullptr, nullptr, {}})) {
    }

    utils::Json value(std::string command, utils::Json params) {
        const auto answer =
            invoke(*router, std::move(command), Payload(utils::Json{{"params", std::move(params)}}));
        EXPECT_TRUE(value_of(answer).has_value()) << error_of(answer);
        return value_of(answer).value_or(utils::Json());
    }
    std::string error(std::string command, utils::Json params) {
        return error_of(
            invoke(*router, std::move(command), Payload(utils::Json{{"params", std::move(params)}})));
    }
    // Started programs run on their own: waits (bounded) for their recorded calls.
    std::vector<std::vector<std::string>> wait_for_calls(const std::string& tool, std::size_t count = 1) {
        for (int i = 0; i < 200 && fakes.calls(tool).size() < count; ++i) {
            std::this_thread::sleep_for(25ms);
        }
        return fakes.calls(tool);
    }
    fs::path home() const { return home_.path(); }

  private:
    test_support::TempDir home_;
    test_support::ScopedEnv home_env_{"HOME", home_.path().string()};
    test_support::ScopedEnv terminal_env_{"TERMINAL", std::nullopt};
    // What this program sets for its own requests; a started program must not inherit it.
    test_support::ScopedEnv no_proxy_env_{"no_proxy", std::string("*")};

  public:
    FakePath fakes;

  private:
    testing::TestRuntime runtime_;

  public:
    std::unique_ptr<CommandRouter> router;
};

// --- browsers -------------------------------------------------------------------------------------

struct BrowserRow {
    const char* what;
    const char* command;
    const char* program;
    const char* lower;
    const char* mode;  // nullptr: absent
    const char* url;   // nullptr: absent
};

const BrowserRow kFreshRows[] = {
    {"chrome_without_mode", "launch_chrome", "google-chrome", "chrome", nullptr, nullptr},
    {"chrome_mode_in_other_case", "launch_chrome", "google-chrome", "chrome", "Existing",
     "https://a.test/x?y=1"},
    {"edge_fresh", "launch_edge", "microsoft-edge", "edge", "fresh", nullptr},
    {"edge_with_url", "launch_edge", "microsoft-edge", "edge", nullptr, "http://b.test/"},
};

class FreshBrowserLaunch : public ::testing::TestWithParam<BrowserRow> {};

TEST_P(FreshBrowserLaunch, StartsWithItsOwnProfileAndTheProxy) {
    const auto& row = GetParam();
    LaunchBench bench;
    bench.fakes.add_tool(row.program);
    bench.fakes.add_tool("pgrep", FakeTool{"", "", 0});  // running: the fresh mode does not care
    utils::Json params = {{"profile", "Default"}, {"proxy_server", "127.0.0.1:8800"}};
    if (row.mode != nullptr) {
        params["mode"] = row.mode;
    }
    if (row.url != nullptr) {
        params["url"] = row.url;
    }
    EXPECT_EQ(bench.value(row.command, params), kPlainSuccess);
    const fs::path profile = bench.home() / ".kestrow" / (std::string(row.lower) + "-profiles") / "Default";
    const auto calls = bench.wait_for_calls(row.program);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0],
              (std::vector<std::string>{
                  row.program, "--user-data-dir=" + profile.string(), "--proxy-server=127.0.0.1:8800",
                  "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                  "--disable-sync", "--disable-features=ChromeWhatsNewUI,SidePanelPinning",
                  "--component-updater=url-source=http://updates.localhost:0",
                  "--check-for-update-interval=31536000", "--",
                  row.url != nullptr ? row.url : "https://check.kestrow.test"}));
    EXPECT_TRUE(fs::is_directory(profile));
    EXPECT_TRUE(bench.fakes.calls("pkill").empty());
}

std::string browser_row_name(const ::testing::TestParamInfo<BrowserRow>& row) {
    return row.param.what;
}

INSTANTIATE_TEST_SUITE_P(Rows, FreshBrowserLaunch, ::testing::ValuesIn(kFreshRows), browser_row_name);

TEST(BrowserLaunch, ExistingModeStartsAtOnceWhenTheBrowserIsNotRunning) {
    LaunchBench bench;
    bench.fakes.add_tool("microsoft-edge");
    bench.fakes.add_tool("pgrep", FakeTool{"", "", 1});
    EXPECT_EQ(bench.value("launch_edge",
                          {{"profile", "Default"}, {"proxy_server", "127.0.0.1:8800"}, {"mode", "existing"}}),
              kPlainSuccess);
    EXPECT_EQ(
        bench.wait_for_calls("microsoft-edge").at(0),
        (std::vector<std::string>{"microsoft-edge", "--proxy-server=127.0.0.1:8800", "--restore-last-session",
                                  "--no-first-run", "--no-default-browser-check"}));
    EXPECT_EQ(bench.fakes.calls("pgrep").at(0), (std::vector<std::string>{"pgrep", "-x", "msedge"}));
}

TEST(BrowserLaunch, ExistingModeAsksBeforeClosingARunningBrowser) {
    LaunchBench bench;
    bench.fakes.add_tool("google-chrome");
    bench.fakes.add_tool("pkill");
    bench.fakes.add_tool("pgrep", FakeTool{"", "", 0});
    for (const utils::Json& confirmed : {utils::Json(), utils::Json(false)}) {
        utils::Json params = {{"profile", "Default"}, {"proxy_server", "p:1"}, {"mode", "existing"}};
        params["close_confirmed"] = confirmed;
        EXPECT_EQ(bench.value("launch_chrome", params), utils::Json::parse(R"({"success":false,"message":null,
            "error":"检测到已有 Chrome 进程，需确认关闭后才能接管默认配置","copyable":null,
            "code":"close_confirm_required","metadata":null})"));
    }
    EXPECT_TRUE(bench.fakes.calls("pkill").empty());
    EXPECT_TRUE(bench.fakes.calls("google-chrome").empty());
}

TEST(BrowserLaunch, ConfirmedCloseEndsTheRunningBrowserThenStartsOnTheDefaultProfile) {
    LaunchBench bench;
    const auto killed = bench.fakes.data_dir() / "killed";
    bench.fakes.add_tool("google-chrome");
    bench.fakes.add_script("pkill", "touch '" + killed.string() + "'");
    bench.fakes.add_script("pgrep", "[ -e '" + killed.string() + "' ] && exit 1; exit 0");
    EXPECT_EQ(bench.value("launch_chrome", {{"profile", "Default"},
                                            {"proxy_server", "127.0.0.1:8800"},
                                            {"mode", "existing"},
                                            {"close_confirmed", true},
                                            {"url", "https://a.test/"}}),
              kPlainSuccess);
    const auto pkills = bench.fakes.calls("pkill");
    ASSERT_EQ(pkills.size(), 2u);
    EXPECT_EQ(pkills[0], (std::vector<std::string>{"pkill", "-TERM", "-x", "chrome"}));
    EXPECT_EQ(pkills[1], (std::vector<std::string>{"pkill", "-TERM", "-x", "chromium"}));
    EXPECT_EQ(
        bench.wait_for_calls("google-chrome").at(0),
        (std::vector<std::string>{"google-chrome", "--proxy-server=127.0.0.1:8800", "--restore-last-session",
                                  "--no-first-run", "--no-default-browser-check", "--", "https://a.test/"}));
}

TEST(BrowserLaunch, ABrowserThatWillNotCloseIsReportedAfterTheForcedEnd) {
    LaunchBench bench;
    bench.fakes.add_tool("microsoft-edge");
    bench.fakes.add_tool("pkill");
    bench.fakes.add_tool("pgrep", FakeTool{"", "", 0});
    EXPECT_EQ(bench.error("launch_edge", {{"profile", "Default"},
                                          {"proxy_server", "p:1"},
                                          {"mode", "existing"},
                                          {"close_confirmed", true}}),
              "关闭 Edge 失败，请手动关闭后重试");
    const auto pkills = bench.fakes.calls("pkill");
    ASSERT_EQ(pkills.size(), 2u);
    EXPECT_EQ(pkills[1], (std::vector<std::string>{"pkill", "-9", "-x", "msedge"}));
    EXPECT_TRUE(bench.fakes.calls("microsoft-edge").empty());
}

TEST(BrowserLaunch, UnsafeProfilesAndPagesAreRefusedBeforeAnythingRuns) {
    LaunchBench bench;
    bench.fakes.add_tool("google-chrome");
    EXPECT_EQ(bench.value("launch_chrome", {{"profile", "../../etc"}, {"proxy_server", "p:1"}})["success"],
              false);
    const auto page = bench.value(
        "launch_chrome",
        {{"profile", "Default"}, {"proxy_server", "p:1"}, {"url", "--renderer-cmd-prefix=/bin/sh"}});
    EXPECT_EQ(page["error"], "只能打开 http 或 https 地址");
    EXPECT_EQ(
        bench.value("launch_chrome",
                    {{"profile", "Default"}, {"proxy_server", "p:1"}, {"url", "file:///etc"}})["success"],
        false);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(bench.fakes.calls("google-chrome").empty());
}

TEST(BrowserLaunch, AvailabilityFollowsTheProgramsOnPath) {
    LaunchBench bench;
    test_support::ScopedEnv only_fakes{"PATH", bench.fakes.bin_dir().string()};
    EXPECT_EQ(bench.value("get_available_browsers", utils::Json::object()),
              utils::Json::parse(R"({"chrome":false,"edge":false,"preferred":null})"));
    EXPECT_EQ(bench.value("launch_chrome", {{"profile", "Default"}, {"proxy_server", "p:1"}})["error"],
              "未找到 Chrome 浏览器。请确保已安装 Google Chrome 或 Chromium。");
    bench.fakes.add_tool("microsoft-edge");
    EXPECT_EQ(bench.value("get_available_browsers", utils::Json::object()),
              utils::Json::parse(R"({"chrome":false,"edge":true,"preferred":"edge"})"));
    bench.fakes.add_tool("chromium");
    EXPECT_EQ(bench.value("get_available_browsers", utils::Json::object()),
              utils::Json::parse(R"({"chrome":true,"edge":true,"preferred":"chrome"})"));
}

// --- terminals and applications -----------------------------------------------------------------

TEST(TerminalLaunch, TheVariablesTravelInTheEnvironmentNotInACommandLine) {
    LaunchBench bench;
    const auto seen = bench.fakes.data_dir() / "seen";
    bench.fakes.add_script(
        "x-terminal-emulator",
        "printf '%s|%s|%s' \"$A\" \"$HTTP_PROXY\" \"${no_proxy-unset}\" > '" + seen.string() + "'");
    EXPECT_EQ(bench.value("launch_terminal",
                          {{"env", {{"A", "a\\b \"q\" $(touch x); `id`"}, {"HTTP_PROXY", "http://h:1"}}}}),
              kPlainSuccess);
    EXPECT_EQ(bench.wait_for_calls("x-terminal-emulator").at(0),
              std::vector<std::string>{"x-terminal-emulator"});
    for (int i = 0; i < 200 && !fs::exists(seen); ++i) {
        std::this_thread::sleep_for(25ms);
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(read_whole(seen), "a\\b \"q\" $(touch x); `id`|http://h:1|" + kChildNoProxy);

    EXPECT_EQ(bench.value("launch_terminal", {{"env", {{"A;touch x", "1"}}}})["error"],
              "环境变量名无效: A;touch x");
    EXPECT_EQ(bench.fakes.calls("x-terminal-emulator").size(), 1u);

    test_support::ScopedEnv chosen{"TERMINAL", std::string("my-term")};
    bench.fakes.add_tool("my-term");
    EXPECT_EQ(bench.value("launch_terminal", {{"env", utils::Json::object()}}), kPlainSuccess);
    EXPECT_EQ(bench.wait_for_calls("my-term").at(0), std::vector<std::string>{"my-term"});

    test_support::ScopedEnv missing{"TERMINAL", std::string("no-such-terminal-here")};
    EXPECT_EQ(bench.value("launch_terminal", {{"env", utils::Json::object()}})["error"],
              "启动终端失败: command not found: no-such-terminal-here");
}

TEST(ElectronLaunch, StartsTheExecutableWithTheProxyArgumentAndVariables) {
    LaunchBench bench;
    const auto seen = bench.fakes.data_dir() / "app-seen";
    const fs::path bundle = bench.home() / "Tool.APP";
    fs::create_directories(bundle / "Contents" / "MacOS");
    const fs::path app = bundle / "Contents" / "MacOS" / "tool";
    std::ofstream(app)
        << "#!/bin/sh\nprintf '%s|%s|%s|%s|%s' \"$0\" \"$1\" \"$HTTPS_PROXY\" \"$SSL_CERT_FILE\" "
           "\"${no_proxy-unset}\" > '"
        << seen.string() << "'\n";
    fs::permissions(app, fs::perms::owner_all);
    const auto result = bench.value("launch_electron_app", {{"path_to_application", bundle.string()},
                                                            {"proxy_server", "127.0.0.1:8800"}});
    EXPECT_EQ(result["message"], "Electron 应用已启动并注入代理参数");
    for (int i = 0; i < 200 && !fs::exists(seen); ++i) {
        std::this_thread::sleep_for(25ms);
    }
    std::this_thread::sleep_for(50ms);
    const fs::path cert = bench.home() / ".kestrow" / "certs" / "root_ca.crt";
    EXPECT_EQ(read_whole(seen), app.string() + "|--proxy-server=127.0.0.1:8800|http://127.0.0.1:8800|" +
                                    cert.string() + "|" + kChildNoProxy);
    EXPECT_TRUE(fs::exists(cert));

    EXPECT_EQ(
        bench.value("launch_electron_app", {{"path_to_application", (bench.home() / "nothing").string()},
                                            {"proxy_server", "p:1"}})["error"],
        "应用路径不存在");
    EXPECT_EQ(bench.value("launch_electron_app",
                          {{"path_to_application", bench.home().string()}, {"proxy_server", "p:1"}})["error"],
              "请选择可执行文件或 .app 应用包");
}

TEST(AutomaticSetup, WritesQuotedScriptsAndOpensATerminalOnTheRunScript) {
    LaunchBench bench;
    bench.fakes.add_tool("x-terminal-emulator");
    const fs::path pwned = bench.home() / "pwned";
    const std::string host = "h$(touch " + pwned.string() + ")'x";
    const utils::Json params = {
        {"proxy_config", {{"host", host}, {"port", 8800}, {"httpProxy", "x"}, {"httpsProxy", "y"}}},
        {"shell", "/bin/sh; touch " + pwned.string()}};
    const auto result = bench.value("launch_automatic_setup", params);
    ASSERT_EQ(result["success"], true) << result.dump();
    EXPECT_EQ(result["copyable"], true);
    const fs::path dir = bench.home() / ".kestrow" / "automatic-setup";
    const auto& metadata = result["metadata"];
    EXPECT_EQ(metadata["kind"], "automatic_setup");
    EXPECT_EQ(metadata["proxyPort"], 8800);
    EXPECT_EQ(metadata["proxyUrl"], "http://" + host + ":8800");
    EXPECT_EQ(metadata["runScriptPathUnix"], (dir / "kestrow_env_automatic_setup_run.sh").string());
    EXPECT_EQ(metadata["certPath"], (bench.home() / ".kestrow" / "certs" / "root_ca.crt").string());
    EXPECT_EQ(bench.wait_for_calls("x-terminal-emulator").at(0),
              (std::vector<std::string>{"x-terminal-emulator", "-e",
                                        (dir / "kestrow_env_automatic_setup_run.sh").string()}));

    for (const char* file :
         {"kestrow_env_automatic_setup.sh", "kestrow_env_automatic_setup.ps1", "kestrow_env_banner.txt",
          "node/kestrow-node-bootstrap.js", "python/sitecustomize.py", "ruby/kestrow_proxy.rb"}) {
        const std::string text = read_whole(dir / file);
        EXPECT_FALSE(text.empty()) << file;
        EXPECT_TRUE(text.ends_with("\n")) << file;
    }
    struct stat info {};
    ASSERT_EQ(::stat((dir / "kestrow_env_automatic_setup_run.sh").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    const std::string run = read_whole(dir / "kestrow_env_automatic_setup_run.sh");
    EXPECT_TRUE(run.ends_with("exec '/bin/sh; touch " + pwned.string() + "' -l\n")) << run;

    // Sourcing the environment script sets the values as written and runs nothing of them.
    const std::string probe = (bench.fakes.data_dir() / "probe").string();
    const std::string command = "bash -c '. \"" + (dir / "kestrow_env_automatic_setup.sh").string() +
                                "\" && printf \"%s|%s|%s\" \"$HTTP_PROXY\" \"$NO_PROXY\" \"$PYTHONPATH\" > " +
                                probe + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_whole(probe), "http://" + host + ":8800||" + (dir / "python").string() + ":");
    EXPECT_FALSE(fs::exists(pwned));

    const auto prepared = bench.value("prepare_existing_terminal_setup", params);
    EXPECT_EQ(prepared, result);
    EXPECT_EQ(bench.fakes.calls("x-terminal-emulator").size(), 1u);
}

// --- instruction texts -----------------------------------------------------------------------------

TEST(Instructions, DockerJvmAndElectronTextsNameTheProxy) {
    LaunchBench bench;
    const auto docker = bench.value(
        "launch_docker",
        {{"proxy_config", {{"host", "127.0.0.1"}, {"port", 8800}, {"httpProxy", "a"}, {"httpsProxy", "b"}}}});
    EXPECT_EQ(docker["metadata"]["proxyPort"], 8800);
    EXPECT_EQ(docker["metadata"]["proxyUrl"], "http://host.docker.internal:8800");
    EXPECT_EQ(
        docker["metadata"]["dockerfileEnv"],
        "ENV HTTP_PROXY=http://host.docker.internal:8800\nENV HTTPS_PROXY=http://host.docker.internal:8800");
    EXPECT_TRUE(docker["message"].get<std::string>().ends_with(
        "提示：容器内使用 host.docker.internal 访问宿主机代理服务。"));
    const auto jvm = bench.value("launch_jvm", {{"proxy_host", "10.0.0.1"}, {"proxy_port", 9000}});
    EXPECT_EQ(jvm["copyable"], true);
    EXPECT_TRUE(jvm["message"].get<std::string>().starts_with(
        "JVM 代理配置\n\n1. 命令行参数方式：\njava -Dhttp.proxyHost=10.0.0.1 \\\n     -Dhttp.proxyPort=9000 "
        "\\\n"));
    const auto electron = bench.value("launch_electron", {{"proxy_server", "127.0.0.1:8800"}});
    EXPECT_NE(
        electron["message"].get<std::string>().find("\nyour-electron-app --proxy-server=127.0.0.1:8800\n"),
        std::string::npos);
}

TEST(Instructions, DeviceInstructionsUseTheLanAddress) {
    LaunchBench bench;
    bench.fakes.add_tool("ip",
                         {"2: en0: <UP>\n    inet 192.168.1.20/24 brd 192.168.1.255 scope global en0\n"});
    const utils::Json config = {
        {"host", "127.0.0.1"}, {"port", 8800}, {"httpProxy", "a"}, {"httpsProxy", "b"}};
    const auto ios = bench.value("show_mobile_config", {{"type", "ios"}, {"proxy_config", config}});
    std::vector<std::string> lines;
    std::istringstream text(ios["message"].get<std::string>());
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[11], "   - 服务器：192.168.1.20");
    EXPECT_EQ(lines[12], "   - 端口：8800");
    EXPECT_EQ(lines[15], "   - 在 Safari 中访问：http://192.168.1.20:8800/ssl");
    EXPECT_EQ(ios["metadata"],
              utils::Json::parse(R"({"kind":"mobile","deviceType":"ios","proxyHost":"192.168.1.20",
        "proxyPort":8800,"proxyAddress":"192.168.1.20:8800","certUrl":"http://192.168.1.20:8800/ssl"})"));
    const auto other = bench.value("show_mobile_config", {{"type", "Android"}, {"proxy_config", config}});
    EXPECT_EQ(other["message"], "不支持的设备类型");
    EXPECT_EQ(other["success"], true);
    const auto manual = bench.value("show_manual_config", {{"proxy_config", config}});
    EXPECT_EQ(manual["metadata"]["localhostProxy"], "localhost:8800");
    EXPECT_EQ(manual["metadata"]["envVars"]["https_proxy"], "http://192.168.1.20:8800");
    EXPECT_EQ(manual["metadata"]["supportedTools"].size(), 5u);
}

// --- the onboarding check ------------------------------------------------------------------------

TEST(OnboardingCheck, ReportsTheExchangeThroughTheProxyLikeACommandLineTool) {
    LaunchBench bench;
    // Stands for the proxy: it gets the absolute-form request and answers it.
    testing::OutgoingTestOrigin proxy([](const testing::OriginRequest& request) -> std::string {
        if (request.head.starts_with("GET http://site.test/slow ")) {
            std::this_thread::sleep_for(2500ms);
        }
        if (request.head.starts_with("GET http://site.test/missing ")) {
            return "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\n \n ";
        }
        return "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n  hi!\n\n ";
    });
    const auto run = [&](std::string host, std::string url, utils::Json timeout = utils::Json()) {
        utils::Json params = {{"host", std::move(host)}, {"port", proxy.port()}, {"url", std::move(url)}};
        if (!timeout.is_null()) {
            params["timeout_secs"] = timeout;
        }
        return bench.value("run_onboarding_curl", params);
    };
    EXPECT_EQ(
        run(" 127.0.0.1 ", "http://site.test/"),
        utils::Json::parse(R"({"success":true,"exit_code":0,"stdout":"hi!","stderr":null,"error":null})"));
    EXPECT_EQ(
        run("127.0.0.1", "http://site.test/missing"),
        utils::Json::parse(R"({"success":true,"exit_code":0,"stdout":null,"stderr":null,"error":null})"));
    EXPECT_EQ(run("127.0.0.1", "http://site.test/slow", 0)["error"], "请求超时（1s）");
    EXPECT_EQ(run(" ", "http://site.test/")["error"], "代理地址无效");
    for (const char* url : {"ftp://site.test/", "HTTP://site.test/", " http://site.test/"}) {
        EXPECT_EQ(
            run("127.0.0.1", url),
            utils::Json::parse(
                R"({"success":false,"exit_code":null,"stdout":null,"stderr":null,"error":"测试请求地址无效"})"));
    }
    EXPECT_EQ(proxy.requests().size(), 3u);
}

}  // namespace
}  // namespace kestrow::commands
