#include "launch/browser_launch.hpp"

#include <chrono>

#include <fmt/format.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kestrow/platform/home_dir.hpp"
#include "kestrow/rules/forward_config/builtin_rules.hpp"
#include "kestrow/utils/blocking.hpp"
#include "kestrow/utils/log.hpp"

namespace kestrow::commands::launch {

namespace {

namespace asio = boost::asio;

constexpr int kCloseChecks = 20;
constexpr auto kCloseCheckPause = std::chrono::milliseconds{200};
constexpr auto kAfterKillPause = std::chrono::milliseconds{400};

asio::awaitable<void> pause_launch(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<bool> is_browser_running(const BrowserKind& kind) {
    for (const std::string_view name : kind.process_names) {
        std::vector<std::string> argv{"pgrep", "-x", std::string(name)};
        auto found = co_await run_tool(std::move(argv));
        if (found && found->success()) {
            co_return true;
        }
    }
    co_return false;
}

asio::awaitable<std::expected<void, std::string>> close_existing_browser(const BrowserKind& kind) {
    for (const std::string_view name : kind.process_names) {
        std::vector<std::string> argv{"pkill", "-TERM", "-x", std::string(name)};
        (void)co_await run_tool(std::move(argv));
    }
    for (int i = 0; i < kCloseChecks; ++i) {
        if (!co_await is_browser_running(kind)) {
            co_return std::expected<void, std::string>{};
        }
        co_await pause_launch(kCloseCheckPause);
    }
    for (const std::string_view name : kind.process_names) {
        std::vector<std::string> argv{"pkill", "-9", "-x", std::string(name)};
        (void)co_await run_tool(std::move(argv));
    }
    co_await pause_launch(kAfterKillPause);
    if (co_await is_browser_running(kind)) {
        co_return std::unexpected(fmt::format("关闭 {} 失败，请手动关闭后重试", kind.display_name));
    }
    co_return std::expected<void, std::string>{};
}

}  // namespace

const BrowserKind& browser_kind(BrowserChoice choice) {
    static const BrowserKind chrome{BrowserChoice::Chrome,
                                    "Chrome",
                                    "chrome",
                                    {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser"},
                                    {"chrome", "chromium"},
                                    "未找到 Chrome 浏览器。请确保已安装 Google Chrome 或 Chromium。"};
    static const BrowserKind edge{BrowserChoice::Edge,
                                  "Edge",
                                  "edge",
                                  {"microsoft-edge", "microsoft-edge-stable"},
                                  {"msedge"},
                                  "未找到 Edge 浏览器。请确保已安装 Microsoft Edge。"};
    return choice == BrowserChoice::Chrome ? chrome : edge;
}

std::optional<std::filesystem::path> resolve_browser_executable(const BrowserKind& kind) {
    for (const std::string_view program : kind.programs) {
        if (auto found = utils::find_executable(program)) {
            return found;
        }
    }
    return std::nullopt;
}

std::string interception_check_page() {
    return fmt::format("https://{}", rules::forward_config::kInterceptionCheckHost);
}

std::vector<std::string> build_chromium_launch_args(const std::optional<std::string>& user_data_dir,
                                                    std::string_view proxy_server,
                                                    const std::optional<std::string>& url, bool existing) {
    std::vector<std::string> args;
    if (existing) {
        args = {fmt::format("--proxy-server={}", proxy_server), "--restore-last-session", "--no-first-run",
                "--no-default-browser-check"};
        if (url) {
            args.emplace_back("--");
            args.push_back(*url);
        }
        return args;
    }
    args = {fmt::format("--user-data-dir={}", user_data_dir.value_or("")),
            fmt::format("--proxy-server={}", proxy_server), "--no-first-run", "--no-default-browser-check",
            "--disable-background-networking", "--disable-sync",
            "--disable-features=ChromeWhatsNewUI,SidePanelPinning",
            // Component updates go to a source that cannot answer, so they never reach the network.
            "--component-updater=url-source=http://updates.localhost:0",
            "--check-for-update-interval=31536000", "--", url.value_or(interception_check_page())};
    return args;
}

utils::Json browser_availability_json() {
    const bool chrome = resolve_browser_executable(browser_kind(BrowserChoice::Chrome)).has_value();
    const bool edge = resolve_browser_executable(browser_kind(BrowserChoice::Edge)).has_value();
    utils::Json out = utils::Json::object();
    out["chrome"] = chrome;
    out["edge"] = edge;
    out["preferred"] = chrome ? utils::Json("chrome") : edge ? utils::Json("edge") : utils::Json();
    return out;
}

asio::awaitable<std::expected<LaunchResult, std::string>> launch_chromium_browser(ChromeParams params,
                                                                                  BrowserChoice choice) {
    const BrowserKind& kind = browser_kind(choice);
    utils::logger()->info("launch_{}: profile={}, proxy={}", kind.lower_name, params.profile,
                          params.proxy_server);
    const bool existing = params.mode && *params.mode == "existing";
    // What goes into the command line is checked before anything is closed or started.
    if (!is_safe_profile_name(params.profile)) {
        co_return LaunchResult::failure("配置名称只能包含字母、数字、空格、点、下划线和连字符");
    }
    if (params.url && !is_http_url(*params.url)) {
        co_return LaunchResult::failure("只能打开 http 或 https 地址");
    }
    if (existing && co_await is_browser_running(kind)) {
        if (!params.close_confirmed.value_or(false)) {
            co_return LaunchResult::error_with_code(
                fmt::format("检测到已有 {} 进程，需确认关闭后才能接管默认配置", kind.display_name),
                "close_confirm_required");
        }
        if (auto closed = co_await close_existing_browser(kind); !closed) {
            co_return std::unexpected(std::move(closed.error()));
        }
    }
    auto resolve = [&kind] { return resolve_browser_executable(kind); };
    auto executable = co_await utils::run_blocking(std::move(resolve), std::chrono::seconds{10});
    if (!executable || !*executable) {
        co_return LaunchResult::failure(std::string(kind.not_found_text));
    }
    const auto home = platform::home_dir();
    const std::string profile_dir = fmt::format(
        "{}/.kestrow/{}-profiles/{}", home ? home->string() : std::string(), kind.lower_name, params.profile);
    std::vector<std::string> argv{(*executable)->string()};
    const auto args =
        build_chromium_launch_args(existing ? std::nullopt : std::optional<std::string>(profile_dir),
                                   params.proxy_server, params.url, existing);
    argv.insert(argv.end(), args.begin(), args.end());
    if (!existing) {
        auto create = [profile_dir] {
            std::error_code ignored;
            std::filesystem::create_directories(profile_dir, ignored);
        };
        (void)co_await utils::run_blocking(std::move(create), std::chrono::seconds{10});
    }
    if (auto started = co_await start_program(std::move(argv)); !started) {
        co_return LaunchResult::failure(fmt::format("启动 {} 失败: {}", kind.display_name, started.error()));
    }
    co_return LaunchResult::started();
}

}  // namespace kestrow::commands::launch
