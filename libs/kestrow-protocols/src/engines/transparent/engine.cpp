#include "kestrow/protocols/engines/transparent/engine.hpp"

#include "kestrow/net/close_quietly.hpp"
#include "kestrow/net/closing_answer.hpp"
#include "kestrow/net/connection_manager.hpp"
#include "kestrow/net/own_listener.hpp"
#include "kestrow/net/tunnel.hpp"
#include "kestrow/protocols/engines/http1/body_relay.hpp"
#include "kestrow/protocols/engines/http1/message_framing.hpp"
#include "kestrow/protocols/engines/http1/parser.hpp"
#include "kestrow/protocols/engines/http1/stream_io.hpp"
#include "kestrow/protocols/engines/pipeline/forward_request_with_context.hpp"
#include "kestrow/protocols/engines/shared/downstream_choice.hpp"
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

// Tells the client why a target that leads back into the proxy is refused; false (nothing
// written) for every other connect failure.
boost::asio::awaitable<bool> answer_own_listener_refusal(boost::asio::ip::tcp::socket& client,
                                                         const HttpError& error) {
    if (!net::is_own_listener_refusal(error))
        co_return false;
    const std::string answer = net::own_listener_answer(error).text();
    (void)co_await http1::write_all(client, http1::as_bytes(answer));
    co_return true;
}

// One response head from the upstream, parsed, with its bytes as they arrived.
struct BypassResponseHead {
    http1::Http1Response response;
    http1::Bytes raw;
};

boost::asio::awaitable<utils::Result<BypassResponseHead>> read_bypass_response_head(
    boost::asio::ip::tcp::socket& upstream, http1::ReadBuffer& buffer) {
    auto end = co_await http1::detail::fill_head(upstream, buffer, http1::detail::HeadSide::Response);
    if (!end)
        co_return std::unexpected(std::move(end.error()));
    std::size_t head_length = 0;
    auto response = http1::detail::build_response(buffer.data().first(*end), head_length, false);
    if (!response)
        co_return std::unexpected(std::move(response.error()));
    const auto bytes = buffer.data().first(head_length);
    BypassResponseHead head{std::move(*response), http1::Bytes(bytes.begin(), bytes.end())};
    buffer.consume(head_length);
    co_return head;
}

// One bypassed exchange: the request head in origin form, its body by its own framing, then the
// server's answer unchanged (interim answers first) with its body by its framing. Nothing of the
// next request is sent along, so the connection loop reads and routes it by itself. True when the
// client connection can carry another request; false when it must end (the answer was delimited
// by the close, or the connection became a tunnel after a protocol switch).
boost::asio::awaitable<utils::Result<bool>> relay_bypass_exchange(
    boost::asio::ip::tcp::socket& client, boost::asio::ip::tcp::socket& upstream,
    const http1::Http1Request& request, http1::ReadBuffer& head_buffer,
    const pipeline::ForwardRuleContext& context) {
    if (auto sent = co_await pipeline::forward_request_with_context(upstream, request, context); !sent)
        co_return std::unexpected(std::move(sent.error()));
    http1::NoWriteLimit unpaced;
    const auto request_framing = http1::request_body_framing(request);
    auto body = co_await http1::stream_http_body(request_framing, client, upstream, head_buffer, unpaced,
                                                 nullptr, nullptr);
    if (!body)
        co_return std::unexpected(std::move(body.error()));

    http1::ReadBuffer upstream_buffer;
    for (;;) {
        auto head = co_await read_bypass_response_head(upstream, upstream_buffer);
        if (!head)
            co_return std::unexpected(std::move(head.error()));
        if (const auto error = co_await http1::write_all(client, head->raw))
            co_return std::unexpected(HttpError::from_io(error));
        const auto status = head->response.status;
        if (status == 101) {
            // The connection now speaks another protocol: whatever either side sent along goes on.
            if (const auto error = co_await http1::write_all(client, upstream_buffer.data()))
                co_return std::unexpected(HttpError::from_io(error));
            if (const auto error = co_await http1::write_all(upstream, head_buffer.data()))
                co_return std::unexpected(HttpError::from_io(error));
            upstream_buffer.clear();
            head_buffer.clear();
            auto relayed = co_await net::tunnel_streams(client, upstream);
            if (!relayed)
                co_return std::unexpected(std::move(relayed.error()));
            co_return false;
        }
        if (status >= 100 && status < 200)
            continue;
        const auto framing = http1::response_body_framing(head->response, request.method);
        auto relayed = co_await http1::stream_http_body(framing, upstream, client, upstream_buffer, unpaced,
                                                        nullptr, nullptr);
        if (!relayed)
            co_return std::unexpected(std::move(relayed.error()));
        co_return framing.mode != http1::BodyMode::UntilClose && head->response.is_keep_alive();
    }
}

}  // namespace

std::string bypass_host_of(std::string_view host_value) {
    auto host = Http1Parser::extract_domain_from_target(host_value);
    return host ? std::move(*host) : std::string(host_value);
}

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
    std::shared_ptr<core::DownstreamProxy> downstream_proxy, const rules::dns::DnsConfigs& dns_configs,
    http1::ReadBuffer& early_bytes) {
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
    auto relayed = co_await relay_bypassed(client, *checked, *host, connection_id, downstream_matcher,
                                           downstream_proxy, dns_configs, kConnectEstablished, early_bytes);
    if (!relayed)
        co_return std::unexpected(std::move(relayed.error()));
    co_return true;
}

