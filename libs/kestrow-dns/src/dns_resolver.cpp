#include "kestrow/dns/dns_resolver.hpp"

#include "kestrow/dns/address_literal.hpp"
#include "kestrow/utils/log.hpp"

namespace kestrow::dns {

DnsResolver DnsResolver::create(const std::vector<std::string>& custom_servers,
                                const std::vector<std::pair<std::string, std::string>>& hosts,
                                bool enable_dot) {
    DnsResolver resolver;
    resolver.hosts_ = std::make_shared<RwLocked<HostMap>>();
    for (const auto& [name, value] : hosts) {
        if (const auto address = parse_ip_literal(value))
            resolver.hosts_->value.insert_or_assign(name, *address);
    }
    for (const auto& server : custom_servers) {
        if (auto endpoint = parse_socket_address(server)) {
            resolver.custom_servers_.push_back(*endpoint);
        } else if (const auto address = parse_ip_literal(server)) {
            resolver.custom_servers_.emplace_back(*address, 53);
        }
    }
    resolver.cache_ = std::make_shared<RwLocked<DnsCache>>();  // an empty cache
    resolver.enable_dot_ = enable_dot;
    utils::logger()->debug("DNS resolver created: {} custom servers, {} hosts, DoT={}",
                           resolver.custom_servers_.size(), resolver.hosts_->value.size(), enable_dot);
    return resolver;
}

boost::asio::awaitable<HostMap> DnsResolver::hosts_snapshot() const {
    const auto guard = co_await hosts_->lock.lock_shared();
    co_return hosts_->value;
}

}  // namespace kestrow::dns
