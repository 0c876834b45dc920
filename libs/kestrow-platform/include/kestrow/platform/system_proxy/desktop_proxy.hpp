#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestrow/platform/system_proxy/system_proxy_status.hpp"
#include "kestrow/utils/command_runner.hpp"

// The Linux desktop's proxy setting through the `gsettings` tool (schema org.gnome.system.proxy,
// read by GNOME and the desktops and programs that follow it). What was set before Kestrow pointed
// the desktop at itself is kept in a file and put back when it lets go.
namespace kestrow::platform::desktop {

// The answer where the desktop has no proxy setting Kestrow can change.
inline constexpr std::string_view kNoDesktopProxyMessage =
    "此桌面没有可设置的系统代理（未找到 gsettings 的 org.gnome.system.proxy 设置，GNOME 及兼容桌面才有）"
    "，请在系统或应用的网络设置中手动把 HTTP/HTTPS/SOCKS 代理设为 ";

struct DesktopProxyOptions {
    // Runs `gsettings`; the process-wide runner when empty.
    std::shared_ptr<utils::CommandRunner> runner;
    // Where the desktop's earlier setting is kept while Kestrow's is in place; the default is
    // ~/.kestrow/desktop-proxy-before.json.
    std::filesystem::path saved_settings;
};

// Built per operation around the expected address "host:port", like the macOS controller; blocks
// while the tool runs.
class DesktopProxyController {
  public:
    DesktopProxyController(std::string expected_address, DesktopProxyOptions options = {});

    // Whether this desktop has the proxy schema at all.
    bool available() const;
    // Keeps the current setting (unless it points at Kestrow: at the expected address, or at the one
    // an earlier enable set), then sets mode "manual" with the HTTP, HTTPS and SOCKS hosts pointing
    // at the expected address, and the loopback hosts on the bypass list.
    std::expected<void, std::string> enable() const;
    // Puts the kept setting back (and forgets it); without one, sets mode "none".
    std::expected<void, std::string> disable() const;
    // Mode "manual" with a host and port set counts as enabled (HTTP, then HTTPS, then SOCKS).
    std::expected<SystemProxyStatus, std::string> status() const;

  private:
    std::expected<std::string, std::string> get(std::string_view schema, std::string_view key) const;
    std::expected<void, std::string> set(std::string_view schema, std::string_view key,
                                         std::string_view value) const;

    std::string expected_address_;
    DesktopProxyOptions options_;
};

// A text as a GVariant string literal: single quotes, with backslash and quote escaped.
std::string quote_gvariant_string(std::string_view text);
// The text of a GVariant string literal as gsettings prints it ('...' or "..."); other input as it is.
std::string unquote_gvariant_string(std::string_view printed);
// The strings of a printed string array ("['a', 'b']", "@as []").
std::vector<std::string> parse_gvariant_string_array(std::string_view printed);

}  // namespace kestrow::platform::desktop
