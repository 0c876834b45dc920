#include "kestrow/net/connection_manager.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kestrow/core/socket_address.hpp"
#include "kestrow/net/host_port.hpp"
#include "kestrow/net/own_listener.hpp"
#include "kestrow/net/tcp_connect.hpp"
#include "kestrow/net/upstream_route_key.hpp"
#include "kestrow/utils/blocking.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/parse_int.hpp"

namespace kestrow::net {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using utils::HttpError;
using utils::Result;

// Whole milliseconds since `start`, truncated.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// An address override may be written with brackets ("[::1]"); the literal inside counts.
std::optional<asio::ip::address> literal_address(std::string_view name) {
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    return parse_ip_literal(name);
}

bool force_downstream_dns_of(const std::shared_ptr<const DownstreamProxy>& downstream) {
    return downstream != nullptr && downstream->config().force_downstream_dns;
}

}  // namespace

Result<std::pair<std::string, std::uint16_t>> ConnectionManager::parse_host_port(std::string_view target) {
    std::string_view host;
    std::string_view port_text;
    if (target.starts_with('[')) {
        const auto close = target.find(']');
        if (close == std::string_view::npos || close + 1 >= target.size() || target[close + 1] != ':') {
            return std::unexpected(
                HttpError::InvalidHttpRequest(fmt::format("无效IPv6地址格式: {}", target)));
        }
        host = target.substr(1, close - 1);
        port_text = target.substr(close + 2);
    } else {
        const auto colon = target.rfind(':');
        if (colon == std::string_view::npos) {
            return std::unexpected(HttpError::InvalidHttpRequest(fmt::format("缺少端口: {}", target)));
        }
        host = target.substr(0, colon);
        port_text = target.substr(colon + 1);
    }
    const auto port = utils::parse_integer<std::uint16_t>(port_text);
    if (!port)
        return std::unexpected(HttpError::InvalidHttpRequest(fmt::format("无效端口: {}", target)));
    return std::pair{std::string(host), *port};
}

asio::awaitable<Result<ConnectionResult>> ConnectionManager::connect_to_target_simple(
    std::string target, std::shared_ptr<const DownstreamProxy> downstream,
    const rules::dns::DnsConfigs* dns_configs) const {
    co_return co_await connect_to_target_simple_with_rule_dns(std::move(target), std::move(downstream),
                                                              dns_configs, std::nullopt);
}

asio::awaitable<Result<ConnectionResult>> ConnectionManager::connect_to_target_simple_with_rule_dns(
    std::string target, std::shared_ptr<const DownstreamProxy> downstream,
    const rules::dns::DnsConfigs* dns_configs, std::optional<std::string> rule_dns_ip) const {
    auto parsed = parse_host_port(target);
    if (!parsed)
        co_return std::unexpected(parsed.error());
    const auto& [host, port] = *parsed;

    const bool force_downstream_dns = force_downstream_dns_of(downstream);
    utils::logger()->debug("DNS解析 | host={} port={} force_downstream_dns={}", host, port,
                           force_downstream_dns);

    const auto selection = select_dns_override(host, force_downstream_dns, dns_configs, rule_dns_ip);
    if (selection) {
        utils::logger()->debug("[DNS] 使用覆盖映射 | {} -> {} ({})", host, selection->ip,
                               core::diagnostic_name(selection->source));
    }
    const std::string connect_name = selection ? selection->ip : host;

    // Awaited in separate branches: g++ 12 mishandles co_await inside a conditional expression.
    Result<ConnectionResult> result = std::unexpected(HttpError::Internal("not connected"));
    if (downstream) {
        result = co_await connect_via_proxy(*downstream, connect_name, port);
    } else {
        result = co_await connect_direct_with_dns(connect_name, port);
    }
    if (!result || !selection)
        co_return result;

    // The session shows the override, not the step that carried it out.
    if (downstream) {
        result->dns_result = core::DnsResult{host, selection->ip, 0, selection->source};
    } else if (result->dns_result) {
        result->dns_result->domain = host;
        result->dns_result->source = selection->source;
    }
    co_return result;
}

asio::awaitable<Result<ConnectionResult>> ConnectionManager::connect_via_proxy(const DownstreamProxy& proxy,
                                                                               const std::string& name,
                                                                               std::uint16_t port) const {
    utils::logger()->debug("[TCP] 通过外部代理连接 | target={} proxy={}", join_host_port(name, port),
                           debug_text(proxy.config()));
    const auto start = std::chrono::steady_clock::now();
    ProxyConnectLimits limits;
    limits.dns = dns_timeout;
    limits.connect = connect_timeout;
    limits.tunnel = !(plain_http_to_proxy && proxy.config().proxy_type == DownstreamProxyType::Http);
    auto stream = co_await proxy.connect(name, port, limits);
    if (!stream)
        co_return std::unexpected(stream.error());
    const std::uint64_t tcp_ms = elapsed_ms(start);

    std::optional<tcp::endpoint> proxy_address;
    boost::system::error_code ec;
    if (const auto peer = stream->remote_endpoint(ec); !ec)
        proxy_address = peer;
    const auto literal = literal_address(name);
    const tcp::endpoint server_address(literal ? *literal : asio::ip::address(asio::ip::address_v4::any()),
                                       port);
    utils::logger()->debug("[TCP] 代理连接成功 | proxy_addr={} elapsed={}ms",
                           proxy_address ? fmt::format("Some({})", core::socket_address_text(*proxy_address))
                                         : std::string("None"),
                           tcp_ms);
    co_return ConnectionResult{std::move(*stream), std::nullopt, server_address, proxy_address, 0, tcp_ms};
}

