#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace kestrow::test_support {

// A loopback port that was free a moment ago, with `count` free ports from it upwards. The run is
// taken below the kernel's ephemeral range: there, the outgoing connections of tests running
// alongside take ports at random and can land in the run between this check and its use.
inline std::uint16_t free_port_run(int count) {
    using boost::asio::ip::tcp;
    int ephemeral_low = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range)
        range >> ephemeral_low;
    const int low = 10000;
    const int high = std::max(low + 1000, ephemeral_low) - count;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(low, high);
    boost::asio::io_context io;
    for (int tries = 0; tries < 200; ++tries) {
        const int base = pick(random);
        bool all_free = true;
        for (int i = 0; i < count && all_free; ++i) {
            boost::system::error_code error;
            tcp::acceptor check(io);
            check.open(tcp::v4(), error);
            check.bind(tcp::endpoint(tcp::v4(), static_cast<std::uint16_t>(base + i)), error);
            all_free = !error;
        }
        if (all_free)
            return static_cast<std::uint16_t>(base);
    }
    throw std::runtime_error("no free port run");
}

}  // namespace kestrow::test_support
