#pragma once

#include "kestrow/core/downstream/proxy.hpp"
#include "kestrow/protocols/engines/http1/http1_request.hpp"
#include "kestrow/protocols/engines/http1/read_buffer.hpp"
#include "kestrow/protocols/engines/shared/connection_contexts.hpp"
#include "kestrow/rules/bypass/bypass_matcher.hpp"
#include "kestrow/rules/dns/dns_configs.hpp"
#include "kestrow/utils/http_error.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace kestrow::protocols::transparent {

// Relays traffic of hosts on the bypass list byte for byte, with no session, no rules and no
// capture. Stateless.
struct TransparentEngine {
    // Whether the host of a CONNECT target "host:port" is on the bypass list; the parser's error
    // for a target it refuses.
    static utils::Result<bool> should_bypass_domain(std::string_view target,
                                                    const rules::bypass::BypassMatcher& bypass_matcher);

    // For a bypassed CONNECT: connects (through the downstream proxy when the downstream list says
    // so), answers 200, passes on `early_bytes` (sent by the client right behind its CONNECT head)
    // and relays until both sides end; true when it did. False, with the client untouched, when
    // the host is not on the bypass list. The client stays the caller's.
    static boost::asio::awaitable<utils::Result<bool>> handle_connect_bypass(
        boost::asio::ip::tcp::socket& client, std::string target, std::string connection_id,
        std::shared_ptr<rules::bypass::BypassMatcher> bypass_matcher,
        std::shared_ptr<rules::bypass::BypassMatcher> downstream_matcher,
        std::shared_ptr<core::DownstreamProxy> downstream_proxy, const rules::dns::DnsConfigs& dns_configs,
        http1::ReadBuffer& early_bytes);

    // Connects to `target` ("host:port"; through the downstream proxy when the downstream list says so
    // for `host`) and relays until both sides end, with no session. `answer` is written to the client
    // once the upstream is connected (the 200 of a CONNECT; empty for a client that spoke TLS first,
    // which is never written plain text), then `early_bytes` (already read from the client) are passed
    // on. The client stays the caller's.
    static boost::asio::awaitable<utils::Result<void>> relay_bypassed(
        boost::asio::ip::tcp::socket& client, const std::string& target, const std::string& host,
        const std::string& connection_id,
        const std::shared_ptr<rules::bypass::BypassMatcher>& downstream_matcher,
        const std::shared_ptr<core::DownstreamProxy>& downstream_proxy,
        const rules::dns::DnsConfigs& dns_configs, std::string_view answer, http1::ReadBuffer& early_bytes);

    // For a plain request whose Host is on the bypass list: relays that one exchange (request and
    // answer, each by its own framing) without session or rules. True when the client connection
    // can carry another request, which the caller reads and routes afresh; false when it must end.
    static boost::asio::awaitable<utils::Result<bool>> handle_http_bypass(
        const std::string& connection_id, boost::asio::ip::tcp::socket& client,
        const http1::Http1Request& request, http1::ReadBuffer& head_buffer,
        const shared::ConnectionRuleSettings& rules);
};

// The host of a Host value that the bypass list is asked about: the name or address without the
// port, an IPv6 literal without its brackets.
std::string bypass_host_of(std::string_view host_value);

}  // namespace kestrow::protocols::transparent
