#include "downstream/network_downstream_client.hpp"

#include "kestrow/core/downstream/proxy.hpp"
#include "kestrow/net/downstream_proxy_client.hpp"

namespace kestrow::host {

void install_network_downstream_client_factory() {
    core::set_downstream_client_factory(net::build_network_downstream_client);
}

}  // namespace kestrow::host
