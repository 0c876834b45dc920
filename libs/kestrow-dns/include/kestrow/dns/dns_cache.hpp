#pragma once

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrow::dns {

// Cached answers of the proxy's own resolver, by name. Created empty; nothing fills it yet.
class DnsCache {
  public:
    struct Entry {
        std::vector<boost::asio::ip::address> addresses;
        std::chrono::steady_clock::time_point expires_at;
    };

    // An empty cache.
    static DnsCache create() { return DnsCache{}; }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

  private:
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace kestrow::dns
