#include "kestrow/platform/system_proxy/networksetup.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <chrono>

#include "kestrow/platform/debug_quote.hpp"
#include "kestrow/utils/json_writer.hpp"
#include "kestrow/utils/parse_int.hpp"

namespace kestrow::platform::macos {
namespace {

constexpr std::string_view kWhitespace = " \t\r\n\v\f";
// The tool answers within a second or two; the limit only guards against a hung child.
constexpr std::chrono::seconds kToolLimit{60};

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kWhitespace);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(kWhitespace);
    return text.substr(first, last - first + 1);
}

std::string debug_list(const std::vector<std::string>& arguments) {
    std::string out = "[";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += quote_debug(std::string_view(arguments[i]));
    }
    out += "]";
    return out;
}

std::expected<std::string, std::string> run_tool(utils::CommandRunner& runner,
                                                 const std::vector<std::string>& arguments) {
    utils::CommandSpec invocation;
    invocation.argv.reserve(arguments.size() + 1);
    invocation.argv.emplace_back("networksetup");
    invocation.argv.insert(invocation.argv.end(), arguments.begin(), arguments.end());
    invocation.timeout = kToolLimit;
    auto output = runner.run(invocation);
    if (!output) {
        return std::unexpected(output.error());
    }
    if (!output->success()) {
        return std::unexpected(fmt::format("networksetup {} failed: {}", debug_list(arguments),
                                           trim(utils::to_valid_utf8(output->stderr_text))));
    }
    return utils::to_valid_utf8(output->stdout_text);
}

}  // namespace

std::expected<void, std::string> run_networksetup(utils::CommandRunner& runner,
                                                  const std::vector<std::string>& arguments) {
    auto output = run_tool(runner, arguments);
    if (!output)
        return std::unexpected(output.error());
    return {};
}

std::expected<std::string, std::string> run_networksetup_output(utils::CommandRunner& runner,
                                                                const std::vector<std::string>& arguments) {
    return run_tool(runner, arguments);
}

std::expected<std::vector<std::string>, std::string> list_network_services(utils::CommandRunner& runner) {
    auto output = run_networksetup_output(runner, {"-listallnetworkservices"});
    if (!output)
        return std::unexpected(output.error());
    std::vector<std::string> services;
    std::string_view text = *output;
    bool header = true;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (header) {
            header = false;  // the tool's explanatory first line
            continue;
        }
        line = trim(line);
        if (line.starts_with('*')) {
            line.remove_prefix(std::min(line.find_first_not_of('*'), line.size()));
            line = trim(line);
        }
        if (!line.empty())
            services.emplace_back(line);
    }
    return services;
}

std::expected<void, std::string> set_proxy_for_all_services(utils::CommandRunner& runner, bool enable,
                                                            std::string_view host, std::uint16_t port) {
    auto services = list_network_services(runner);
    if (!services)
        return std::unexpected(services.error());
    if (services->empty())
        return std::unexpected(std::string("No network services found"));
    const std::string port_text = std::to_string(port);
    const std::string host_text(host);
    std::vector<std::string> failures;
    for (const auto& service : *services) {
        std::vector<std::vector<std::string>> commands;
        if (enable) {
            commands = {{"-setwebproxy", service, host_text, port_text},
                        {"-setwebproxystate", service, "on"},
                        {"-setsecurewebproxy", service, host_text, port_text},
                        {"-setsecurewebproxystate", service, "on"},
                        {"-setsocksfirewallproxy", service, host_text, port_text},
                        {"-setsocksfirewallproxystate", service, "on"},
                        {"-setautoproxystate", service, "off"}};
        } else {
            commands = {{"-setwebproxystate", service, "off"},
                        {"-setsecurewebproxystate", service, "off"},
                        {"-setsocksfirewallproxystate", service, "off"}};
        }
        for (const auto& command : commands) {
            if (auto ran = run_networksetup(runner, command); !ran) {
                failures.push_back(fmt::format("{}: {}", service, ran.error()));
                break;
            }
        }
    }
    if (!failures.empty()) {
        return std::unexpected(
            fmt::format("Failed to update system proxy for some services: {}", fmt::join(failures, "; ")));
    }
    return {};
}

std::expected<ProxySetting, std::string> get_proxy_status_for_all_services(utils::CommandRunner& runner) {
    auto services = list_network_services(runner);
    if (!services)
        return std::unexpected(services.error());
    if (services->empty())
        return std::unexpected(std::string("No network services found"));
    static constexpr std::array<const char*, 3> kQueries{"-getwebproxy", "-getsecurewebproxy",
                                                         "-getsocksfirewallproxy"};
    for (const auto& service : *services) {
        for (const char* query : kQueries) {
            auto output = run_networksetup_output(runner, {query, service});
            if (!output)
                continue;  // a failed query is skipped
            if (parse(*output, "Enabled:") != "Yes")
                continue;
            ProxySetting setting;
            setting.enabled = true;
            setting.host = parse(*output, "Server:");
            setting.port = utils::parse_integer<std::uint16_t>(parse(*output, "Port:")).value_or(0);
            return setting;
        }
    }
    return ProxySetting{};
}

std::string parse(std::string_view output, std::string_view key) {
    const auto found = output.find(key);
    if (found == std::string_view::npos)
        return {};
    auto rest = output.substr(found + key.size());
    rest = rest.substr(0, rest.find('\n'));
    return std::string(trim(rest));
}

}  // namespace kestrow::platform::macos