boost::asio::awaitable<utils::Result<bool>> TransparentEngine::handle_http_bypass(
    const std::string& connection_id, boost::asio::ip::tcp::socket& client,
    const http1::Http1Request& request, http1::ReadBuffer& head_buffer,
    const shared::ConnectionRuleSettings& rules) {
    const auto host_value = request.get_header("Host");
    const auto tested = host_value ? bypass_host_of(*host_value) : std::string{};
    utils::logger()->info("连接 {}：域名: {} 在绕过列表中，直接转发 HTTP 请求", connection_id, tested);
    if (!host_value)
        co_return std::unexpected(HttpError::InvalidHttpRequest("缺少 Host 头"));
    auto target = Http1Parser::parse_target_address(*host_value);
    if (!target)
        co_return std::unexpected(std::move(target.error()));
    auto domain = Http1Parser::extract_domain_from_target(*target);
    if (!domain)
        co_return std::unexpected(std::move(domain.error()));

    auto proxy = shared::choose_downstream_proxy(rules.downstream_proxy, rules.downstream_matcher, *domain);
    if (!proxy)
        co_return std::unexpected(std::move(proxy.error()));
    auto connected = co_await bypass_connection_manager().connect_to_target_simple_with_rule_dns(
        *target, *proxy, &rules.dns_configs, std::nullopt);
    if (!connected) {
        if (co_await answer_own_listener_refusal(client, connected.error()))
            co_return false;
        co_return std::unexpected(std::move(connected.error()));
    }
    // Standard output is block-buffered when it is not a terminal: flush so the line is seen at once.
    std::fputs(fmt::format("Connection {}: HTTP bypassed\n", connection_id).c_str(), stdout);
    std::fflush(stdout);

    const auto context = pipeline::ForwardRuleContext::with_rate_limits_and_body_policy(
        rules.rate_limits, pipeline::BodyPolicy{kBodyThresholdBytes, kBodyThresholdBytes, false});
    auto upstream = std::move(connected->stream);
    auto exchanged = co_await relay_bypass_exchange(client, upstream, request, head_buffer, context);
    close_quietly(upstream);
    co_return exchanged;
}

}  // namespace kestrow::protocols::transparent

namespace kestrow::protocols::transparent {

boost::asio::awaitable<utils::Result<void>> TransparentEngine::relay_bypassed(
    boost::asio::ip::tcp::socket& client, const std::string& target, const std::string& host,
    const std::string& connection_id, const std::shared_ptr<rules::bypass::BypassMatcher>& downstream_matcher,
    const std::shared_ptr<core::DownstreamProxy>& downstream_proxy, const rules::dns::DnsConfigs& dns_configs,
    std::string_view answer, http1::ReadBuffer& early_bytes) {
    const auto log = utils::logger();
    // Connected before the answer, so that a target leading back into the proxy is told why
    // instead of getting a tunnel that closes at once.
    auto proxy = shared::choose_downstream_proxy(downstream_proxy, downstream_matcher, host);
    if (!proxy)
        co_return std::unexpected(std::move(proxy.error()));
    auto connected = co_await bypass_connection_manager().connect_to_target_simple_with_rule_dns(
        target, *proxy, &dns_configs, std::nullopt);
    if (!connected) {
        // A client that spoke TLS first cannot read a plain answer: it only sees the close. A CONNECT
        // client is told why its tunnel was not opened.
        if (!answer.empty()) {
            const std::string refusal = net::connect_failure_answer(connected.error()).text();
            (void)co_await http1::write_all(client, http1::as_bytes(refusal));
        }
        co_return std::unexpected(std::move(connected.error()));
    }

    if (!answer.empty()) {
        if (const auto error = co_await http1::write_all(client, http1::as_bytes(answer))) {
            close_quietly(connected->stream);
            co_return std::unexpected(
                HttpError::ConnectionFailed("Failed to send CONNECT response: " + utils::io_error_text(error))
                    .with_cause(HttpError::io_cause_of(error)));
        }
        // A TCP socket holds nothing back, so the flush has nothing to fail on.
    }

    // Bytes the client sent right behind its CONNECT head belong to the tunnel.
    if (!early_bytes.empty()) {
        if (const auto error = co_await http1::write_all(connected->stream, early_bytes.data())) {
            close_quietly(connected->stream);
            co_return std::unexpected(
                HttpError::ConnectionFailed("Tunnel failed: " + utils::io_error_text(error))
                    .with_cause(HttpError::io_cause_of(error)));
        }
        early_bytes.clear();
    }

    auto relayed = co_await net::tunnel_streams(client, connected->stream);
    close_quietly(connected->stream);
    if (!relayed)
        co_return std::unexpected(std::move(relayed.error()));
    log->info("Connection {}: Transparent tunnel closed ({} bytes sent, {} bytes received)", connection_id,
              relayed->first, relayed->second);
    co_return utils::Result<void>{};
}

}  // namespace kestrow::protocols::transparent
