// Launchers and setup instructions (module launch): browsers, terminals and applications started
// through the proxy, setup scripts, instruction texts, and the first test request through the proxy.
// Programs start through the command runner as argument vectors, never through a shell line, and
// everything that blocks (files, tools, starts) runs on the blocking pool.
#include <chrono>
#include <filesystem>

#include "kestrow/utils/ascii.hpp"
#include "kestrow/utils/blocking.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/path_text.hpp"
#include "kestrow/utils/url_credentials.hpp"
#include "kestrow/utils/utf8.hpp"
#include "launch/automatic_setup.hpp"
#include "launch/browser_launch.hpp"
#include "launch/instruction_texts.hpp"
#include "launch/launch_support.hpp"
#include "outgoing/network_info.hpp"
#include "outgoing/request_composer.hpp"
#include "router/command_call.hpp"

namespace kestrow::commands::launch {

struct TerminalParams {
    std::map<std::string, std::string> env;
};
constexpr auto json_record(std::type_identity<TerminalParams>) {
    return utils::JsonRecordDesc{"struct TerminalParams", utils::required_field("env", &TerminalParams::env)};
}

struct ElectronParams {
    std::string proxy_server;
};
constexpr auto json_record(std::type_identity<ElectronParams>) {
    return utils::JsonRecordDesc{"struct ElectronParams",
                                 utils::required_field("proxy_server", &ElectronParams::proxy_server)};
}

struct ElectronAppParams {
    utils::PathText path_to_application;
    std::string proxy_server;
};
constexpr auto json_record(std::type_identity<ElectronAppParams>) {
    return utils::JsonRecordDesc{
        "struct ElectronAppParams",
        utils::required_field("path_to_application", &ElectronAppParams::path_to_application),
        utils::required_field("proxy_server", &ElectronAppParams::proxy_server)};
}

struct DockerParams {
    ProxyConfigParams proxy_config;
};
constexpr auto json_record(std::type_identity<DockerParams>) {
    return utils::JsonRecordDesc{"struct DockerParams",
                                 utils::required_field("proxy_config", &DockerParams::proxy_config)};
}

struct JvmParams {
    std::string proxy_host;
    std::uint16_t proxy_port = 0;
};
constexpr auto json_record(std::type_identity<JvmParams>) {
    return utils::JsonRecordDesc{"struct JvmParams",
                                 utils::required_field("proxy_host", &JvmParams::proxy_host),
                                 utils::required_field("proxy_port", &JvmParams::proxy_port)};
}

struct MobileConfigParams {
    std::string type;
    ProxyConfigParams proxy_config;
};
constexpr auto json_record(std::type_identity<MobileConfigParams>) {
    return utils::JsonRecordDesc{"struct MobileConfigParams",
                                 utils::required_field("type", &MobileConfigParams::type),
                                 utils::required_field("proxy_config", &MobileConfigParams::proxy_config)};
}

struct ManualConfigParams {
    ProxyConfigParams proxy_config;
};
constexpr auto json_record(std::type_identity<ManualConfigParams>) {
    return utils::JsonRecordDesc{"struct ManualConfigParams",
                                 utils::required_field("proxy_config", &ManualConfigParams::proxy_config)};
}

struct OnboardingCurlParams {
    std::string host;
    std::uint16_t port = 0;
    std::string url;
    std::optional<std::uint16_t> timeout_secs;
};
constexpr auto json_record(std::type_identity<OnboardingCurlParams>) {
    return utils::JsonRecordDesc{"struct OnboardingCurlParams",
                                 utils::required_field("host", &OnboardingCurlParams::host),
                                 utils::required_field("port", &OnboardingCurlParams::port),
                                 utils::required_field("url", &OnboardingCurlParams::url),
                                 utils::optional_field("timeout_secs", &OnboardingCurlParams::timeout_secs)};
}

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr auto kLaunchFileWait = std::chrono::seconds{60};

CommandAnswer launch_answer(const LaunchResult& result) {
    return json_answer(result.to_json());
}

// The running program's executable for a path: the file itself, or the first file in a macOS-style
// bundle's Contents/MacOS directory.
std::expected<fs::path, std::string> resolve_electron_executable(const fs::path& path) {
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
        return path;
    }
    const std::string extension = path.extension().string();
    if (extension.size() == 4 && utils::equals_ignoring_ascii_case(extension, ".app")) {
        const fs::path macos = path / "Contents" / "MacOS";
        fs::directory_iterator it(macos, error);
        if (error) {
            return std::unexpected(fmt::format("读取 Electron app 包失败: {}", error.message()));
        }
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error) {
                break;
            }
            std::error_code ignored;
            if (fs::is_regular_file(it->path(), ignored)) {
                return it->path();
            }
        }
        if (error) {
            return std::unexpected(fmt::format("读取 Electron app 内容失败: {}", error.message()));
        }
        return std::unexpected(std::string("无法在 .app 中找到可执行文件"));
    }
    return std::unexpected(std::string("请选择可执行文件或 .app 应用包"));
}

