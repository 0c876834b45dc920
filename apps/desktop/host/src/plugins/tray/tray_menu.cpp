#include "plugins/tray/tray_menu.hpp"

#include <fmt/format.h>

namespace kestrow::host::tray {
namespace {

TrayEntry tray_item(std::string id, std::string label) {
    return {TrayEntryKind::Item, std::move(id), std::move(label), {}};
}

TrayEntry tray_separator() {
    return {TrayEntryKind::Separator, {}, {}, {}};
}

TrayEntry tray_submenu(std::string id, std::string label, std::vector<TrayEntry> items) {
    return {TrayEntryKind::Submenu, std::move(id), std::move(label), std::move(items)};
}

std::string toggle_proxy_label(const TrayMenuInputs& inputs) {
    if (!inputs.enabled) {
        return "启动代理";
    }
    return inputs.paused ? "继续代理" : "暂停代理";
}

}  // namespace

TrayMenu build_tray_menu(const TrayMenuInputs& inputs) {
    TrayMenu menu;
    auto& entries = menu.entries;
    entries.push_back(tray_item("show", "显示 Kestrow 主窗口"));
    entries.push_back(tray_item("settings", "设置"));
    entries.push_back(tray_separator());
    entries.push_back(tray_item("toggle_proxy", toggle_proxy_label(inputs)));
    entries.push_back(
        tray_item("toggle_system_proxy", inputs.system_proxy_here ? "✓ 设置为系统代理" : "设置为系统代理"));
    entries.push_back(tray_separator());
    entries.push_back(tray_submenu("quick_start_submenu", "快速启动",
                                   {tray_item("quick_launch_terminal_proxy", "系统命令行"),
                                    tray_item("quick_launch_chrome_new", "New Chrome")}));
    entries.push_back(tray_submenu(
        "tools_submenu", "工具栏",
        {tray_item("tool_qr_code", "二维码工具"), tray_item("tool_code_snippet", "代码片段工具"),
         tray_item("tool_diff_text", "Diff 文本工具"), tray_item("tool_json_preview", "JSON 预览工具"),
         tray_item("tool_json_to_ts", "JSON to TypeScript")}));
    entries.push_back(tray_item("feedback", "Feedback"));
    entries.push_back(tray_separator());
    entries.push_back(tray_item("copy_terminal_cmd", "复制终端代理命令"));
    entries.push_back(tray_separator());
    entries.push_back(tray_submenu("address_submenu",
                                   fmt::format("监听在 {}:{}", inputs.address, inputs.port),
                                   {tray_item("copy_ip", "复制 IP"), tray_item("copy_port", "复制端口"),
                                    tray_item("copy_address", "复制IP和端口")}));
    entries.push_back(tray_separator());
    entries.push_back(tray_item("quit", "退出"));
    return menu;
}

TrayMenu startup_tray_menu() {
    return TrayMenu{{tray_item("show", "显示 Kestrow 主窗口"), tray_item("quit", "退出")}};
}

}  // namespace kestrow::host::tray
