#include "kestrow/protocols/engines/shared/downstream_choice.hpp"

#include "kestrow/net/downstream_proxy_client.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace kestrow::protocols::shared {

namespace {

// Few distinct settings are ever in use (the configured proxy and those of a handful of rules);
// beyond this the oldest is built again when next asked for.
constexpr std::size_t kBuiltDownstreamProxies = 16;

struct BuiltDownstreamProxies {
    std::mutex mutex;
    std::vector<std::pair<rules::proxy::DownstreamConfig, std::shared_ptr<const net::DownstreamProxy>>> built;
};

BuiltDownstreamProxies& built_downstream_proxies() {
    static BuiltDownstreamProxies proxies;
    return proxies;
}

}  // namespace

utils::Result<std::shared_ptr<const net::DownstreamProxy>> shared_downstream_proxy(
    const rules::proxy::DownstreamConfig& config) {
    auto& proxies = built_downstream_proxies();
    const std::lock_guard guard(proxies.mutex);
    const auto found = std::find_if(proxies.built.begin(), proxies.built.end(),
                                    [&config](const auto& entry) { return entry.first == config; });
    if (found != proxies.built.end())
        return found->second;
    auto client = net::DownstreamProxy::create(net::DownstreamProxyConfig::from_stored(config));
    if (!client)
        return std::unexpected(std::move(client.error()));
    auto shared = std::make_shared<const net::DownstreamProxy>(std::move(*client));
    if (proxies.built.size() >= kBuiltDownstreamProxies)
        proxies.built.erase(proxies.built.begin());
    proxies.built.emplace_back(config, shared);
    return shared;
}

utils::Result<std::shared_ptr<const net::DownstreamProxy>> choose_downstream_proxy(
    const std::shared_ptr<core::DownstreamProxy>& configured,
    const std::shared_ptr<rules::bypass::BypassMatcher>& downstream_matcher, std::string_view domain) {
    if (!configured)
        return std::shared_ptr<const net::DownstreamProxy>{};
    if (downstream_matcher && !downstream_matcher->should_use_downstream(domain))
        return std::shared_ptr<const net::DownstreamProxy>{};
    // The client built when the proxy was put in place; any other factory is a test's stand-in
    // that opens no connections.
    if (auto client = net::network_client_of(*configured))
        return client;
    return std::unexpected(utils::HttpError::Internal("Downstream proxy client is not the network client"));
}

}  // namespace kestrow::protocols::shared