asio::awaitable<Result<ConnectionResult>> ConnectionManager::connect_direct_with_dns(
    const std::string& name, std::uint16_t port) const {
    const auto dns_start = std::chrono::steady_clock::now();
    std::vector<tcp::endpoint> addresses;
    if (const auto literal = literal_address(name)) {
        utils::logger()->debug("[DNS] 跳过解析（已是IP地址）| host={} port={}", name, port);
        addresses.emplace_back(*literal, port);
    } else {
        const std::string lookup_text = join_host_port(name, port);
        const Lookup resolve = lookup ? lookup : Lookup(&system_lookup);
        // getaddrinfo blocks and cannot be interrupted: it runs on the blocking pool, and only
        // the wait for it is limited, so one slow name holds up no other connection.
        // A named callable: g++ 12 corrupts temporaries that live across a co_await.
        auto work = [resolve, name, port]() { return resolve(name, port); };
        auto looked_up = co_await utils::run_blocking(std::move(work), dns_timeout);
        if (!looked_up) {
            if (looked_up.error().kind == utils::BlockingError::Kind::TimedOut) {
                co_return std::unexpected(
                    HttpError::ConnectionFailed(fmt::format("DNS解析超时: {}", lookup_text)));
            }
            co_return std::unexpected(HttpError::ConnectionFailed(
                fmt::format("DNS解析失败 {}: {}", lookup_text, looked_up.error().message)));
        }
        if (!*looked_up) {
            co_return std::unexpected(HttpError::ConnectionFailed(
                fmt::format("DNS解析失败 {}: {}", lookup_text, looked_up->error())));
        }
        addresses = std::move(**looked_up);
        if (addresses.empty()) {
            co_return std::unexpected(
                HttpError::ConnectionFailed(fmt::format("DNS解析无结果: {}", lookup_text)));
        }
        utils::logger()->debug("[DNS] 解析完成 | host={} resolved={} elapsed={}ms", name,
                               core::socket_address_text(addresses.front()), elapsed_ms(dns_start));
    }
    const std::uint64_t dns_ms = elapsed_ms(dns_start);

    // Addresses that lead back into the proxy are never tried; with none left the target is refused.
    const auto first_own = std::find_if(addresses.begin(), addresses.end(), is_own_listener);
    if (first_own != addresses.end()) {
        const tcp::endpoint refused = *first_own;
        std::erase_if(addresses, is_own_listener);
        if (addresses.empty()) {
            utils::logger()->warn("[TCP] 拒绝连接代理自身的监听地址 | host={} address={}", name,
                                  core::socket_address_text(refused));
            co_return std::unexpected(own_listener_refusal(refused));
        }
    }

    const auto tcp_start = std::chrono::steady_clock::now();
    auto connected = co_await connect_in_order(std::move(addresses), connect_timeout);
    if (!connected) {
        if (connected.error().timed_out)
            co_return std::unexpected(HttpError::ConnectionTimeout());
        co_return std::unexpected(HttpError::ConnectionFailed(
            fmt::format("TCP连接失败 {}: {}", core::socket_address_text(connected.error().address),
                        connected.error().error_text)));
    }
    const std::uint64_t tcp_ms = elapsed_ms(tcp_start);
    auto& [socket, address] = *connected;
    utils::logger()->debug("[TCP] 连接成功 | target={} elapsed={}ms", core::socket_address_text(address),
                           tcp_ms);
    core::DnsResult dns_result{name, address.address().to_string(), dns_ms, core::DnsSource::SystemResolver};
    co_return ConnectionResult{
        std::move(socket), std::move(dns_result), address, std::nullopt, dns_ms, tcp_ms};
}

Result<UpstreamRouteKey> build_upstream_route_key(std::string_view target,
                                                  const std::shared_ptr<const DownstreamProxy>& downstream,
                                                  const rules::dns::DnsConfigs* dns_configs,
                                                  const std::optional<std::string>& rule_dns_ip) {
    auto parsed = ConnectionManager::parse_host_port(target);
    if (!parsed)
        return std::unexpected(parsed.error());
    const bool force_downstream_dns = force_downstream_dns_of(downstream);
    auto selection = select_dns_override(parsed->first, force_downstream_dns, dns_configs, rule_dns_ip);
    UpstreamRouteKey key;
    key.target = std::string(target);
    if (selection)
        key.dns_override = std::move(selection->ip);
    key.via_downstream = downstream != nullptr;
    key.force_downstream_dns = force_downstream_dns;
    return key;
}

}  // namespace kestrow::net
