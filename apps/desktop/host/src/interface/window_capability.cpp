#include "interface/window_capability.hpp"

#include <algorithm>
#include <array>

namespace kestrow::host::interface {
namespace {

struct CapabilityGrant {
    std::string_view area;
    std::string_view commands;  // blank-separated
};

constexpr CapabilityGrant kCapabilityGrants[] = {
    {"app",
     "bundle_type identifier name register_listener remove_listener set_app_theme shell_version version"},
    {"event", "emit emit_to listen unlisten"},
    {"image", "from_bytes from_path new rgba size"},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
     "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"resources", "close"},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_menu set_show_menu_on_left_click "
     "set_temp_dir_path set_title set_tooltip set_visible"},
    {"webview",
     "clear_all_browsing_data create_webview create_webview_window get_all_webviews "
     "internal_toggle_devtools print set_webview_auto_resize webview_position webview_size"},
    {"window",
     "available_monitors center close create current_monitor cursor_position get_all_windows hide "
     "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated "
     "is_enabled is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized "
     "is_resizable is_visible maximize minimize monitor_from_point outer_position outer_size "
     "primary_monitor request_user_attention scale_factor set_always_on_top set_background_color "
     "set_cursor_grab set_cursor_icon set_cursor_position set_cursor_visible set_decorations set_focus "
     "set_fullscreen set_icon set_ignore_cursor_events set_max_size set_min_size set_position "
     "set_resizable set_size set_skip_taskbar set_theme set_title set_title_bar_style show "
     "start_dragging start_resize_dragging theme title toggle_maximize unmaximize unminimize"},
    {"clipboard-manager", "read_text"},
    {"deep-link", "get_current"},
    {"dialog", "ask confirm message open save"},
    {"opener", "open_url open_path reveal_item_in_dir"},
    {"process", "restart"},
    {"store", "clear delete entries get get_store has keys length load reload reset save set values"},
    {"updater", "check download download_and_install install"},
    {"window-state", "filename restore_state save_window_state"},
};

// "bypass-rules" and "mobile-test" are pages a tab of their own shows, "unknown-route" a tab opened on
// an address without a view; they answer as themselves, so that only the main window answers as
// "main".
constexpr std::array<std::string_view, 8> kFixedWindowLabels = {
    "main",        "settings",     "send-request", "detached-request",
    "breakpoints", "bypass-rules", "mobile-test",  "unknown-route"};
constexpr std::string_view kToolWorkbenchPrefix = "tool-workbench-";

bool grant_lists_command(std::string_view commands, std::string_view command) {
    std::size_t at = 0;
    while (at < commands.size()) {
        const auto end = std::min(commands.find(' ', at), commands.size());
        if (commands.substr(at, end - at) == command) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

}  // namespace

bool is_known_window_label(std::string_view label) {
    if (std::find(kFixedWindowLabels.begin(), kFixedWindowLabels.end(), label) != kFixedWindowLabels.end()) {
        return true;
    }
    return label.starts_with(kToolWorkbenchPrefix) && label.size() > kToolWorkbenchPrefix.size();
}

bool capability_allows(std::string_view label, std::string_view shell_command) {
    if (!is_known_window_label(label) || !shell_command.starts_with("plugin:")) {
        return false;
    }
    const auto rest = shell_command.substr(7);
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) {
        return false;
    }
    const auto area = rest.substr(0, bar);
    const auto command = rest.substr(bar + 1);
    return std::any_of(std::begin(kCapabilityGrants), std::end(kCapabilityGrants),
                       [&](const CapabilityGrant& grant) {
                           return grant.area == area && grant_lists_command(grant.commands, command);
                       });
}

}  // namespace kestrow::host::interface
