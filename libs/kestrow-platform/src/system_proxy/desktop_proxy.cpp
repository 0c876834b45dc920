#include "kestrow/platform/system_proxy/desktop_proxy.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kestrow/platform/home_dir.hpp"
#include "kestrow/utils/parse_int.hpp"
#include "kestrow/utils/private_files.hpp"

namespace kestrow::platform::desktop {
namespace {

constexpr std::string_view kProxySchema = "org.gnome.system.proxy";
// The tool answers at once; this only keeps a hung child from holding the caller.
constexpr auto kGsettingsLimit = std::chrono::seconds(20);

struct DesktopProxyKey {
    std::string_view schema;
    std::string_view key;
};

// Everything enable changes, and so everything kept and put back.
constexpr std::array<DesktopProxyKey, 8> kDesktopProxyKeys{{
    {"org.gnome.system.proxy", "mode"},
    {"org.gnome.system.proxy", "ignore-hosts"},
    {"org.gnome.system.proxy.http", "host"},
    {"org.gnome.system.proxy.http", "port"},
    {"org.gnome.system.proxy.https", "host"},
    {"org.gnome.system.proxy.https", "port"},
    {"org.gnome.system.proxy.socks", "host"},
    {"org.gnome.system.proxy.socks", "port"},
}};

// Kestrow's own interface and loopback origins never go through the proxy.
constexpr std::array<std::string_view, 3> kLoopbackBypass{"localhost", "127.0.0.0/8", "::1"};

std::string trimmed_text(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    return std::string(text);
}

std::filesystem::path default_saved_settings() {
    const auto home = home_dir().value_or(std::filesystem::path("."));
    return home / ".kestrow" / "desktop-proxy-before.json";
}

// Host and port of "host:port" (exactly one colon).
std::expected<std::pair<std::string, std::uint16_t>, std::string> desktop_host_port(
    const std::string& address) {
    const auto colon = address.find(':');
    if (colon == std::string::npos || address.find(':', colon + 1) != std::string::npos)
        return std::unexpected("Invalid proxy address format (expected host:port): " + address);
    const auto port = utils::parse_integer<std::uint16_t>(std::string_view(address).substr(colon + 1));
    if (!port)
        return std::unexpected("Invalid proxy port in proxy address: " + address);
    return std::pair{address.substr(0, colon), *port};
}

// Whether a desktop proxy at `used` ("host" and port) reaches the proxy listening at `own`: the same
// port, on Kestrow's own host or a loopback name. A proxy elsewhere on the same port is the user's.
bool reaches_own_proxy(const std::pair<std::string, std::uint16_t>& used,
                       const std::pair<std::string, std::uint16_t>& own) {
    if (used.second != own.second)
        return false;
    const std::string_view host = used.first;
    return host == own.first || host == "localhost" || host.starts_with("127.") || host == "::1" ||
           host == "[::1]";
}

// Beside the desktop's keys, the kept file names the address Kestrow set.
constexpr const char* kKestrowAddressKey = "kestrow address";

// The "host:port" the desktop's proxy uses in a kept or read setting (HTTP, then HTTPS, then SOCKS,
// as the status reads it); none when the mode is not "manual" or no host and port are set.
std::optional<std::string> desktop_proxy_in_use(const nlohmann::ordered_json& setting) {
    const auto text = [&setting](std::string_view schema, std::string_view key) {
        const auto name = fmt::format("{} {}", schema, key);
        return setting.contains(name) && setting[name].is_string() ? setting[name].get<std::string>()
                                                                   : std::string();
    };
    if (unquote_gvariant_string(text(kProxySchema, "mode")) != "manual")
        return std::nullopt;
    for (const std::string_view schema :
         {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"}) {
        const auto host = unquote_gvariant_string(text(schema, "host"));
        const auto port = utils::parse_integer<std::uint16_t>(trimmed_text(text(schema, "port")));
        if (!host.empty() && port && *port != 0)
            return fmt::format("{}:{}", host, *port);
    }
    return std::nullopt;
}

}  // namespace

std::string quote_gvariant_string(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\\' || c == '\'')
            quoted += '\\';
        quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string unquote_gvariant_string(std::string_view printed) {
    const auto text = trimmed_text(printed);
    if (text.size() < 2 || (text.front() != '\'' && text.front() != '"') || text.back() != text.front())
        return text;
    std::string plain;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '\\' && i + 2 < text.size())
            ++i;
        plain += text[i];
    }
    return plain;
}

