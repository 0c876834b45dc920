#pragma once

namespace kestrow::host {

// Lets the core build downstream-proxy clients with the network library's client.
void install_network_downstream_client_factory();

}  // namespace kestrow::host
