#include "launch/launch_support.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>

#include <fmt/format.h>

#include "kestrow/crypto/root_ca.hpp"
#include "kestrow/utils/blocking.hpp"
#include "kestrow/utils/url.hpp"
#include "kestrow/utils/url_credentials.hpp"
#include "kestrow/utils/utf8.hpp"
#include "outgoing/request_composer.hpp"

namespace kestrow::commands::launch {

namespace {

namespace asio = boost::asio;

// A start returns as soon as the program runs; a tool such as pgrep answers at once.
constexpr auto kLaunchToolWait = std::chrono::seconds{35};

// The user's own bypass lists, read while the process starts: start-up then replaces them with "*"
// for the program's own requests, which a started program must not inherit.
struct StartupNoProxy {
    std::optional<std::string> lower;
    std::optional<std::string> upper;
};

StartupNoProxy read_startup_no_proxy() {
    StartupNoProxy out;
    if (const char* value = std::getenv("no_proxy")) {
        out.lower = value;
    }
    if (const char* value = std::getenv("NO_PROXY")) {
        out.upper = value;
    }
    return out;
}

const StartupNoProxy kStartupNoProxy = read_startup_no_proxy();

utils::Json optional_json(const std::optional<std::string>& value) {
    return value ? utils::Json(*value) : utils::Json();
}

}  // namespace

LaunchResult LaunchResult::success_with_message(std::string message) {
    LaunchResult result{true};
    result.message = std::move(message);
    return result;
}

LaunchResult LaunchResult::success_copyable(std::string message) {
    LaunchResult result = success_with_message(std::move(message));
    result.copyable = true;
    return result;
}

LaunchResult LaunchResult::success_copyable_with_metadata(std::string message, utils::Json metadata) {
    LaunchResult result = success_copyable(std::move(message));
    result.metadata = std::move(metadata);
    return result;
}

LaunchResult LaunchResult::failure(std::string error) {
    LaunchResult result;
    result.error = std::move(error);
    return result;
}

LaunchResult LaunchResult::error_with_code(std::string error, std::string code) {
    LaunchResult result = failure(std::move(error));
    result.code = std::move(code);
    return result;
}

utils::Json LaunchResult::to_json() const {
    utils::Json out = utils::Json::object();
    out["success"] = success;
    out["message"] = optional_json(message);
    out["error"] = optional_json(error);
    out["copyable"] = copyable ? utils::Json(*copyable) : utils::Json();
    out["code"] = optional_json(code);
    out["metadata"] = metadata;
    return out;
}

std::string debug_form(const ProxyConfigParams& config) {
    return fmt::format(
        "ProxyConfigParams {{ host: \"{}\", port: {}, http_proxy: \"{}\", https_proxy: \"{}\" }}",
        config.host, config.port, utils::mask_url_credentials(config.http_proxy),
        utils::mask_url_credentials(config.https_proxy));
}

bool is_safe_env_name(std::string_view name) {
    if (name.empty() || (name.front() >= '0' && name.front() <= '9')) {
        return false;
    }
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    return true;
}

bool is_safe_profile_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 128) {
        return false;
    }
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
              c == '.' || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

bool is_http_url(std::string_view url) {
    const auto parsed = utils::Url::parse(url);
    return parsed && (parsed->scheme() == "http" || parsed->scheme() == "https") && parsed->has_host();
}

std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += "'";
    return out;
}

std::string terminal_program() {
    if (const char* chosen = std::getenv("TERMINAL"); chosen != nullptr && *chosen != '\0') {
        return chosen;
    }
    return "x-terminal-emulator";
}

std::string user_shell() {
    if (const char* shell = std::getenv("SHELL");
        shell != nullptr && *shell != '\0' && utils::check_utf8(std::string_view(shell)).has_value()) {
        return shell;
    }
    return "/bin/bash";
}

asio::awaitable<std::expected<void, std::string>> start_program(
    std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env) {
    utils::CommandSpec request;
    request.argv = std::move(argv);
    // This process sets no_proxy to "*" for its own requests; a started program gets the user's own
    // setting back (or none), so that it still uses the proxy it is pointed at.
    request.env_remove = {"no_proxy", "NO_PROXY"};
    if (kStartupNoProxy.lower) {
        request.env_set.emplace_back("no_proxy", *kStartupNoProxy.lower);
    }
    if (kStartupNoProxy.upper) {
        request.env_set.emplace_back("NO_PROXY", *kStartupNoProxy.upper);
    }
    request.env_set.insert(request.env_set.end(), std::make_move_iterator(env.begin()),
                           std::make_move_iterator(env.end()));
    // A named work object: g++ 12 mishandles a lambda temporary with captures inside co_await.
    auto work = [request = std::move(request)] {
        return utils::default_command_runner()->start_detached(request);
    };
    auto started = co_await utils::run_blocking(std::move(work), kLaunchToolWait);
    if (!started) {
        co_return std::unexpected(started.error().message);
    }
    co_return std::move(*started);
}

asio::awaitable<std::expected<utils::CommandOutput, std::string>> run_tool(std::vector<std::string> argv) {
    utils::CommandSpec request;
    request.argv = std::move(argv);
    request.timeout = std::chrono::seconds{10};
    auto work = [request = std::move(request)] { return utils::default_command_runner()->run(request); };
    auto ran = co_await utils::run_blocking(std::move(work), kLaunchToolWait);
    if (!ran) {
        co_return std::unexpected(ran.error().message);
    }
    co_return std::move(*ran);
}

std::expected<std::string, std::string> ensure_root_certificate_file() {
    auto path = crypto::RootCA::cert_path();
    if (!path) {
        return std::unexpected(fmt::format("读取证书路径失败: {}", path.error().to_string()));
    }
    std::error_code error;
    if (!std::filesystem::exists(*path, error) || error) {
        auto root = crypto::RootCA::load_or_generate();
        if (!root) {
            return std::unexpected(fmt::format("生成 Root CA 失败: {}", root.error().to_string()));
        }
        if (auto saved = root->save(); !saved) {
            return std::unexpected(fmt::format("保存 Root CA 失败: {}", saved.error().to_string()));
        }
    }
    return utils::utf8_lossy(std::string_view(path->string()));
}

}  // namespace kestrow::commands::launch