std::vector<std::string> parse_gvariant_string_array(std::string_view printed) {
    std::vector<std::string> items;
    const auto text = trimmed_text(printed);
    std::size_t at = 0;
    while ((at = text.find_first_of("'\"", at)) != std::string::npos) {
        const char quote = text[at];
        std::string item;
        std::size_t i = at + 1;
        for (; i < text.size() && text[i] != quote; ++i) {
            if (text[i] == '\\' && i + 1 < text.size())
                ++i;
            item += text[i];
        }
        items.push_back(std::move(item));
        at = i + 1;
    }
    return items;
}

DesktopProxyController::DesktopProxyController(std::string expected_address, DesktopProxyOptions options)
    : expected_address_(std::move(expected_address)), options_(std::move(options)) {
    if (!options_.runner)
        options_.runner = utils::default_command_runner();
    if (options_.saved_settings.empty())
        options_.saved_settings = default_saved_settings();
}

std::expected<std::string, std::string> DesktopProxyController::get(std::string_view schema,
                                                                    std::string_view key) const {
    utils::CommandSpec invocation;
    invocation.argv = {"gsettings", "get", std::string(schema), std::string(key)};
    invocation.timeout = kGsettingsLimit;
    const auto ran = options_.runner->run(invocation);
    if (!ran)
        return std::unexpected(ran.error());
    if (!ran->success())
        return std::unexpected(
            fmt::format("gsettings get {} {} failed: {}", schema, key, trimmed_text(ran->stderr_text)));
    return trimmed_text(ran->stdout_text);
}

std::expected<void, std::string> DesktopProxyController::set(std::string_view schema, std::string_view key,
                                                             std::string_view value) const {
    utils::CommandSpec invocation;
    invocation.argv = {"gsettings", "set", std::string(schema), std::string(key), std::string(value)};
    invocation.timeout = kGsettingsLimit;
    const auto ran = options_.runner->run(invocation);
    if (!ran)
        return std::unexpected(ran.error());
    // Without a session to store it in (no D-Bus), dconf drops the value, says so and exits 0.
    if (!ran->success() || ran->stderr_text.find("failed to commit") != std::string::npos)
        return std::unexpected(fmt::format("gsettings set {} {} {} failed: {}", schema, key, value,
                                           trimmed_text(ran->stderr_text)));
    return {};
}

bool DesktopProxyController::available() const {
    utils::CommandSpec invocation;
    invocation.argv = {"gsettings", "list-keys", std::string(kProxySchema)};
    invocation.timeout = kGsettingsLimit;
    const auto ran = options_.runner->run(invocation);
    return ran && ran->success();
}

