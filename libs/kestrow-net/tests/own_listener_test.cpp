#include <gtest/gtest.h>

#include <string>

#include "kestrow/core/listening_endpoint.hpp"
#include "kestrow/net/own_listener.hpp"

namespace kestrow::net {
namespace {

namespace asio = boost::asio;

asio::ip::tcp::endpoint own_listener_endpoint(const std::string& address, std::uint16_t port) {
    return {asio::ip::make_address(address), port};
}

// Only an address the listener really takes connections on is its own: another server may listen on
// the same port at another loopback address.
TEST(OwnListenerTest, RefusesOnlyAddressesTheListenerIsBoundTo) {
    struct Row {
        const char* listener;
        const char* target;
        std::uint16_t target_port;
        bool own;
    };
    const Row rows[] = {
        {"127.0.0.1", "127.0.0.1", 8800, true},
        {"127.0.0.1", "::ffff:127.0.0.1", 8800, true},
        // Connecting to the unspecified address reaches the loopback address of its family.
        {"127.0.0.1", "0.0.0.0", 8800, true},
        {"127.0.0.1", "127.0.0.2", 8800, false},
        {"127.0.0.1", "::1", 8800, false},
        {"127.0.0.1", "127.0.0.1", 8801, false},
        {"127.0.0.2", "127.0.0.2", 8800, true},
        {"127.0.0.2", "127.0.0.1", 8800, false},
        {"::1", "::1", 8800, true},
        {"::1", "::", 8800, true},
        {"::1", "127.0.0.1", 8800, false},
        // A wildcard listener takes every local address, all of loopback included.
        {"0.0.0.0", "127.0.0.1", 8800, true},
        {"0.0.0.0", "127.0.0.2", 8800, true},
        {"0.0.0.0", "0.0.0.0", 8800, true},
        {"::", "127.0.0.9", 8800, true},
        {"::", "::1", 8800, true},
        {"0.0.0.0", "192.0.2.1", 8800, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.listener) + " <- " + row.target);
        core::set_listening_endpoint(own_listener_endpoint(row.listener, 8800));
        EXPECT_EQ(is_own_listener(own_listener_endpoint(row.target, row.target_port)), row.own);
    }
    core::set_listening_endpoint(std::nullopt);
    EXPECT_FALSE(is_own_listener(own_listener_endpoint("127.0.0.1", 8800)));
}

}  // namespace
}  // namespace kestrow::net