asio::awaitable<std::string> lan_ip_for_instructions() {
    auto ip = co_await utils::run_blocking([] { return outgoing::get_lan_ip(); }, std::chrono::seconds{35});
    co_return ip ? std::move(*ip) : std::string("127.0.0.1");
}

asio::awaitable<CommandAnswer> get_available_browsers_command(CommandCall&) {
    auto availability =
        co_await utils::run_blocking([] { return browser_availability_json(); }, kLaunchFileWait);
    if (!availability) {
        co_return error_answer(availability.error().message);
    }
    co_return json_answer(*availability);
}

asio::awaitable<CommandAnswer> launch_browser_command(CommandCall& call, BrowserChoice choice) {
    auto params = call.arg<ChromeParams>("params");
    if (!params) {
        co_return error_answer(std::move(params.error()));
    }
    auto result = co_await launch_chromium_browser(std::move(*params), choice);
    if (!result) {
        co_return error_answer(std::move(result.error()));
    }
    co_return launch_answer(*result);
}

asio::awaitable<CommandAnswer> launch_chrome_command(CommandCall& call) {
    co_return co_await launch_browser_command(call, BrowserChoice::Chrome);
}

asio::awaitable<CommandAnswer> launch_edge_command(CommandCall& call) {
    co_return co_await launch_browser_command(call, BrowserChoice::Edge);
}

asio::awaitable<CommandAnswer> launch_terminal_command(CommandCall& call) {
    auto params = call.arg<TerminalParams>("params");
    if (!params) {
        co_return error_answer(std::move(params.error()));
    }
    std::vector<std::string> shown;
    std::vector<std::pair<std::string, std::string>> env;
    for (const auto& [name, value] : params->env) {
        shown.push_back(fmt::format("\"{}\": \"{}\"", name, utils::mask_url_credentials(value)));
        env.emplace_back(name, value);
    }
    utils::logger()->info("launch_terminal: env={{{}}}", fmt::join(shown, ", "));
    for (const auto& [name, value] : env) {
        if (!is_safe_env_name(name)) {
            co_return launch_answer(LaunchResult::failure(fmt::format("环境变量名无效: {}", name)));
        }
    }
    // The variables travel in the new terminal's environment, which its shell inherits: nothing of
    // them is ever read as shell code.
    std::vector<std::string> argv{terminal_program()};
    if (auto started = co_await start_program(std::move(argv), std::move(env)); !started) {
        co_return launch_answer(LaunchResult::failure(fmt::format("启动终端失败: {}", started.error())));
    }
    co_return launch_answer(LaunchResult::started());
}

asio::awaitable<CommandAnswer> launch_electron_command(CommandCall& call) {
    auto params = call.arg<ElectronParams>("params");
    if (!params) {
        co_return error_answer(std::move(params.error()));
    }
    utils::logger()->info("launch_electron: proxy={}", params->proxy_server);
    co_return launch_answer(LaunchResult::success_copyable(electron_instructions(params->proxy_server)));
}

struct ElectronStart {
    std::optional<LaunchResult> refused;  // a result for the user
    std::optional<std::string> error;     // the command's error text
    fs::path executable;
    std::string cert_path;
};

ElectronStart prepare_electron_start(const std::string& path_text) {
    const fs::path path(path_text);
    std::error_code error;
    (void)fs::status(path, error);
    if (error || !fs::exists(path, error)) {
        return {LaunchResult::failure("应用路径不存在")};
    }
    auto executable = resolve_electron_executable(path);
    if (!executable) {
        return {LaunchResult::failure(std::move(executable.error()))};
    }
    auto cert = ensure_root_certificate_file();
    if (!cert) {
        return {std::nullopt, std::move(cert.error())};
    }
    return {std::nullopt, std::nullopt, std::move(*executable), std::move(*cert)};
}

