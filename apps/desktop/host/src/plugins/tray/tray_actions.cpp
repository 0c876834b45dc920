#include "plugins/tray/tray_actions.hpp"

#include <fmt/format.h>

#include "kestrow/utils/log.hpp"

namespace kestrow::host::tray {
namespace {

struct AppActionRow {
    std::string_view menu_id;
    std::string_view action_id;
    std::string_view tool_id;
};

constexpr AppActionRow kTrayAppActions[] = {
    {"toggle_proxy", "toggle-proxy", ""},
    {"quick_launch_terminal_proxy", "launch-terminal-proxy", ""},
    {"quick_launch_chrome_new", "launch-chrome-new", ""},
    {"tool_qr_code", "open-tool-window", "qr-code"},
    {"tool_code_snippet", "open-tool-window", "code-snippet"},
    {"tool_diff_text", "open-tool-window", "diff-text"},
    {"tool_json_preview", "open-tool-window", "json-preview"},
    {"tool_json_to_ts", "open-tool-window", "json-to-ts"},
    {"feedback", "open-feedback", ""},
};

std::string tray_address(const TrayActionEnvironment& environment) {
    return environment.lan_address().value_or("localhost");
}

// A request for the main window's interface; with none open, it waits for the window that the tray
// opens.
void ask_main_window_opening_it(const TrayActionEnvironment& environment, std::string_view event,
                                const utils::Json& payload) {
    const bool open = environment.main_window_listens(event);
    environment.ask_main_window(event, payload);
    if (!open)
        environment.show_window("main");
}

void copy_with_state(const TrayActionEnvironment& environment, std::string_view id) {
    const auto port = environment.proxy_port();
    if (!port) {
        return;
    }
    if (id == "copy_port") {
        const auto text = fmt::format("{}", *port);
        environment.write_clipboard(text);
        utils::logger()->info("端口 {} 已复制到剪贴板", text);
        return;
    }
    const auto address = tray_address(environment);
    if (id == "copy_address") {
        const auto text = fmt::format("{}:{}", address, *port);
        environment.write_clipboard(text);
        utils::logger()->info("地址 {} 已复制到剪贴板", text);
        return;
    }
    environment.write_clipboard(
        fmt::format("export http_proxy=http://{0}:{1} https_proxy=http://{0}:{1} "
                    "all_proxy=socks5://{0}:{1}",
                    address, *port));
    utils::logger()->info("终端代理命令已复制到剪贴板");
}

}  // namespace

void handle_tray_menu_event(const TrayActionEnvironment& environment, std::string_view id) {
    for (const auto& row : kTrayAppActions) {
        if (row.menu_id == id) {
            utils::Json payload = utils::Json::object();
            payload["id"] = row.action_id;
            if (!row.tool_id.empty()) {
                payload["toolId"] = row.tool_id;
            }
            // Pausing needs no window: without one listening, the tray does it itself.
            if (row.menu_id == "toggle_proxy" && !environment.main_window_listens("app-action")) {
                environment.toggle_pause();
                environment.refresh_menu();
                return;
            }
            ask_main_window_opening_it(environment, "app-action", payload);
            return;
        }
    }
    if (id == "show") {
        environment.show_window("main");
    } else if (id == "settings") {
        // Shown when it exists; otherwise the interface is asked to create it.
        if (environment.show_window("settings")) {
            environment.print_line("设置窗口已存在，显示并聚焦");
        } else {
            environment.print_line("设置窗口未找到，尝试创建");
            ask_main_window_opening_it(environment, "open-settings", utils::Json());
        }
    } else if (id == "toggle_system_proxy") {
        const auto port = environment.proxy_port();
        if (!port) {
            return;
        }
        if (environment.system_proxy_here(*port)) {
            environment.disable_system_proxy();
        } else {
            environment.enable_system_proxy("127.0.0.1", *port);
        }
        environment.refresh_menu();
    } else if (id == "copy_terminal_cmd" || id == "copy_port" || id == "copy_address") {
        copy_with_state(environment, id);
    } else if (id == "copy_ip") {
        const auto address = tray_address(environment);
        environment.write_clipboard(address);
        utils::logger()->info("IP {} 已复制到剪贴板", address);
    } else if (id == "quit") {
        utils::logger()->info("用户从托盘请求退出应用");
        // An open main window is asked where it is; without one, the window that opens asks.
        if (!environment.request_exit())
            environment.show_window("main");
    }
}

}  // namespace kestrow::host::tray
