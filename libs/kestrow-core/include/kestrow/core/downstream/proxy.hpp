#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "kestrow/rules/proxy/downstream_config.hpp"
#include "kestrow/utils/http_error.hpp"

namespace kestrow::core {

// The network side of a chained upstream proxy. The core does not know the network library (it sits
// above the core), so the client is reached through this small interface; start-up installs the
// factory that builds the real one.
class DownstreamProxyClient {
  public:
    virtual ~DownstreamProxyClient() = default;

    // A stream to the proxy with the tunnel to target_host:target_port already open.
    virtual boost::asio::awaitable<utils::Result<boost::asio::ip::tcp::socket>> connect(
        std::string target_host, std::uint16_t target_port) const = 0;

    // True when the target is the proxy itself (chaining would loop).
    virtual bool is_circular_chain(std::string_view target_host, std::uint16_t target_port) const = 0;
};

// Builds a client from validated settings, or the client library's error.
using DownstreamClientFactory = std::function<utils::Result<std::shared_ptr<const DownstreamProxyClient>>(
    const rules::proxy::DownstreamConfig&)>;

// Installs the process-wide factory; later calls replace it (tests install fakes).
void set_downstream_client_factory(DownstreamClientFactory factory);

// The core wrapper of a chained upstream proxy: the validated settings and the client built from
// them. Copies share the client and are handed to every connection.
class DownstreamProxy {
  public:
    // Validates the settings and builds the client; Internal when no factory is installed.
    static utils::Result<DownstreamProxy> create(rules::proxy::DownstreamConfig config);

    const rules::proxy::DownstreamConfig& configuration() const { return configuration_; }
    const std::shared_ptr<const DownstreamProxyClient>& client() const { return client_; }

  private:
    DownstreamProxy(rules::proxy::DownstreamConfig configuration,
                    std::shared_ptr<const DownstreamProxyClient> client)
        : configuration_(std::move(configuration)), client_(std::move(client)) {}

    rules::proxy::DownstreamConfig configuration_;
    std::shared_ptr<const DownstreamProxyClient> client_;
};

}  // namespace kestrow::core
