// SOCKS5 clients on the proxy port: curl and a raw client through a started `kestrow`, against
// origins served from inside the test.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>

#include <boost/asio.hpp>

#include "e2e_support.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace kestrow::e2e;

std::string socks5_hello(const ReceivedRequest& request) {
    return http_answer(200, "OK", "hello " + request.target, {{"Content-Type", "text/plain"}});
}

// curl with the program as its SOCKS5 proxy (names resolved by the proxy); the body only.
std::string curl_socks5(const Program& program, const std::string& urls, const std::string& options = "") {
    return capture("curl -s --max-time 20 --noproxy '' --socks5-hostname 127.0.0.1:" +
                   std::to_string(program.port()) + " " + options + " " + urls);
}

std::string socks5_session_count(const Program& program) {
    return capture("sqlite3 -readonly '" + program.database().string() +
                   "' \"SELECT count(*) FROM sessions\" 2>/dev/null");
}

// A raw SOCKS5 client on the program's port that has agreed on no authentication.
tcp::socket socks5_greeted(asio::io_context& io, const Program& program) {
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), program.port()));
    const std::array<std::uint8_t, 3> greeting{0x05, 0x01, 0x00};
    asio::write(socket, asio::buffer(greeting));
    std::array<std::uint8_t, 2> method{};
    asio::read(socket, asio::buffer(method));
    EXPECT_EQ(method, (std::array<std::uint8_t, 2>{0x05, 0x00}));
    return socket;
}

