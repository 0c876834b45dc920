// The tray on a private session bus: a stand-in for the desktop's StatusNotifierWatcher takes the
// program's registration, reads its menu the way a panel does and clicks its entries.
#include <gtest/gtest.h>

#if defined(KESTROW_HAVE_SDBUS)
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge_client.hpp"
#include "e2e_support.hpp"
#include "kestrow/test_support/command.hpp"
#include "program_exit.hpp"

namespace {

using namespace std::chrono_literals;
using kestrow::e2e::read_file;

using MenuProperties = std::map<std::string, sdbus::Variant>;
using MenuLayout = sdbus::Struct<std::int32_t, MenuProperties, std::vector<sdbus::Variant>>;

// A dbus-daemon of the test's own, listening on a socket in `dir`; ended with the test. It is up once
// it has printed its address: it prints it only when it accepts connections (the socket file alone
// exists a moment before that, and a connection then is refused).
class PrivateBus {
  public:
    explicit PrivateBus(const std::filesystem::path& dir) : socket_(dir / "bus") {
        const std::string listen = "--address=unix:path=" + socket_.string();
        int printed[2] = {-1, -1};
        if (::pipe(printed) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(printed[1], 3);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                     "--print-address=3", listen.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(printed[1]);
        // Bounded only for a daemon that never gets going; a daemon that exits closes the pipe.
        pollfd ready{printed[0], POLLIN, 0};
        std::string line;
        char byte = 0;
        while (line.find('\n') == std::string::npos && ::poll(&ready, 1, 30000) == 1 &&
               ::read(printed[0], &byte, 1) == 1)
            line.push_back(byte);
        ::close(printed[0]);
        up_ = line.find('\n') != std::string::npos;
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool up() const { return up_; }
    std::string address() const { return "unix:path=" + socket_.string(); }

  private:
    std::filesystem::path socket_;
    pid_t pid_{-1};
    bool up_{false};
};

// The desktop's side: owns the watcher's name, records the items that register.
class FakeWatcher {
  public:
    explicit FakeWatcher(const std::string& address)
        : connection_(sdbus::createSessionBusConnectionWithAddress(address)) {
        connection_->requestName("org.kde.StatusNotifierWatcher");
        object_ = sdbus::createObject(*connection_, "/StatusNotifierWatcher");
        object_->registerMethod("RegisterStatusNotifierItem")
            .onInterface("org.kde.StatusNotifierWatcher")
            .implementedAs([this](const std::string& service) {
                const std::lock_guard lock(mutex_);
                items_.push_back(service);
            });
        object_->registerProperty("IsStatusNotifierHostRegistered")
            .onInterface("org.kde.StatusNotifierWatcher")
            .withGetter([] { return true; });
        object_->finishRegistration();
        connection_->enterEventLoopAsync();
    }
    ~FakeWatcher() { connection_->leaveEventLoop(); }

    std::optional<std::string> registered(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                const std::lock_guard lock(mutex_);
                if (!items_.empty())
                    return items_.front();
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    sdbus::IConnection& connection() { return *connection_; }

  private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    std::mutex mutex_;
    std::vector<std::string> items_;
};

// One menu entry as the panel reads it.
struct ShownEntry {
    std::int32_t number{0};
    std::string label;  // "-" for a separator
    std::vector<ShownEntry> children;
};

ShownEntry shown_entry(const MenuLayout& layout) {
    ShownEntry entry;
    entry.number = std::get<0>(layout);
    const auto& properties = std::get<1>(layout);
    if (const auto type = properties.find("type"); type != properties.end())
        entry.label = "-";
    else if (const auto label = properties.find("label"); label != properties.end())
        entry.label = label->second.get<std::string>();
    for (const auto& child : std::get<2>(layout))
        entry.children.push_back(shown_entry(child.get<MenuLayout>()));
    return entry;
}

class TrayPanel {
  public:
    TrayPanel(sdbus::IConnection& connection, const std::string& service)
        : menu_(sdbus::createProxy(connection, service, "/MenuBar")),
          item_(sdbus::createProxy(connection, service, "/StatusNotifierItem")) {}

    // The revision and the whole menu.
    std::pair<std::uint32_t, ShownEntry> layout() {
        std::uint32_t revision = 0;
        MenuLayout root;
        menu_->callMethod("GetLayout")
            .onInterface("com.canonical.dbusmenu")
            .withArguments(std::int32_t{0}, std::int32_t{-1}, std::vector<std::string>{})
            .storeResultsTo(revision, root);
        return {revision, shown_entry(root)};
    }
    // The top-level labels once the menu has `count` entries (the full menu comes after start-up).
    std::vector<std::string> labels_once(std::size_t count, std::string_view wanted = {}) {
        for (int i = 0; i < 300; ++i) {
            std::vector<std::string> labels;
            for (const auto& entry : layout().second.children)
                labels.push_back(entry.label);
            const bool has_wanted =
                wanted.empty() || std::find(labels.begin(), labels.end(), wanted) != labels.end();
            if (labels.size() == count && has_wanted)
                return labels;
            std::this_thread::sleep_for(100ms);
        }
        std::vector<std::string> labels;
        for (const auto& entry : layout().second.children)
            labels.push_back(entry.label);
        return labels;
    }
    void click(std::string_view label) {
        for (const auto& entry : layout().second.children) {
            if (entry.label == label) {
                send_click(entry.number);
                return;
            }
        }
        ADD_FAILURE() << "no entry " << label;
    }
    // An entry of a submenu, as a panel shows it once the submenu is opened.
    void click_in(std::string_view submenu, std::string_view label) {
        for (const auto& entry : layout().second.children) {
            if (entry.label != submenu)
                continue;
            for (const auto& child : entry.children) {
                if (child.label == label) {
                    send_click(child.number);
                    return;
                }
            }
        }
        ADD_FAILURE() << "no entry " << submenu << " > " << label;
    }
    // The "clicked" event a panel sends for the menu entry numbered `number`.
    void send_click(std::int32_t number) {
        menu_->callMethod("Event")
            .onInterface("com.canonical.dbusmenu")
            .withArguments(number, std::string("clicked"), sdbus::Variant(std::string()), std::uint32_t{0});
    }
    std::string item_property(const std::string& name) {
        return item_->getProperty(name).onInterface("org.kde.StatusNotifierItem").get<std::string>();
    }

  private:
    std::unique_ptr<sdbus::IProxy> menu_;
    std::unique_ptr<sdbus::IProxy> item_;
};

// The test's own desktop: a private session bus, and an `xdg-open` that writes each address it is
// asked to open, one a line, to `opened`.
struct TrayTestDesktop {
    TrayTestDesktop() : bus(home.path()) {
        std::filesystem::create_directories(tools);
        std::ofstream(tools / "xdg-open") << "#!/bin/sh\necho \"$@\" >> '" << opened.string() << "'\n";
        std::filesystem::permissions(tools / "xdg-open", std::filesystem::perms::owner_all);
    }

    // The environment of a program started on this desktop: its bus, its tools first on PATH, and `more`.
    std::vector<std::pair<std::string, std::string>> environment(
        std::vector<std::pair<std::string, std::string>> more) const {
        more.insert(more.begin(), {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                   {"PATH", tools.string() + ":" + std::getenv("PATH")}});
        return more;
    }

    kestrow::e2e::TempHome home;
    PrivateBus bus;
    const std::filesystem::path tools = home.path() / "tools";
    const std::filesystem::path opened = home.path() / "opened";
};

TEST(Tray, APanelReadsTheMenuAndItsEntriesAct) {
    TrayTestDesktop desktop;
    ASSERT_TRUE(desktop.bus.up()) << "dbus-daemon did not start";
    FakeWatcher watcher(desktop.bus.address());
    const auto& home = desktop.home;
    const auto& opened = desktop.opened;
    // The desktop's proxy setting lives in a file of the test's.
    const kestrow::e2e::Program program(
        home.path(), false, {}, false, nlohmann::ordered_json::array(),
        desktop.environment(
            {{"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CONFIG_HOME", (home.path() / "config").string()}}));
    const auto url = program.wait_for_interface_url();
    ASSERT_TRUE(url) << program.log();
    const auto service = watcher.registered(60s);
    ASSERT_TRUE(service) << program.log();
    TrayPanel panel(watcher.connection(), *service);
    EXPECT_EQ(panel.item_property("Id"), "kestrow");

    const auto listen = "监听在 ";
    auto labels = panel.labels_once(15);
    ASSERT_EQ(labels.size(), 15u) << program.log();
    const std::vector<std::string> fixed{"显示 Kestrow 主窗口",
                                         "设置",
                                         "-",
                                         "暂停代理",
                                         "设置为系统代理",
                                         "-",
                                         "快速启动",
                                         "工具栏",
                                         "Feedback",
                                         "-",
                                         "复制终端代理命令",
                                         "-"};
    EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.begin() + 12), fixed);
    EXPECT_TRUE(labels[12].starts_with(listen) && labels[12].ends_with(":" + std::to_string(program.port())))
        << labels[12];
    EXPECT_EQ(labels[14], "退出");
    EXPECT_TRUE(program.wait_for_log("✓ 托盘菜单已更新")) << program.log();

    // "show" opens the interface in the default browser.
    panel.click("显示 Kestrow 主窗口");
    for (int i = 0; i < 100 && read_file(opened).empty(); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(read_file(opened), *url + "\n");

    // The interface's refresh follows the proxy state.
    const auto before = panel.layout().first;
    ASSERT_EQ(kestrow::e2e::ipc(program, "set_proxy_paused", {{"paused", true}}).status, 200);
    ASSERT_EQ(kestrow::e2e::ipc(program, "refresh_tray_menu_command").status, 200);
    labels = panel.labels_once(15, "继续代理");
    EXPECT_EQ(labels[3], "继续代理");
    EXPECT_GT(panel.layout().first, before);

    // The system-proxy switch, then the menu shows the tick.
    if (kestrow::test_support::have_program("gsettings")) {
        panel.click("设置为系统代理");
        labels = panel.labels_once(15, "✓ 设置为系统代理");
        EXPECT_EQ(labels[4], "✓ 设置为系统代理") << program.log();
    }

    // Quit asks the interface first: the program keeps running.
    kestrow::e2e::BridgeClient window(*url);
    ASSERT_TRUE(window.listen("app-exit-requested")) << program.log();
    panel.click("退出");
    EXPECT_TRUE(window.receives_event("app-exit-requested")) << program.log();
    EXPECT_TRUE(program.wait_for_log("用户从托盘请求退出应用")) << program.log();
    EXPECT_EQ(::kill(program.pid(), 0), 0);
}

// The headless browser the web tests drive, when it and the page's test packages are there.
std::optional<std::filesystem::path> tray_test_browser_script() {
    const std::filesystem::path web = KESTROW_WEB_SOURCE_DIR;
    const auto script = web / "tests" / "support" / "openPageAfterTrayQuit.mjs";
    if (!kestrow::test_support::have_program("node") ||
        !std::filesystem::exists(web / "node_modules" / "playwright-core") ||
        !std::filesystem::exists(script) ||
        !(std::filesystem::exists("/usr/bin/chromium") || std::getenv("CHROMIUM_PATH") != nullptr))
        return std::nullopt;
    return script;
}

TEST(Tray, WhatTheTrayAsksWithNoPageOpenWaitsForThePageThatOpens) {
    TrayTestDesktop desktop;
    ASSERT_TRUE(desktop.bus.up()) << "dbus-daemon did not start";
    FakeWatcher watcher(desktop.bus.address());
    const auto& home = desktop.home;
    const auto& opened = desktop.opened;
    // The page that opens starts on the main view, its first-run guide done.
    const auto interface_data = home.path() / ".local" / "share" / "dev.kestrow.desktop";
    std::filesystem::create_directories(interface_data);
    std::ofstream(interface_data / "kestrow.dat") << R"({"onboarding.mainFlowCompleted": true})";
    std::filesystem::permissions(interface_data / "kestrow.dat",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    kestrow::e2e::ScriptedOrigin origin(
        [](const kestrow::e2e::ReceivedRequest&) { return kestrow::e2e::http_answer(200, "OK", "kept"); });
    const kestrow::e2e::Program program(home.path(), false, {}, false, nlohmann::ordered_json::array(),
                                        desktop.environment({{"GSETTINGS_BACKEND", "memory"}}));
    const auto url = program.wait_for_interface_url();
    ASSERT_TRUE(url) << program.log();
    const auto service = watcher.registered(60s);
    ASSERT_TRUE(service) << program.log();
    TrayPanel panel(watcher.connection(), *service);
    ASSERT_EQ(panel.labels_once(15).size(), 15u) << program.log();
    // An unsaved session, so that quitting has something to ask about.
    ASSERT_EQ(kestrow::e2e::curl(program, origin.base_url() + "/unsaved").status, 200) << program.log();

    // Pausing needs no page: the tray does it itself, and back.
    panel.click("暂停代理");
    EXPECT_EQ(panel.labels_once(15, "继续代理")[3], "继续代理") << program.log();
    EXPECT_EQ(kestrow::e2e::ipc(program, "get_proxy_paused").body, true);
    panel.click("继续代理");
    EXPECT_EQ(panel.labels_once(15, "暂停代理")[3], "暂停代理") << program.log();
    EXPECT_EQ(kestrow::e2e::ipc(program, "get_proxy_paused").body, false);
    EXPECT_TRUE(read_file(opened).empty()) << read_file(opened);

    // The settings view and the quit question wait for the page, which the tray opens.
    panel.click("设置");
    EXPECT_TRUE(program.wait_for_log("No interface window 'main' is listening for 'open-settings'"))
        << program.log();
    panel.click("退出");
    EXPECT_TRUE(program.wait_for_log("No interface window 'main' is listening for 'app-exit-requested'"))
        << program.log();
    for (int i = 0; i < 200 && read_file(opened) != *url + "\n" + *url + "\n"; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(read_file(opened), *url + "\n" + *url + "\n");
    EXPECT_EQ(::kill(program.pid(), 0), 0);

    if (const auto script = tray_test_browser_script()) {
        // The page as the desktop's browser opens it: it asks, and confirming ends Kestrow.
        const char* artifacts = std::getenv("KESTROW_E2E_ARTIFACTS");
        const auto shots =
            artifacts ? std::filesystem::path(artifacts) : std::filesystem::current_path() / "test-results";
        std::filesystem::create_directories(shots);
        const auto shown =
            kestrow::test_support::run_command("node '" + script->string() + "' '" + *url + "' '" +
                                               (shots / "tray-quit-question.png").string() + "' settings");
        EXPECT_EQ(shown.exit_code, 0) << shown.output << program.log();
        EXPECT_NE(shown.output.find("asked: 确认退出"), std::string::npos) << shown.output;
        EXPECT_NE(shown.output.find("opened: settings"), std::string::npos) << shown.output;
        EXPECT_NE(shown.output.find("exited: Kestrow 已退出"), std::string::npos) << shown.output;
    } else {
        // Without a browser, a page's bridge: listening for the question hands it over.
        kestrow::e2e::BridgeClient window(*url);
        EXPECT_TRUE(window.listen("app-exit-requested")) << program.log();
        EXPECT_TRUE(window.receives_event("app-exit-requested")) << program.log();
        window.send({{"id", 8}, {"cmd", "confirm_exit"}, {"args", nlohmann::ordered_json::object()}});
    }
    EXPECT_TRUE(kestrow::e2e::ends_after_its_cleanup(program));
}

// A launch asked from the tray while no page is open waits for the page the tray opens, and runs
// there with the port the proxy serves on, not a default the page has before it read its settings.
TEST(Tray, ALaunchKeptForThePageRunsWithTheProxysOwnPort) {
    const auto script = tray_test_browser_script();
    if (!script)
        GTEST_SKIP() << "node, chromium or the page's test packages are not installed";
    TrayTestDesktop desktop;
    ASSERT_TRUE(desktop.bus.up()) << "dbus-daemon did not start";
    FakeWatcher watcher(desktop.bus.address());
    const auto& home = desktop.home;
    const auto interface_data = home.path() / ".local" / "share" / "dev.kestrow.desktop";
    std::filesystem::create_directories(interface_data);
    std::ofstream(interface_data / "kestrow.dat") << R"({"onboarding.mainFlowCompleted": true})";
    std::filesystem::permissions(interface_data / "kestrow.dat",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The terminal that opens writes the proxy variables it was given.
    const auto launched = home.path() / "terminal-env";
    const auto terminal = desktop.tools / "stand-in-terminal";
    std::ofstream(terminal) << "#!/bin/sh\nenv | grep -E '^(http|https|all)_proxy=' | sort > '"
                            << launched.string() << ".part' && mv '" << launched.string() << ".part' '"
                            << launched.string() << "'\n";
    std::filesystem::permissions(terminal, std::filesystem::perms::owner_all);
    const kestrow::e2e::Program program(
        home.path(), false, {}, false, nlohmann::ordered_json::array(),
        desktop.environment({{"GSETTINGS_BACKEND", "memory"}, {"TERMINAL", terminal.string()}}));
    const auto url = program.wait_for_interface_url();
    ASSERT_TRUE(url) << program.log();
    const auto service = watcher.registered(60s);
    ASSERT_TRUE(service) << program.log();
    TrayPanel panel(watcher.connection(), *service);
    ASSERT_EQ(panel.labels_once(15).size(), 15u) << program.log();
    ASSERT_NE(program.port(), 8800);

    panel.click_in("快速启动", "系统命令行");
    EXPECT_TRUE(program.wait_for_log("No interface window 'main' is listening for 'app-action'"))
        << program.log();
    for (int i = 0; i < 200 && read_file(desktop.opened).empty(); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(read_file(desktop.opened), *url + "\n");

    const char* artifacts = std::getenv("KESTROW_E2E_ARTIFACTS");
    const auto shots =
        artifacts ? std::filesystem::path(artifacts) : std::filesystem::current_path() / "test-results";
    std::filesystem::create_directories(shots);
    const auto shown = kestrow::test_support::run_command(
        "node '" + script->parent_path().string() + "/openPageForTrayLaunch.mjs' '" + *url + "' '" +
        (shots / "tray-kept-terminal-launch.png").string() + "' '" + launched.string() + "'");
    EXPECT_EQ(shown.exit_code, 0) << shown.output << program.log();
    const auto proxy = "http://127.0.0.1:" + std::to_string(program.port());
    EXPECT_EQ(read_file(launched), "all_proxy=socks5://127.0.0.1:" + std::to_string(program.port()) +
                                       "\nhttp_proxy=" + proxy + "\nhttps_proxy=" + proxy + "\n")
        << shown.output;
}

// The desktop's gsettings as the program and the test both reach them: a key file of the test's.
struct KeyfileDesktopSettings {
    explicit KeyfileDesktopSettings(const std::filesystem::path& home) : config(home / "config") {}
    std::string get(const std::string& schema, const std::string& key) const {
        return kestrow::test_support::run_command(prefix() + "get " + schema + " " + key).output;
    }
    bool set(const std::string& schema, const std::string& key, const std::string& value) const {
        return kestrow::test_support::run_command(prefix() + "set " + schema + " " + key + " \"" + value +
                                                  "\"")
                   .exit_code == 0;
    }
    std::vector<std::pair<std::string, std::string>> environment() const {
        return {{"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CONFIG_HOME", config.string()}};
    }
    std::string prefix() const {
        return "GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME='" + config.string() + "' gsettings ";
    }
    std::filesystem::path config;
};

// A desktop proxy the user set on another host that happens to use Kestrow's port is the user's:
// the status says so, the tray shows no tick, and Kestrow's exit leaves it as it was.
TEST(Tray, AUserProxyOnAnotherHostAtKestrowsPortIsLeftAlone) {
    if (!kestrow::test_support::have_program("gsettings"))
        GTEST_SKIP() << "gsettings is not installed";
    TrayTestDesktop desktop;
    ASSERT_TRUE(desktop.bus.up()) << "dbus-daemon did not start";
    FakeWatcher watcher(desktop.bus.address());
    const KeyfileDesktopSettings settings(desktop.home.path());
    if (kestrow::test_support::run_command(settings.prefix() + "list-keys org.gnome.system.proxy")
            .exit_code != 0)
        GTEST_SKIP() << "the org.gnome.system.proxy schema is not installed";
    const kestrow::e2e::Program program(desktop.home.path(), false, {}, false,
                                        nlohmann::ordered_json::array(),
                                        desktop.environment(settings.environment()));
    const auto url = program.wait_for_interface_url();
    ASSERT_TRUE(url) << program.log();
    const auto service = watcher.registered(60s);
    ASSERT_TRUE(service) << program.log();
    TrayPanel panel(watcher.connection(), *service);
    ASSERT_EQ(panel.labels_once(15).size(), 15u) << program.log();

    const auto port = std::to_string(program.port());
    ASSERT_TRUE(settings.set("org.gnome.system.proxy.http", "host", "'corp.example'"));
    ASSERT_TRUE(settings.set("org.gnome.system.proxy.http", "port", port));
    ASSERT_TRUE(settings.set("org.gnome.system.proxy", "mode", "'manual'"));
    const auto status = kestrow::e2e::ipc(program, "get_system_proxy_status");
    ASSERT_EQ(status.status, 200) << program.log();
    EXPECT_EQ(status.body["enabled"], true) << status.body.dump();
    EXPECT_EQ(status.body["proxy_address"], "corp.example:" + port) << status.body.dump();
    EXPECT_EQ(status.body["is_self_proxy"], false) << status.body.dump();

    // A pause changes the menu in the same refresh that reads the desktop's proxy again.
    ASSERT_EQ(kestrow::e2e::ipc(program, "set_proxy_paused", {{"paused", true}}).status, 200);
    ASSERT_EQ(kestrow::e2e::ipc(program, "refresh_tray_menu_command").status, 200);
    const auto labels = panel.labels_once(15, "继续代理");
    ASSERT_EQ(labels[3], "继续代理") << program.log();
    EXPECT_EQ(labels[4], "设置为系统代理") << program.log();

    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    EXPECT_TRUE(kestrow::e2e::ends_after_its_cleanup(program));
    const auto log = program.log();
    EXPECT_NE(log.find("系统代理未指向 Kestrow，跳过关闭"), std::string::npos) << log;
    EXPECT_EQ(log.find("✓ 退出前已关闭 Kestrow 设置的系统代理"), std::string::npos) << log;
    EXPECT_EQ(settings.get("org.gnome.system.proxy", "mode"), "'manual'\n");
    EXPECT_EQ(settings.get("org.gnome.system.proxy.http", "host"), "'corp.example'\n");
    EXPECT_EQ(settings.get("org.gnome.system.proxy.http", "port"), port + "\n");
}

TEST(Tray, WithoutABusOrAWatcherTheProgramGoesOnWithoutATray) {
    for (const bool with_bus : {false, true}) {
        kestrow::e2e::TempHome home;
        PrivateBus bus(home.path());
        ASSERT_TRUE(bus.up());
        const std::string address =
            with_bus ? bus.address() : "unix:path=" + (home.path() / "no-bus").string();
        const kestrow::e2e::Program program(home.path(), false, {}, false, nlohmann::ordered_json::array(),
                                            {{"DBUS_SESSION_BUS_ADDRESS", address}});
        ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
        ASSERT_TRUE(program.wait_for_log("Tray: not shown")) << program.log();
        const auto log = program.log();
        const auto first = log.find("Tray: not shown");
        EXPECT_EQ(log.find("Tray: not shown", first + 1), std::string::npos) << log;
        EXPECT_EQ(kestrow::e2e::ipc(program, "refresh_tray_menu_command").status, 200);
        EXPECT_EQ(
            kestrow::e2e::curl(program, "http://127.0.0.1:" + std::to_string(program.port()) + "/").status,
            200);
    }
}

}  // namespace

#endif
