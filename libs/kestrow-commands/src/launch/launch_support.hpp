#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kestrow/utils/command_runner.hpp"
#include "kestrow/utils/json_codec.hpp"

// What every launcher and instruction command shares: the result record, the proxy address block,
// the checks on what goes into a command line, and the start of programs through the command runner.
namespace kestrow::commands::launch {

struct LaunchResult {
    bool success = false;
    std::optional<std::string> message;
    std::optional<std::string> error;
    std::optional<bool> copyable;
    std::optional<std::string> code;
    utils::Json metadata;  // null when unset

    static LaunchResult started() { return LaunchResult{true}; }
    static LaunchResult success_with_message(std::string message);
    static LaunchResult success_copyable(std::string message);
    static LaunchResult success_copyable_with_metadata(std::string message, utils::Json metadata);
    static LaunchResult failure(std::string error);
    static LaunchResult error_with_code(std::string error, std::string code);

    utils::Json to_json() const;
};

struct ProxyConfigParams {
    std::string host;
    std::uint16_t port = 0;
    std::string http_proxy;
    std::string https_proxy;
};

constexpr auto json_record(std::type_identity<ProxyConfigParams>) {
    return utils::JsonRecordDesc{"struct ProxyConfigParams",
                                 utils::required_field("host", &ProxyConfigParams::host),
                                 utils::required_field("port", &ProxyConfigParams::port),
                                 utils::required_field("httpProxy", &ProxyConfigParams::http_proxy),
                                 utils::required_field("httpsProxy", &ProxyConfigParams::https_proxy)};
}

// The block as log lines show it, proxy credentials hidden.
std::string debug_form(const ProxyConfigParams& config);

// A variable name a shell and the environment take as it is: a letter or "_", then letters, digits, "_".
bool is_safe_env_name(std::string_view name);
// A profile name that is one plain directory name: letters, digits, space, ".", "_", "-"; not "." or "..".
bool is_safe_profile_name(std::string_view name);
// An absolute http or https URL.
bool is_http_url(std::string_view url);
// The text in POSIX single quotes, so a shell reads it as one literal word.
std::string shell_quote(std::string_view text);

// The terminal program: the user's $TERMINAL when set, else the system's x-terminal-emulator.
std::string terminal_program();
// The user's shell: $SHELL when set and valid text, else /bin/bash.
std::string user_shell();

// Starts a program and does not wait for it. `env` is added to the environment the program inherits;
// the proxy's own bypass-everything setting for its outgoing requests (no_proxy) is not passed on:
// the program gets the user's no_proxy as it was when this process started.
// Runs on the blocking pool.
boost::asio::awaitable<std::expected<void, std::string>> start_program(
    std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env = {});

// Runs a tool to its end on the blocking pool; the error when it cannot run.
boost::asio::awaitable<std::expected<utils::CommandOutput, std::string>> run_tool(
    std::vector<std::string> argv);

// The root certificate's path, creating and saving the root authority when its file is missing; the
// error texts are the launchers' own ("读取证书路径失败: {}" and the two others). Blocking.
std::expected<std::string, std::string> ensure_root_certificate_file();

}  // namespace kestrow::commands::launch