TEST(Socks5Roads, PlainHttpIsServedByTheHttpEngineAndRecorded) {
    TempHome home;
    ScriptedOrigin origin(socks5_hello);
    Program program(home.path(), true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::string base = "http://127.0.0.1:" + std::to_string(origin.port());
    EXPECT_EQ(curl_socks5(program, base + "/x"), "hello /x") << program.log();
    // Through a tunnel the client sends only the path; the session still records the whole URL.
    const auto rows =
        wait_for_rows(program.database(),
                      "SELECT protocol, method, url, server_ip, server_port, status_code FROM sessions "
                      "WHERE state = 'completed' AND url LIKE '%/x'");
    EXPECT_EQ(rows, "HTTP|GET|" + base + "/x|127.0.0.1|" + std::to_string(origin.port()) + "|200\n")
        << program.log();
    // curl spoke SOCKS5 (it sends origin-form requests through the tunnel).
    EXPECT_TRUE(
        program.wait_for_log("[CMD] SOCKS5 Connect | target=127.0.0.1:" + std::to_string(origin.port())))
        << program.log();
}

TEST(Socks5Roads, BypassListedTargetIsRelayedWithoutSession) {
    TempHome home;
    ScriptedOrigin origin(socks5_hello);
    // The built-in bypass list holds the loopback hosts.
    Program program(home.path(), true, {}, true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/bypassed";
    EXPECT_EQ(curl_socks5(program, url), "hello /bypassed") << program.log();
    ASSERT_TRUE(program.wait_for_log("[BYPASS] 域名在绕过列表中，使用透明隧道 | domain=127.0.0.1:" +
                                     std::to_string(origin.port())))
        << program.log();
    EXPECT_EQ(socks5_session_count(program), "0\n");
}

TEST(Socks5Roads, UnknownProtocolIsRelayedBothWays) {
    TempHome home;
    LoopbackServer echo(
        [](tcp::socket socket) {
            std::array<char, 512> block{};
            boost::system::error_code error;
            for (;;) {
                const auto n = socket.read_some(asio::buffer(block), error);
                if (error)
                    break;
                asio::write(socket, asio::buffer(block.data(), n), error);
            }
            socket.shutdown(tcp::socket::shutdown_send, error);
        },
        nullptr, std::nullopt);
    Program program(home.path(), true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    asio::io_context io;
    auto socket = socks5_greeted(io, program);
    const auto port = echo.port();
    const std::array<std::uint8_t, 10> request{0x05,
                                               0x01,
                                               0x00,
                                               0x01,
                                               127,
                                               0,
                                               0,
                                               1,
                                               static_cast<std::uint8_t>(port >> 8),
                                               static_cast<std::uint8_t>(port)};
    asio::write(socket, asio::buffer(request));
    std::array<std::uint8_t, 10> reply{};
    asio::read(socket, asio::buffer(reply));
    EXPECT_EQ(reply, (std::array<std::uint8_t, 10>{0x05, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0}));

    const std::string first = "\x01raw protocol hello";
    asio::write(socket, asio::buffer(first));
    std::string echoed(first.size(), '\0');
    asio::read(socket, asio::buffer(echoed));
    EXPECT_EQ(echoed, first);
    const std::string second(100'000, 'z');
    asio::write(socket, asio::buffer(second));
    socket.shutdown(tcp::socket::shutdown_send);
    std::string rest;
    boost::system::error_code end;
    asio::read(socket, asio::dynamic_buffer(rest), end);
    EXPECT_EQ(rest, second);
    socket.close();
    const auto moved = std::to_string(first.size() + second.size());
    ASSERT_TRUE(program.wait_for_log("[TUNNEL] ✓ 隧道关闭 | sent=" + moved + " recv=" + moved))
        << program.log();
    EXPECT_EQ(socks5_session_count(program), "0\n");
}

// A domain name holding a line feed would write forged lines into the log: it is refused, and the
// name is logged escaped.
TEST(Socks5Roads, DomainWithControlBytesIsRefusedAndLoggedEscaped) {
    TempHome home;
    Program program(home.path(), true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    asio::io_context io;
    auto socket = socks5_greeted(io, program);
    const std::string name = std::string("evil.test\n ERROR kestrow: forged") + '\0' + "\x01";
    std::string request = {0x05, 0x01, 0x00, 0x03, static_cast<char>(name.size())};
    request += name;
    request += {0x01, static_cast<char>(0xbb)};
    asio::write(socket, asio::buffer(request));
    std::array<std::uint8_t, 10> reply{};
    boost::system::error_code error;
    asio::read(socket, asio::buffer(reply), error);
    EXPECT_EQ(reply[1], 0x01) << "general failure, not a granted tunnel";
    ASSERT_TRUE(program.wait_for_log("evil.test\\n ERROR kestrow: forged\\0\\u{1}")) << program.log();
    const auto log = program.log();
    EXPECT_EQ(log.find("\n ERROR kestrow: forged"), std::string::npos) << log;
    EXPECT_EQ(log.find('\0'), std::string::npos);
}

std::string socks5_secure(const ReceivedRequest& request) {
    return http_answer(200, "OK", "secure " + request.target, {{"Content-Type", "text/plain"}});
}

TEST(Socks5Roads, HttpsIsInterceptedUnderItsConnectionSession) {
    TempHome home;
    const auto certificate = make_localhost_certificate(home.path(), "origin");
    ScriptedOrigin origin(socks5_secure, certificate);
    const auto trusted = home.path() / "trusted.pem";
    Program program(home.path(), true, trusted);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    std::ofstream(trusted) << read_file(program.root_certificate()) << read_file(certificate.certificate);

    const std::string base = "https://localhost:" + std::to_string(origin.port());
    // Two HTTP/1.1 requests on one connection: each is recorded as a child of the connection's session.
    const auto out = curl_socks5(program, base + "/one " + base + "/two",
                                 "--http1.1 --cacert '" + program.root_certificate().string() + "'");
    EXPECT_EQ(out, "secure /onesecure /two") << program.log();
    const auto rows =
        wait_for_rows(program.database(),
                      "SELECT child.protocol, child.url, child.status_code, parent.method FROM sessions AS "
                      "child JOIN sessions "
                      "AS parent ON child.parent_session_id = parent.id ORDER BY child.url");
    EXPECT_EQ(rows, "HTTPS|" + base + "/one|200|CONNECT\nHTTPS|" + base + "/two|200|CONNECT\n")
        << program.log();
}

}  // namespace
