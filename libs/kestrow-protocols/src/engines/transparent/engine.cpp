#include "kestrow/protocols/engines/transparent/engine.hpp"

#include "kestrow/net/close_quietly.hpp"
#include "kestrow/net/connection_manager.hpp"
#include "kestrow/net/tunnel.hpp"
#include "kestrow/protocols/engines/http1/engine/downstream_choice.hpp"
#include "kestrow/protocols/engines/http1/forward_request_with_context.hpp"
#include "kestrow/protocols/engines/http1/parser.hpp"
#include "kestrow/protocols/engines/http1/stream_io.hpp"
#include "kestrow/utils/log.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace kestrow::protocols::transparent {

namespace {

using http1::Http1Parser;
using utils::HttpError;

constexpr std::string_view kConnectEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";
constexpr std::uint64_t kBodyThresholdBytes = 10'485'760;

net::ConnectionManager bypass_connection_manager() {
    net::ConnectionManager manager;
    manager.connect_timeout = std::chrono::seconds(30);
    manager.dns_timeout = std::chrono::seconds(10);
    return manager;
}

using net::close_quietly;

}  // namespace

utils::Result<bool> TransparentEngine::should_bypass_domain(
    std::string_view target, const rules::bypass::BypassMatcher& bypass_matcher) {
    auto checked = Http1Parser::parse_connect_target(target);
    if (!checked)
        return std::unexpected(std::move(checked.error()));
    auto host = Http1Parser::extract_domain_from_target(*checked);
    if (!host)
        return std::unexpected(std::move(host.error()));
    return bypass_matcher.should_bypass(*host);
}

boost::asio::awaitable<utils::Result<bool>> TransparentEngine::handle_connect_bypass(
    boost::asio::ip::tcp::socket& client, std::string target, std::string connection_id,
    std::shared_ptr<rules::bypass::BypassMatcher> bypass_matcher,
    std::shared_ptr<rules::bypass::BypassMatcher> downstream_matcher,
    std::shared_ptr<core::DownstreamProxy> downstream_proxy, const rules::dns::DnsConfigs& dns_configs) {
    const auto log = utils::logger();
    if (!bypass_matcher)
        co_return false;
    auto bypass = should_bypass_domain(target, *bypass_matcher);
    if (!bypass)
        co_return std::unexpected(std::move(bypass.error()));
    if (!*bypass)
        co_return false;
    auto checked = Http1Parser::parse_connect_target(target);
    if (!checked)
        co_return std::unexpected(std::move(checked.error()));
    auto host = Http1Parser::extract_domain_from_target(*checked);
    if (!host)
        co_return std::unexpected(std::move(host.error()));
    log->info("Connection {}: Domain {} is in bypass list, using transparent tunnel for CONNECT",
              connection_id, *host);

    if (const auto error = co_await http1::write_all(client, http1::as_bytes(kConnectEstablished))) {
        co_return std::unexpected(
            HttpError::ConnectionFailed("Failed to send CONNECT response: " + utils::io_error_text(error)));
    }
    // A TCP socket holds nothing back, so the flush has nothing to fail on.

    auto proxy = http1::engine::choose_downstream_proxy(downstream_proxy, downstream_matcher, *host);
    if (!proxy)
        co_return std::unexpected(std::move(proxy.error()));
    auto connected = co_await bypass_connection_manager().connect_to_target_simple_with_rule_dns(
        *checked, *proxy, &dns_configs, std::nullopt);
    if (!connected)
        co_return std::unexpected(std::move(connected.error()));

    auto relayed = co_await net::tunnel_streams(client, connected->stream);
    close_quietly(connected->stream);
    if (!relayed)
        co_return std::unexpected(std::move(relayed.error()));
    log->info("Connection {}: Transparent tunnel closed ({} bytes sent, {} bytes received)", connection_id,
              relayed->first, relayed->second);
    co_return true;
}

boost::asio::awaitable<utils::Result<void>> TransparentEngine::handle_http_bypass(
    const std::string& connection_id, boost::asio::ip::tcp::socket& client,
    const http1::Http1Request& request, http1::ReadBuffer& head_buffer,
    const http1::engine::HandleConnectionRuleContext& rules) {
    const auto host_value = request.get_header("Host");
    const std::string_view tested =
        host_value ? std::string_view(*host_value).substr(0, std::string_view(*host_value).find(':'))
                   : std::string_view{};
    utils::logger()->info("连接 {}：域名: {} 在绕过列表中，直接转发 HTTP 请求", connection_id, tested);
    if (!host_value)
        co_return std::unexpected(HttpError::InvalidHttpRequest("缺少 Host 头"));
    auto target = Http1Parser::parse_target_address(*host_value);
    if (!target)
        co_return std::unexpected(std::move(target.error()));
    auto domain = Http1Parser::extract_domain_from_target(*target);
    if (!domain)
        co_return std::unexpected(std::move(domain.error()));

    auto proxy =
        http1::engine::choose_downstream_proxy(rules.downstream_proxy, rules.downstream_matcher, *domain);
    if (!proxy)
        co_return std::unexpected(std::move(proxy.error()));
    auto connected = co_await bypass_connection_manager().connect_to_target_simple_with_rule_dns(
        *target, *proxy, &rules.dns_configs, std::nullopt);
    if (!connected)
        co_return std::unexpected(std::move(connected.error()));
    std::fputs(fmt::format("Connection {}: HTTP bypassed\n", connection_id).c_str(), stdout);

    const auto context = http1::helper::ForwardRuleContext::with_rate_limits_and_body_policy(
        std::nullopt, http1::helper::BodyPolicy{kBodyThresholdBytes, kBodyThresholdBytes, false});
    auto upstream = std::move(connected->stream);
    if (auto sent = co_await http1::helper::forward_request_with_context(upstream, request, context); !sent) {
        close_quietly(upstream);
        co_return std::unexpected(std::move(sent.error()));
    }
    if (!head_buffer.empty()) {
        if (const auto error = co_await http1::write_all(upstream, head_buffer.data())) {
            close_quietly(upstream);
            co_return std::unexpected(HttpError::from_io(error));
        }
        head_buffer.clear();
    }
    auto relayed = co_await net::tunnel_streams(client, upstream);
    close_quietly(upstream);
    if (!relayed)
        co_return std::unexpected(std::move(relayed.error()));
    co_return utils::Result<void>{};
}

}  // namespace kestrow::protocols::transparent