asio::awaitable<CommandAnswer> launch_electron_app_command(CommandCall& call) {
    auto params = call.arg<ElectronAppParams>("params");
    if (!params) {
        co_return error_answer(std::move(params.error()));
    }
    utils::logger()->info("launch_electron_app: path={}, proxy={}", params->path_to_application.value,
                          params->proxy_server);
    auto work = [path = params->path_to_application.value] { return prepare_electron_start(path); };
    auto prepared = co_await utils::run_blocking(std::move(work), kLaunchFileWait);
    if (!prepared) {
        co_return error_answer(prepared.error().message);
    }
    if (prepared->refused) {
        co_return launch_answer(*prepared->refused);
    }
    if (prepared->error) {
        co_return error_answer(std::move(*prepared->error));
    }
    const std::string proxy_url = fmt::format("http://{}", params->proxy_server);
    std::vector<std::pair<std::string, std::string>> env;
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) {
        env.emplace_back(name, proxy_url);
    }
    for (const char* name : {"SSL_CERT_FILE", "NODE_EXTRA_CA_CERTS", "REQUESTS_CA_BUNDLE"}) {
        env.emplace_back(name, prepared->cert_path);
    }
    std::vector<std::string> argv{prepared->executable.string(),
                                  fmt::format("--proxy-server={}", params->proxy_server)};
    auto started = co_await start_program(std::move(argv), std::move(env));
    if (!started) {
        co_return launch_answer(
            LaunchResult::failure(fmt::format("启动 Electron 应用失败: {}", started.error())));
    }
    co_return launch_answer(LaunchResult::success_with_message("Electron 应用已启动并注入代理参数"));
}

asio::awaitable<CommandAnswer> launch_docker_command(CommandCall& call) {
    auto params = call.arg<DockerParams>("params");
    if (!params) {
        co_return error_answer(std::move(params.error()));
    }
    utils::logger()->info("launch_docker: config={}", debug_form(params->proxy_config));
    co_return launch_answer(docker_instructions(params->proxy_config.port));
}

asio::awaitable<CommandAnswer> launch_jvm_command(CommandCall& call) {
    auto params = call.arg<JvmParams>("params");
    if (!params) {
        co_return error_answer(std::move(params.error()));
    }
    utils::logger()->info("launch_jvm: host={}, port={}", params->proxy_host, params->proxy_port);
    co_return launch_answer(
        LaunchResult::success_copyable(jvm_instructions(params->proxy_host, params->proxy_port)));
}

asio::awaitable<std::expected<AutomaticSetupArtifacts, std::string>> prepared_setup(
    AutomaticSetupParams params) {
    auto work = [params = std::move(params)] { return prepare_automatic_setup_artifacts(params); };
    auto prepared = co_await utils::run_blocking(std::move(work), kLaunchFileWait);
    if (!prepared) {
        co_return std::unexpected(prepared.error().message);
    }
    co_return std::move(*prepared);
}

asio::awaitable<CommandAnswer> launch_automatic_setup_command(CommandCall& call) {
    auto params = call.arg<AutomaticSetupParams>("params");
    if (!params) {
        co_return error_answer(std::move(params.error()));
    }
    utils::logger()->info("launch_automatic_setup: host={}, port={}", params->proxy_config.host,
                          params->proxy_config.port);
    auto artifacts = co_await prepared_setup(*params);
    if (!artifacts) {
        co_return error_answer(std::move(artifacts.error()));
    }
    // The terminal runs the run script itself (a file, not a command line): it sources the settings
    // and then becomes the user's login shell.
    std::vector<std::string> argv{terminal_program(), "-e", artifacts->run_script_unix.string()};
    auto started = co_await start_program(std::move(argv));
    if (!started) {
        utils::logger()->warn("launch_automatic_setup: terminal not started: {}", started.error());
        co_return launch_answer(LaunchResult::failure("启动终端失败"));
    }
    co_return launch_answer(LaunchResult::success_copyable_with_metadata(
        setup_message(*artifacts), setup_metadata(*params, *artifacts)));
}

asio::awaitable<CommandAnswer> prepare_existing_terminal_setup_command(CommandCall& call) {
    auto params = call.arg<AutomaticSetupParams>("params");
    if (!params) {
        co_return error_answer(std::move(params.error()));
    }
    utils::logger()->info("prepare_existing_terminal_setup: host={}, port={}", params->proxy_config.host,
                          params->proxy_config.port);
    auto artifacts = co_await prepared_setup(*params);
    if (!artifacts) {
        co_return error_answer(std::move(artifacts.error()));
    }
    co_return launch_answer(LaunchResult::success_copyable_with_metadata(
        setup_message(*artifacts), setup_metadata(*params, *artifacts)));
}