std::expected<void, std::string> DesktopProxyController::enable() const {
    const auto address = desktop_host_port(expected_address_);
    if (!address)
        return std::unexpected(address.error());
    if (!available())
        return std::unexpected(std::string(kNoDesktopProxyMessage) + expected_address_);

    // What the desktop holds now is kept, unless it is Kestrow's own: pointing at this address, or
    // at the one an earlier enable set and never took back (a run that ended without letting go).
    // Then the copy kept by that enable is still the user's setting, and stays.
    nlohmann::ordered_json now = nlohmann::ordered_json::object();
    for (const auto& [schema, key] : kDesktopProxyKeys) {
        auto value = get(schema, key);
        if (!value)
            return std::unexpected(value.error());
        now[fmt::format("{} {}", schema, key)] = *value;
    }
    const auto earlier_text = utils::read_whole_file(options_.saved_settings);
    auto earlier = earlier_text ? nlohmann::ordered_json::parse(*earlier_text, nullptr, false)
                                : nlohmann::ordered_json();
    if (!earlier.is_object())
        earlier = nlohmann::ordered_json();
    const auto used = desktop_proxy_in_use(now);
    const auto used_at = desktop_host_port(used.value_or(""));
    const bool kestrows_own =
        used && ((used_at && reaches_own_proxy(*used_at, *address)) ||
                 (earlier.contains(kKestrowAddressKey) && earlier[kKestrowAddressKey] == *used));
    nlohmann::ordered_json kept;
    if (!kestrows_own)
        kept = std::move(now);
    else if (earlier.is_object())
        kept = std::move(earlier);
    if (kept.is_object()) {
        kept[kKestrowAddressKey] = expected_address_;
        std::error_code made;
        std::filesystem::create_directories(options_.saved_settings.parent_path(), made);
        if (auto written = utils::replace_private_file(options_.saved_settings, kept.dump(2) + "\n");
            !written)
            return std::unexpected(written.error());
    }
    // On failure the file goes back to what it held before this enable.
    auto restore_kept = [&] {
        if (!kept.is_object())
            return;
        std::error_code ignored;
        if (earlier_text)
            (void)utils::replace_private_file(options_.saved_settings, *earlier_text);
        else
            std::filesystem::remove(options_.saved_settings, ignored);
    };

    auto bypass_now = get(kProxySchema, "ignore-hosts");
    if (!bypass_now)
        return std::unexpected(bypass_now.error());
    auto bypass = parse_gvariant_string_array(*bypass_now);
    for (const auto host : kLoopbackBypass) {
        if (std::find(bypass.begin(), bypass.end(), host) == bypass.end())
            bypass.emplace_back(host);
    }
    std::string bypass_text = "[";
    for (std::size_t i = 0; i < bypass.size(); ++i)
        bypass_text += (i ? ", " : "") + quote_gvariant_string(bypass[i]);
    bypass_text += "]";

    const auto host = quote_gvariant_string(address->first);
    const auto port = std::to_string(address->second);
    auto apply = [&]() -> std::expected<void, std::string> {
        for (const std::string_view schema : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https",
                                              "org.gnome.system.proxy.socks"}) {
            if (auto done = set(schema, "host", host); !done)
                return done;
            if (auto done = set(schema, "port", port); !done)
                return done;
        }
        if (auto done = set(kProxySchema, "ignore-hosts", bypass_text); !done)
            return done;
        return set(kProxySchema, "mode", "'manual'");
    };
    if (auto applied = apply(); !applied) {
        restore_kept();
        return std::unexpected(
            fmt::format("{}{}（{}）", kNoDesktopProxyMessage, expected_address_, applied.error()));
    }
    return {};
}

std::expected<void, std::string> DesktopProxyController::disable() const {
    if (const auto address = desktop_host_port(expected_address_); !address)
        return std::unexpected(address.error());
    if (!available())
        return std::unexpected(std::string(kNoDesktopProxyMessage) + expected_address_);
    auto saved = utils::read_whole_file(options_.saved_settings);
    if (!saved)
        return set(kProxySchema, "mode", "'none'");
    const auto kept = nlohmann::ordered_json::parse(*saved, nullptr, false);
    if (kept.is_discarded() || !kept.is_object()) {
        std::error_code ignored;
        std::filesystem::remove(options_.saved_settings, ignored);
        return set(kProxySchema, "mode", "'none'");
    }
    // The mode last: the desktop switches over once every value is back.
    for (auto at = kDesktopProxyKeys.rbegin(); at != kDesktopProxyKeys.rend(); ++at) {
        const auto name = fmt::format("{} {}", at->schema, at->key);
        if (!kept.contains(name) || !kept[name].is_string())
            continue;
        if (auto done = set(at->schema, at->key, kept[name].get<std::string>()); !done)
            return done;
    }
    std::error_code ignored;
    std::filesystem::remove(options_.saved_settings, ignored);
    return {};
}

std::expected<SystemProxyStatus, std::string> DesktopProxyController::status() const {
    if (!available())
        return std::unexpected(std::string(kNoDesktopProxyMessage) + expected_address_);
    auto mode = get(kProxySchema, "mode");
    if (!mode)
        return std::unexpected(mode.error());
    SystemProxyStatus status;
    if (unquote_gvariant_string(*mode) != "manual")
        return status;
    for (const std::string_view schema :
         {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"}) {
        auto host = get(schema, "host");
        auto port = get(schema, "port");
        if (!host || !port)
            continue;
        const auto host_text = unquote_gvariant_string(*host);
        const auto port_number = utils::parse_integer<std::uint16_t>(trimmed_text(*port));
        if (host_text.empty() || !port_number || *port_number == 0)
            continue;
        status.enabled = true;
        status.host = host_text;
        status.port = *port_number;
        status.proxy_address = fmt::format("{}:{}", host_text, *port_number);
        // Kestrow's own only at its host or a loopback name: a proxy the user set elsewhere on the
        // same port is theirs, and neither the tray nor the exit may switch it off.
        const auto expected = desktop_host_port(expected_address_);
        status.is_self_proxy = expected && reaches_own_proxy({host_text, *port_number}, *expected);
        return status;
    }
    return status;
}

}  // namespace kestrow::platform::desktop
