#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <map>

#include "kestrow/dns/address_literal.hpp"
#include "kestrow/dns/dns_resolver.hpp"
#include "kestrow/test_support/log_capture.hpp"

namespace kestrow::dns {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

using test_support::LogCapture;

tcp::endpoint endpoint(const char* address, std::uint16_t port) {
    return {asio::ip::make_address(address), port};
}

TEST(DnsResolverTest, KeepsUsableServersInOrder) {
    const LogCapture log;
    const auto resolver = DnsResolver::create(
        {"8.8.8.8", "1.1.1.1:5353", "[2001:db8::1]:53", "2001:db8::2", "dns.example", "8.8.8.8", "1.1.1.1:x"},
        {}, true);
    EXPECT_EQ(resolver.custom_servers(),
              (std::vector<tcp::endpoint>{endpoint("8.8.8.8", 53), endpoint("1.1.1.1", 5353),
                                          endpoint("2001:db8::1", 53), endpoint("2001:db8::2", 53),
                                          endpoint("8.8.8.8", 53)}));
    EXPECT_NE(log.text().find("DNS resolver created: 5 custom servers, 0 hosts, DoT=true"), std::string::npos)
        << log.text();
}

TEST(DnsResolverTest, KeepsHostEntriesWithAddresses) {
    const LogCapture log;
    const auto resolver = DnsResolver::create(
        {}, {{"Api.Test", "10.0.0.1"}, {"v6.test", "::1"}, {"alias.test", "other.test"}, {"blank.test", ""}},
        false);
    asio::io_context io;
    auto future = asio::co_spawn(io, resolver.hosts_snapshot(), asio::use_future);
    io.run();
    const HostMap hosts = future.get();
    EXPECT_EQ(hosts, (HostMap{{"Api.Test", asio::ip::make_address("10.0.0.1")},
                              {"v6.test", asio::ip::make_address("::1")}}));
    EXPECT_TRUE(resolver.cache()->value.empty());
    EXPECT_NE(log.text().find("DNS resolver created: 0 custom servers, 2 hosts, DoT=false"),
              std::string::npos);
}

TEST(DnsResolverTest, BuildsFromAnyMatchingConfig) {
    struct Config {
        std::vector<std::string> custom_servers{"9.9.9.9"};
        std::map<std::string, std::string> hosts{{"h.test", "10.0.0.2"}};
        bool enable_dot{false};
    };
    const auto resolver = DnsResolver::from_config(Config{});
    EXPECT_EQ(resolver.custom_servers().size(), 1u);
    EXPECT_EQ(resolver.hosts()->value.size(), 1u);
}

TEST(AddressLiteralTest, ParsesOnlyPlainForms) {
    EXPECT_TRUE(parse_ip_literal("127.0.0.1").has_value());
    EXPECT_TRUE(parse_ip_literal("::1").has_value());
    EXPECT_FALSE(parse_ip_literal("[::1]").has_value());
    EXPECT_FALSE(parse_ip_literal("fe80::1%eth0").has_value());
    EXPECT_FALSE(parse_ip_literal("localhost").has_value());
    EXPECT_EQ(parse_socket_address("[::1]:80").value(), endpoint("::1", 80));
    for (const char* bad :
         {"::1:80", "localhost:80", "1.2.3.4", "1.2.3.4:+80", "1.2.3.4:65536", "[1.2.3.4]:80"}) {
        EXPECT_EQ(parse_socket_address(bad).error(), "invalid socket address syntax") << bad;
    }
}

}  // namespace
}  // namespace kestrow::dns