asio::awaitable<CommandAnswer> show_mobile_config_command(CommandCall& call) {
    auto params = call.arg<MobileConfigParams>("params");
    if (!params) {
        co_return error_answer(std::move(params.error()));
    }
    utils::logger()->info("show_mobile_config: type={}, config={}", params->type,
                          debug_form(params->proxy_config));
    const std::string lan_ip = co_await lan_ip_for_instructions();
    co_return launch_answer(mobile_instructions(params->type, lan_ip, params->proxy_config.port));
}

asio::awaitable<CommandAnswer> show_manual_config_command(CommandCall& call) {
    auto params = call.arg<ManualConfigParams>("params");
    if (!params) {
        co_return error_answer(std::move(params.error()));
    }
    utils::logger()->info("show_manual_config: config={}", debug_form(params->proxy_config));
    const std::string lan_ip = co_await lan_ip_for_instructions();
    co_return launch_answer(manual_instructions(lan_ip, params->proxy_config.port));
}

utils::Json onboarding_result(bool success, std::optional<std::string> stdout_text,
                              std::optional<std::string> error) {
    utils::Json out = utils::Json::object();
    out["success"] = success;
    out["exit_code"] = success ? utils::Json(0) : utils::Json();
    out["stdout"] = stdout_text ? utils::Json(*stdout_text) : utils::Json();
    out["stderr"] = utils::Json();
    out["error"] = error ? utils::Json(*error) : utils::Json();
    return out;
}

std::string_view trim_onboarding_text(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

asio::awaitable<CommandAnswer> run_onboarding_curl_command(CommandCall& call) {
    auto params = call.arg<OnboardingCurlParams>("params");
    if (!params) {
        co_return error_answer(std::move(params.error()));
    }
    const std::string_view host = trim_onboarding_text(params->host);
    if (host.empty()) {
        co_return json_answer(onboarding_result(false, std::nullopt, "代理地址无效"));
    }
    if (!params->url.starts_with("http://") && !params->url.starts_with("https://")) {
        co_return json_answer(onboarding_result(false, std::nullopt, "测试请求地址无效"));
    }
    const unsigned limit = !params->timeout_secs        ? 15U
                           : *params->timeout_secs == 0 ? 1U
                                                        : *params->timeout_secs;
    outgoing::SendRequestParams request;
    request.url = params->url;
    request.method = "GET";
    request.proxy = fmt::format("http://{}:{}", host, params->port);
    auto response = co_await outgoing::send_request(std::move(request), std::chrono::seconds{limit});
    if (!response) {
        if (response.error().timed_out) {
            co_return json_answer(
                onboarding_result(false, std::nullopt, fmt::format("请求超时（{}s）", limit)));
        }
        co_return json_answer(onboarding_result(false, std::nullopt, std::move(response.error().text)));
    }
    const auto& body = (*response)["body"].get_ref<const std::string&>();
    const std::string_view trimmed = trim_onboarding_text(body);
    co_return json_answer(onboarding_result(
        true, trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed), std::nullopt));
}

}  // namespace

}  // namespace kestrow::commands::launch

namespace kestrow::commands {

namespace {

constexpr CommandHandlerEntry kLaunchCommandHandlers[] = {
    {"get_available_browsers", &launch::get_available_browsers_command},
    {"launch_chrome", &launch::launch_chrome_command},
    {"launch_edge", &launch::launch_edge_command},
    {"launch_terminal", &launch::launch_terminal_command},
    {"launch_electron", &launch::launch_electron_command},
    {"launch_electron_app", &launch::launch_electron_app_command},
    {"launch_docker", &launch::launch_docker_command},
    {"launch_jvm", &launch::launch_jvm_command},
    {"launch_automatic_setup", &launch::launch_automatic_setup_command},
    {"run_onboarding_curl", &launch::run_onboarding_curl_command},
    {"prepare_existing_terminal_setup", &launch::prepare_existing_terminal_setup_command},
    {"show_mobile_config", &launch::show_mobile_config_command},
    {"show_manual_config", &launch::show_manual_config_command},
};

}  // namespace

std::span<const CommandHandlerEntry> launch_command_handlers() {
    return kLaunchCommandHandlers;
}

}  // namespace kestrow::commands
