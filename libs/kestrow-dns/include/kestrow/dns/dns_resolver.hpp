#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrow/dns/dns_cache.hpp"
#include "kestrow/utils/async_rw_lock.hpp"

namespace kestrow::dns {

// Static host entries: name (as configured, case kept) to address.
using HostMap = std::map<std::string, boost::asio::ip::address>;

// A value behind an asynchronous read-write lock, shared by handle.
template <class T>
struct RwLocked {
    utils::AsyncRwLock lock;
    T value;
};

// The proxy's resolver settings in parsed form: custom name servers, static host entries and an
// empty cache. Its contents never change after construction; a settings change builds a new one.
class DnsResolver {
  public:
    // Builds the object from the settings' `custom_servers` (socket addresses, or bare IP literals
    // taken with port 53; anything else dropped), `hosts` (entries whose value is an IP literal;
    // others dropped) and `enable_dot` (only logged). Never fails.
    static DnsResolver create(const std::vector<std::string>& custom_servers,
                              const std::vector<std::pair<std::string, std::string>>& hosts, bool enable_dot);

    // The same from any settings record with those three members (the proxy configuration's).
    template <class Config>
    static DnsResolver from_config(const Config& config) {
        std::vector<std::pair<std::string, std::string>> hosts;
        for (const auto& [name, value] : config.hosts)
            hosts.emplace_back(name, value);
        return create(config.custom_servers, hosts, config.enable_dot);
    }

    const std::vector<boost::asio::ip::tcp::endpoint>& custom_servers() const { return custom_servers_; }
    const std::shared_ptr<RwLocked<HostMap>>& hosts() const { return hosts_; }
    const std::shared_ptr<RwLocked<DnsCache>>& cache() const { return cache_; }
    bool enable_dot() const { return enable_dot_; }

    // A copy of the host entries, read under the lock.
    boost::asio::awaitable<HostMap> hosts_snapshot() const;

  private:
    DnsResolver() = default;

    std::shared_ptr<RwLocked<HostMap>> hosts_;
    std::vector<boost::asio::ip::tcp::endpoint> custom_servers_;
    std::shared_ptr<RwLocked<DnsCache>> cache_;
    bool enable_dot_{false};
};

}  // namespace kestrow::dns
