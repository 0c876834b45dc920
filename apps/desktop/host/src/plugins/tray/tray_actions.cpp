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
            environment.emit("app-action", payload);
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
            environment.emit("open-settings", utils::Json());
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
        environment.show_window("main");
        environment.request_exit();
    }
}

}  // namespace kestrow::host::tray
