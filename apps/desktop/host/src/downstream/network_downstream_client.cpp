#include "downstream/network_downstream_client.hpp"

#include "kestrow/core/downstream/proxy.hpp"
#include "kestrow/net/downstream_proxy.hpp"

namespace kestrow::host {
namespace {

class NetworkDownstreamClient final : public core::DownstreamProxyClient {
  public:
    explicit NetworkDownstreamClient(net::DownstreamProxy client) : client_(std::move(client)) {}

    boost::asio::awaitable<utils::Result<boost::asio::ip::tcp::socket>> connect(
        std::string target_host, std::uint16_t target_port) const override {
        co_return co_await client_.connect(std::move(target_host), target_port);
    }

    bool is_circular_chain(std::string_view target_host, std::uint16_t target_port) const override {
        return client_.is_circular_chain(target_host, target_port);
    }

  private:
    net::DownstreamProxy client_;
};

}  // namespace

void install_network_downstream_client_factory() {
    core::set_downstream_client_factory(
        [](const rules::proxy::DownstreamConfig& config)
            -> utils::Result<std::shared_ptr<const core::DownstreamProxyClient>> {
            auto client = net::DownstreamProxy::create(net::DownstreamProxyConfig::from_stored(config));
            if (!client) {
                return std::unexpected(client.error());
            }
            return std::make_shared<const NetworkDownstreamClient>(std::move(*client));
        });
}

}  // namespace kestrow::host
