#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "launch/launch_support.hpp"

// Chromium-based browsers started through the proxy, with a profile of their own or on the user's
// default profile. On this system the browsers are found on PATH under their usual program names.
namespace kestrow::commands::launch {

enum class BrowserChoice { Chrome, Edge };

struct BrowserKind {
    BrowserChoice choice;
    std::string_view display_name;                // "Chrome"
    std::string_view lower_name;                  // "chrome": the profile directory and the log line
    std::vector<std::string_view> programs;       // tried in order on PATH
    std::vector<std::string_view> process_names;  // what pgrep -x matches while it runs
    std::string_view not_found_text;
};

const BrowserKind& browser_kind(BrowserChoice choice);

struct ChromeParams {
    std::string profile;
    std::string proxy_server;
    std::optional<std::string> mode;
    std::optional<bool> close_confirmed;
    std::optional<std::string> url;
};

constexpr auto json_record(std::type_identity<ChromeParams>) {
    return utils::JsonRecordDesc{"struct ChromeParams",
                                 utils::required_field("profile", &ChromeParams::profile),
                                 utils::required_field("proxy_server", &ChromeParams::proxy_server),
                                 utils::optional_field("mode", &ChromeParams::mode),
                                 utils::optional_field("close_confirmed", &ChromeParams::close_confirmed),
                                 utils::optional_field("url", &ChromeParams::url)};
}

std::optional<std::filesystem::path> resolve_browser_executable(const BrowserKind& kind);

// The browser's arguments; the page, when there is one, comes after "--" so it is never read as a
// switch.
std::vector<std::string> build_chromium_launch_args(const std::optional<std::string>& user_data_dir,
                                                    std::string_view proxy_server,
                                                    const std::optional<std::string>& url, bool existing);

// The page a fresh profile opens when no url is given: the interception check page.
std::string interception_check_page();

utils::Json browser_availability_json();

// The shared body of launch_chrome and launch_edge: the result, or the command's error text.
boost::asio::awaitable<std::expected<LaunchResult, std::string>> launch_chromium_browser(
    ChromeParams params, BrowserChoice choice);

}  // namespace kestrow::commands::launch
