#include <gtest/gtest.h>

#include "kestrow/core/connection.hpp"
#include "kestrow/core/socket_address.hpp"

namespace kestrow::core {
namespace {

namespace ip = boost::asio::ip;

TEST(ConnectionJson, OpenConnectionHasNullCloseFields) {
    Connection connection;
    connection.id = "CON0123";
    connection.client_addr = ip::tcp::endpoint(ip::make_address("127.0.0.1"), 50000);
    connection.protocol = "HTTP/1.1";
    connection.created_at = 1700000000123;
    EXPECT_EQ(utils::to_json_text(connection),
              R"({"id":"CON0123","client_addr":"127.0.0.1:50000","server_addr":null,"protocol":"HTTP/1.1",)"
              R"("state":"Active","created_at":1700000000123,"closed_at":null,"client_process_info":null,)"
              R"("close_reason":null,"close_reason_message":null})");
}

TEST(ConnectionJson, ClosedIpv6ConnectionWithProcess) {
    Connection connection;
    connection.id = "CON1";
    connection.client_addr = ip::tcp::endpoint(ip::make_address("::1"), 50000);
    connection.server_addr = ip::tcp::endpoint(ip::make_address("93.184.216.34"), 443);
    connection.protocol = "TLS";
    connection.state = ConnectionState::Completed;
    connection.created_at = 1;
    connection.closed_at = 2;
    connection.client_process_info =
        ProcessInfo{"curl", 42, "me", "5u", "IPv4", "0x1", "0t0", "TCP", "a->b", std::nullopt};
    connection.close_reason = CloseReason::Error("boom");
    connection.close_reason_message = "boom";
    EXPECT_EQ(
        utils::to_json_text(connection),
        R"({"id":"CON1","client_addr":"[::1]:50000","server_addr":"93.184.216.34:443","protocol":"TLS",)"
        R"("state":"Completed","created_at":1,"closed_at":2,"client_process_info":{"command":"curl","pid":42,)"
        R"("user":"me","fd":"5u","type":"IPv4","device":"0x1","size_off":"0t0","node":"TCP","name":"a->b",)"
        R"("icon_path":null},"close_reason":{"Error":"boom"},"close_reason_message":"boom"})");
    EXPECT_EQ(utils::dump_compact(utils::to_json_value(connection)), utils::to_json_text(connection));
}

TEST(ConnectionState, StorageTextsDifferInCase) {
    EXPECT_EQ(to_storage_text(ConnectionState::Active), "active");
    EXPECT_EQ(to_storage_text(ConnectionState::Completed), "completed");
    EXPECT_EQ(connection_state_from_str("active"), ConnectionState::Active);
    EXPECT_EQ(connection_state_from_str("completed"), ConnectionState::Completed);
    EXPECT_EQ(connection_state_from_str("Active"), std::nullopt);
    EXPECT_EQ(utils::to_json_text(ConnectionState::Completed), R"("Completed")");
}

TEST(SocketAddressText, BracketsIpv6Only) {
    EXPECT_EQ(socket_address_text(ip::tcp::endpoint(ip::make_address("10.1.2.3"), 80)), "10.1.2.3:80");
    EXPECT_EQ(socket_address_text(ip::tcp::endpoint(ip::make_address("2001:db8::1"), 8443)),
              "[2001:db8::1]:8443");
    EXPECT_EQ(socket_address_text(ip::tcp::endpoint()), "0.0.0.0:0");
    EXPECT_EQ(socket_address_text(ip::tcp::endpoint(ip::make_address("255.255.255.255"), 65535)),
              "255.255.255.255:65535");
    EXPECT_EQ(socket_address_text(ip::tcp::endpoint(ip::make_address("::ffff:1.2.3.4"), 7)),
              "[::ffff:1.2.3.4]:7");
}

}  // namespace
}  // namespace kestrow::core
