#include <gtest/gtest.h>

#include "plugins/tray/tray_actions.hpp"

namespace kestrow::host::tray {
namespace {

// Records everything the actions did.
struct TrayRecorder {
    std::vector<std::string> calls;
    std::vector<std::string> windows{"main"};
    std::optional<std::uint16_t> port{8800};
    std::optional<std::string> address{"192.168.1.20"};
    bool here{false};
    // Whether an open main window listens for the tray's requests.
    bool page{true};

    TrayActionEnvironment environment() {
        TrayActionEnvironment built;
        built.show_window = [this](std::string_view label) {
            const bool exists = std::find(windows.begin(), windows.end(), label) != windows.end();
            if (exists) {
                calls.push_back("show " + std::string(label));
            }
            return exists;
        };
        built.main_window_listens = [this](std::string_view) { return page; };
        built.ask_main_window = [this](std::string_view event, const utils::Json& payload) {
            calls.push_back("ask " + std::string(event) + " " + utils::dump_compact(payload));
        };
        built.toggle_pause = [this] { calls.push_back("toggle pause"); };
        built.write_clipboard = [this](const std::string& text) { calls.push_back("clipboard " + text); };
        built.print_line = [this](std::string_view line) { calls.push_back("print " + std::string(line)); };
        built.proxy_port = [this] { return port; };
        built.lan_address = [this] { return address; };
        built.system_proxy_here = [this](std::uint16_t) { return here; };
        built.enable_system_proxy = [this](const std::string& host, std::uint16_t at) {
            calls.push_back("enable " + host + ":" + std::to_string(at));
        };
        built.disable_system_proxy = [this] { calls.push_back("disable"); };
        built.refresh_menu = [this] { calls.push_back("refresh"); };
        built.request_exit = [this] {
            calls.push_back("request exit");
            return page;
        };
        return built;
    }
};

struct ActionCase {
    const char* id;
    std::vector<std::string> calls;
    // Without an open main window: what waits for the window the tray opens, or is done natively.
    std::optional<std::vector<std::string>> calls_without_page{};
};

class TrayActionTest : public ::testing::TestWithParam<ActionCase> {};

TEST_P(TrayActionTest, RunsTheActionOfTheId) {
    TrayRecorder recorder;
    handle_tray_menu_event(recorder.environment(), GetParam().id);
    EXPECT_EQ(recorder.calls, GetParam().calls);

    TrayRecorder without_page;
    without_page.page = false;
    handle_tray_menu_event(without_page.environment(), GetParam().id);
    EXPECT_EQ(without_page.calls, GetParam().calls_without_page.value_or(GetParam().calls));
}

INSTANTIATE_TEST_SUITE_P(
    Ids, TrayActionTest,
    ::testing::Values(
        ActionCase{"show", {"show main"}},
        ActionCase{
            "toggle_proxy", {R"(ask app-action {"id":"toggle-proxy"})"}, {{"toggle pause", "refresh"}}},
        ActionCase{"tool_json_to_ts",
                   {R"(ask app-action {"id":"open-tool-window","toolId":"json-to-ts"})"},
                   {{R"(ask app-action {"id":"open-tool-window","toolId":"json-to-ts"})", "show main"}}},
        ActionCase{"quick_launch_chrome_new",
                   {R"(ask app-action {"id":"launch-chrome-new"})"},
                   {{R"(ask app-action {"id":"launch-chrome-new"})", "show main"}}},
        ActionCase{"feedback",
                   {R"(ask app-action {"id":"open-feedback"})"},
                   {{R"(ask app-action {"id":"open-feedback"})", "show main"}}},
        ActionCase{"settings",
                   {"print 设置窗口未找到，尝试创建", "ask open-settings null"},
                   {{"print 设置窗口未找到，尝试创建", "ask open-settings null", "show main"}}},
        ActionCase{
            "copy_terminal_cmd",
            {"clipboard export http_proxy=http://192.168.1.20:8800 https_proxy=http://192.168.1.20:8800 "
             "all_proxy=socks5://192.168.1.20:8800"}},
        ActionCase{"copy_address", {"clipboard 192.168.1.20:8800"}},
        ActionCase{"copy_port", {"clipboard 8800"}}, ActionCase{"copy_ip", {"clipboard 192.168.1.20"}},
        ActionCase{"toggle_system_proxy", {"enable 127.0.0.1:8800", "refresh"}},
        ActionCase{"quit", {"request exit"}, {{"request exit", "show main"}}},
        ActionCase{"address_submenu", {}}, ActionCase{"", {}}));

TEST(TrayActionsTest, WithoutStateOnlyTheStatelessActionsWork) {
    TrayRecorder recorder;
    recorder.port.reset();
    recorder.address.reset();
    const auto environment = recorder.environment();
    for (const auto* id :
         {"copy_port", "copy_address", "copy_terminal_cmd", "toggle_system_proxy", "copy_ip"}) {
        handle_tray_menu_event(environment, id);
    }
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"clipboard localhost"}));
}

TEST(TrayActionsTest, SystemProxyPointingHereIsSwitchedOffAndSettingsWindowShown) {
    TrayRecorder recorder;
    recorder.here = true;
    recorder.windows.push_back("settings");
    handle_tray_menu_event(recorder.environment(), "toggle_system_proxy");
    handle_tray_menu_event(recorder.environment(), "settings");
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"disable", "refresh", "show settings",
                                                        "print 设置窗口已存在，显示并聚焦"}));
}

}  // namespace
}  // namespace kestrow::host::tray
