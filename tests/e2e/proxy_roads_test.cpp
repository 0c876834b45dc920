// Drives a started `kestrow` through its proxy port with real clients (curl, raw sockets) against
// origins served from inside the test, and checks what it stored in its database.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "h2_proxy_client.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

using namespace kestrow::e2e;

// Answers of the loopback origins: "hello <target>" in the clear, "secure <target>" over TLS.
std::string hello_answer(const ReceivedRequest& request) {
    return http_answer(200, "OK", "hello " + request.target,
                       {{"Content-Type", "text/plain"}, {"X-Origin", "yes"}});
}

std::string secure_answer(const ReceivedRequest& request) {
    return http_answer(200, "OK", "secure " + request.target, {{"Content-Type", "text/plain"}});
}

TEST(ProxyRoads, RootCertificateDownload) {
    TempHome home;
    Program program(home.path(), true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const auto body =
        capture("curl -s --max-time 20 http://127.0.0.1:" + std::to_string(program.port()) + "/ssl");
    const auto pem = read_file(program.root_certificate());
    ASSERT_FALSE(pem.empty());
    EXPECT_EQ(body, pem);
    const auto headers =
        capture("curl -s -D - -o /dev/null --max-time 20 http://127.0.0.1:" + std::to_string(program.port()) +
                "/ssl/x");
    EXPECT_NE(headers.find("Content-Type: application/x-x509-ca-cert"), std::string::npos) << headers;
    EXPECT_NE(headers.find("attachment; filename=\"Kestrow-RootCA-"), std::string::npos) << headers;
}

// The local ports of the kernel's TIME_WAIT entries towards `port` on this machine. Connections of
// other programs to an earlier listener on the same port may be among them.
std::vector<std::uint16_t> time_wait_ports_towards(std::uint16_t port) {
    std::istringstream table(read_file("/proc/net/tcp"));
    std::string line;
    std::getline(table, line);  // column names
    std::vector<std::uint16_t> local_ports;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto local_colon = local.find(':');
        const auto colon = remote.find(':');
        if (state == "06" && colon != std::string::npos && local_colon != std::string::npos &&
            std::stoul(remote.substr(colon + 1), nullptr, 16) == port)
            local_ports.push_back(
                static_cast<std::uint16_t>(std::stoul(local.substr(local_colon + 1), nullptr, 16)));
    }
    return local_ports;
}

// Sockets in TIME_WAIT that the origin's own connections left (from the ports it accepted them from).
int time_wait_sockets_of(const ScriptedOrigin& origin) {
    const auto from = origin.peer_ports();
    int count = 0;
    for (const auto local : time_wait_ports_towards(origin.port()))
        count += std::ranges::count(from, local) > 0 ? 1 : 0;
    return count;
}

std::string port_list(const std::vector<std::uint16_t>& ports) {
    std::string text;
    for (const auto port : ports)
        text += std::to_string(port) + " ";
    return text;
}

TEST(ProxyRoads, PlainHttpIsForwardedWithKeepAliveAndRecorded) {
    TempHome home;
    ScriptedOrigin origin(hello_answer);
    Program program(home.path(), true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::string base = "http://127.0.0.1:" + std::to_string(origin.port());
    const auto out = capture("curl -s --max-time 20 -x http://127.0.0.1:" + std::to_string(program.port()) +
                             " " + base + "/first " + base + "/second");
    EXPECT_EQ(out, "hello /firsthello /second") << program.log();
    EXPECT_EQ(origin.connections(), 2) << "each plain request opens its own upstream connection";
    const auto rows =
        wait_for_rows(program.database(),
                      "SELECT method, url, status_code FROM sessions WHERE url LIKE '%/second' AND "
                      "status_code = 200");
    EXPECT_EQ(rows, "GET|" + base + "/second|200\n") << program.log();
    // Each upstream connection served its one exchange; closing it must not park the proxy's port
    // for a minute, or a busy origin would exhaust the ports a connect can use.
    EXPECT_EQ(time_wait_sockets_of(origin), 0)
        << "origin's peers: " << port_list(origin.peer_ports())
        << "; in TIME_WAIT towards the origin: " << port_list(time_wait_ports_towards(origin.port()))
        << program.log();
}

// Who a request in absolute form names: the URL of its request line, then the Host field.
enum class Named { FirstOrigin, SecondOrigin, Proxy };

struct AbsoluteFormCase {
    std::string name;
    Named url;
    Named host;
};

// A request line holding a full URL goes where that URL says, whatever its Host field names; the
// origin then sees the URL's authority as Host.
TEST(ProxyRoads, AbsoluteFormUrlWinsOverTheHostField) {
    TempHome home;
    ScriptedOrigin first(hello_answer);
    ScriptedOrigin second(hello_answer);
    Program program(home.path(), true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const auto authority = [&](Named named) {
        const auto port = named == Named::FirstOrigin    ? first.port()
                          : named == Named::SecondOrigin ? second.port()
                                                         : program.port();
        return "127.0.0.1:" + std::to_string(port);
    };
    const std::vector<AbsoluteFormCase> cases = {
        {"another origin in Host", Named::FirstOrigin, Named::SecondOrigin},
        {"the proxy itself in Host", Named::FirstOrigin, Named::Proxy},
        {"the proxy itself in the URL", Named::Proxy, Named::FirstOrigin},
    };
    std::size_t first_seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string url = "http://" + authority(c.url) + "/" + std::to_string(first_seen);
        const auto reply = curl(program, url, "-H 'Host: " + authority(c.host) + "'");
        EXPECT_EQ(reply.status, 200) << reply.head << program.log();
        if (c.url == Named::Proxy) {
            EXPECT_EQ(reply.body, "Kestrow is running");
            continue;
        }
        EXPECT_EQ(reply.body, "hello /" + std::to_string(first_seen)) << program.log();
        const auto received = first.requests();
        ASSERT_EQ(received.size(), ++first_seen);
        EXPECT_EQ(received.back().header("Host"), authority(c.url));
        const auto rows = wait_for_rows(program.database(),
                                        "SELECT url, status_code FROM sessions WHERE url = '" + url + "'");
        EXPECT_EQ(rows, url + "|200\n") << program.log();
    }
    EXPECT_EQ(first.requests().size(), first_seen);
    EXPECT_TRUE(second.requests().empty());
}

// The metrics' active connections are the client connections open now: one more while a
// keep-alive client stays connected, as many as before once it has gone.
TEST(ProxyRoads, ActiveConnectionsFallWhenAClientLeaves) {
    TempHome home;
    ScriptedOrigin origin(hello_answer);
    Program program(home.path(), true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const auto active = [&] {
        return ipc(program, "get_metrics").body.at("active_connections").get<std::uint64_t>();
    };
    const auto before = active();
    {
        asio::io_context io;
        tcp::socket client(io);
        client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), program.port()));
        const std::string host = "127.0.0.1:" + std::to_string(origin.port());
        asio::write(client,
                    asio::buffer("GET http://" + host + "/kept HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
        std::string reply;
        asio::read_until(client, asio::dynamic_buffer(reply), "hello /kept");
        EXPECT_EQ(active(), before + 1);
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (active() != before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(active(), before) << program.log();
}

TEST(ProxyRoads, SmallBodiesAreStoredInlineAndLargeOnesInFiles) {
    TempHome home;
    const std::string large(200 * 1024, 'L');
    ScriptedOrigin origin([&large](const ReceivedRequest& request) {
        return http_answer(200, "OK", request.target == "/large" ? large : "hello " + request.target,
                           {{"Content-Type", "text/plain"}});
    });
    Program program(home.path(), true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::string base = "http://127.0.0.1:" + std::to_string(origin.port());
    const auto out = capture("curl -s --max-time 20 -x http://127.0.0.1:" + std::to_string(program.port()) +
                             " " + base + "/second " + base + "/large");
    EXPECT_EQ(out, "hello /second" + large) << program.log();
    EXPECT_EQ(wait_for_rows(program.database(),
                            "SELECT response_body_type, response_body, response_body_size FROM sessions "
                            "WHERE url LIKE '%/second' AND status_code = 200"),
              "memory|aGVsbG8gL3NlY29uZA==|13\n")
        << program.log();
    const auto file = wait_for_rows(program.database(),
                                    "SELECT response_body_type, response_body_path FROM sessions WHERE url "
                                    "LIKE '%/large' AND status_code = 200");
    ASSERT_TRUE(file.starts_with("file|")) << file << program.log();
    const auto name = file.substr(5, file.size() - 6);
    EXPECT_EQ(read_file(home.path() / ".kestrow" / "body_cache" / std::filesystem::path(name).filename()),
              large);
}

TEST(ProxyRoads, BlindTunnelIsRecordedAsOneConnectSession) {
    TempHome home;
    ScriptedOrigin origin(hello_answer);
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), program.port()));
    const std::string target = "127.0.0.1:" + std::to_string(origin.port());
    asio::write(socket, asio::buffer("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
    std::string answer(39, '\0');
    asio::read(socket, asio::buffer(answer));
    EXPECT_EQ(answer, "HTTP/1.1 200 Connection Established\r\n\r\n");
    asio::write(socket, asio::buffer(std::string("GET /inside HTTP/1.1\r\nHost: x\r\n\r\n")));
    std::string reply;
    asio::read_until(socket, asio::dynamic_buffer(reply), "hello /inside");
    socket.shutdown(tcp::socket::shutdown_send);
    boost::system::error_code ignored;
    asio::read(socket, asio::dynamic_buffer(reply), ignored);
    socket.close();
    const auto rows = wait_for_rows(
        program.database(), "SELECT method, url, status_code, error FROM sessions WHERE method = 'CONNECT'");
    EXPECT_EQ(rows, "CONNECT|https://" + target + "|200|0\n") << program.log();
}

TEST(ProxyRoads, BypassListedHostIsRelayedWithoutSession) {
    TempHome home;
    ScriptedOrigin origin(hello_answer);
    Program program(home.path(), true, {}, true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/bypassed";
    const auto out =
        capture("curl -s --max-time 20 -x http://127.0.0.1:" + std::to_string(program.port()) + " " + url);
    EXPECT_EQ(out, "hello /bypassed");
    ASSERT_TRUE(program.wait_for_log("HTTP bypassed")) << program.log();
    EXPECT_EQ(capture("sqlite3 -readonly '" + program.database().string() +
                      "' \"SELECT count(*) FROM sessions\" 2>/dev/null"),
              "0\n");
}

TEST(ProxyRoads, HttpsIsInterceptedUnderTheConnectSession) {
    TempHome home;
    const auto certificate = make_localhost_certificate(home.path(), "origin");
    ScriptedOrigin origin(secure_answer, certificate);
    const auto trusted = home.path() / "trusted.pem";
    Program program(home.path(), true, trusted);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    // The program trusts its own root and the origin's certificate, as an installed root would be.
    std::ofstream(trusted) << read_file(program.root_certificate()) << read_file(certificate.certificate);

    const std::string base = "https://localhost:" + std::to_string(origin.port());
    const auto out = capture("curl -s --max-time 20 --cacert '" + program.root_certificate().string() +
                             "' -x http://127.0.0.1:" + std::to_string(program.port()) + " " + base +
                             "/one " + base + "/two");
    EXPECT_EQ(out, "secure /onesecure /two") << program.log();
    EXPECT_EQ(origin.connections(), 1) << "both requests share one upstream TLS connection";
    const auto rows = wait_for_rows(
        program.database(),
        "SELECT child.method, child.url, child.status_code, parent.connection_id = child.connection_id "
        "FROM sessions AS child JOIN sessions AS parent ON child.parent_session_id = parent.id "
        "WHERE child.url LIKE '%/two'");
    // Every request names the tunnel's session as its parent.
    EXPECT_EQ(rows, "GET|" + base + "/two|200|1\n") << program.log();
}

// ----- downstream proxies ------------------------------------------------------------------------

// Stands in for an HTTP downstream proxy that, like many, opens tunnels to port 443 only: a plain-HTTP
// request must come to it in absolute form, which it answers itself.
std::string strict_proxy_answer(const ReceivedRequest& request) {
    if (request.method == "CONNECT")
        return http_answer(403, "Forbidden", "tunnels to port 443 only");
    return http_answer(
        200, "OK",
        "proxied " + request.target + " auth=" + request.header("Proxy-Authorization").value_or("-"));
}

nlohmann::ordered_json http_proxy_config(const std::string& host, std::uint16_t port) {
    return {
        {"proxy_type", "Http"}, {"host", host}, {"port", port}, {"tls_insecure", false}, {"enabled", true}};
}

// A plain-HTTP request for an HTTP downstream proxy goes to it in absolute form, with the proxy's
// credentials, which are never stored.
TEST(ProxyRoads, PlainHttpGoesToAnHttpDownstreamProxyInAbsoluteForm) {
    TempHome home;
    ScriptedOrigin proxy(strict_proxy_answer);
    const nlohmann::ordered_json select =
        nlohmann::ordered_json::array({{{"type", "select_upstream_proxy"},
                                        {"proxyType", "Http"},
                                        {"host", "127.0.0.1"},
                                        {"port", proxy.port()},
                                        {"auth", {{"username", "alice"}, {"password", "s3cret"}}}}});
    Program program(home.path(), true, {}, false,
                    nlohmann::ordered_json::array({rule("chain", "chained.test", std::nullopt, select)}));
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const std::string url = "http://chained.test/page?x=1";
    const auto reply = curl(program, url);
    EXPECT_EQ(reply.status, 200) << reply.head << program.log();
    EXPECT_EQ(reply.body, "proxied " + url + " auth=Basic YWxpY2U6czNjcmV0") << program.log();
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests().front().header("Host"), "chained.test");
    EXPECT_EQ(wait_for_rows(program.database(),
                            "SELECT status_code, instr(request_headers, 'Proxy-Authorization') FROM sessions "
                            "WHERE state = 'completed' AND url = '" +
                                url + "'"),
              "200|0\n")
        << program.log();
}

// A downstream proxy named by host name is looked up when it is used; a name that can never be one
// is refused when it is saved.
TEST(ProxyRoads, DownstreamProxyMayBeNamedByHostName) {
    TempHome home;
    ScriptedOrigin proxy(strict_proxy_answer);
    Program program(home.path(), true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const auto refused =
        ipc(program, "update_upstream", {{"downstreamConfig", http_proxy_config("no proxy!", 3128)}});
    EXPECT_EQ(refused.status, 400) << refused.body.dump();
    const auto saved =
        ipc(program, "update_upstream", {{"downstreamConfig", http_proxy_config("localhost", proxy.port())}});
    ASSERT_EQ(saved.status, 200) << saved.body.dump();

    const std::string url = "http://named-proxy.test/a";
    const auto reply = curl(program, url);
    EXPECT_EQ(reply.status, 200) << reply.head << program.log();
    EXPECT_EQ(reply.body, "proxied " + url + " auth=-") << program.log();
}

// A downstream proxy that accepts and never answers: the exchange ends when the client leaves, and
// the connection to that proxy with it; a rule's time limit bounds the connect and the handshake.
TEST(ProxyRoads, SilentDownstreamProxyHoldsNothingPastTheClientOrTheTimeLimit) {
    TempHome home;
    std::atomic<int> accepted{0};
    std::atomic<int> closed{0};
    LoopbackServer silent(
        [&](tcp::socket socket) {
            ++accepted;
            std::array<char, 1024> sink{};
            boost::system::error_code error;
            while (!error)
                socket.read_some(asio::buffer(sink), error);
            ++closed;
        },
        {}, std::nullopt);
    const auto tunnel = [&](std::optional<int> timeout_ms) {
        nlohmann::ordered_json actions = nlohmann::ordered_json::array({{{"type", "select_upstream_proxy"},
                                                                         {"proxyType", "Socks5"},
                                                                         {"host", "127.0.0.1"},
                                                                         {"port", silent.port()}}});
        if (timeout_ms) {
            actions.push_back({{"type", "forward"},
                               {"subType", "service"},
                               {"target", "http://bounded.test"},
                               {"timeoutMs", *timeout_ms}});
        }
        return actions;
    };
    // The program's root is trusted as an installed root would be: an HTTP/2 client's tunnel is
    // intercepted.
    const auto trusted = home.path() / "trusted.pem";
    Program program(
        home.path(), true, trusted, false,
        nlohmann::ordered_json::array({rule("silent", "silent.test", std::nullopt, tunnel(std::nullopt)),
                                       rule("bounded", "bounded.test", std::nullopt, tunnel(800))}));
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    std::ofstream(trusted) << read_file(program.root_certificate());
    const auto wait_for = [](const std::atomic<int>& value, int expected) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (value < expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        return value >= expected;
    };

    {
        asio::io_context io;
        tcp::socket client(io);
        client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), program.port()));
        asio::write(
            client,
            asio::buffer(std::string("GET http://silent.test/ HTTP/1.1\r\nHost: silent.test\r\n\r\n")));
        ASSERT_TRUE(wait_for(accepted, 1)) << program.log();
        client.close();
    }
    EXPECT_TRUE(wait_for(closed, 1)) << "the connection to the silent proxy outlived the client"
                                     << program.log();
    EXPECT_EQ(wait_for_rows(program.database(),
                            "SELECT response_cancelled FROM sessions WHERE state = 'completed' AND url = "
                            "'http://silent.test/'"),
              "1\n")
        << program.log();

    {
        // An HTTP/2 client that resets its stream while the connect waits ends it the same way.
        H2ProxyClient h2(program, "silent.test:443");
        const auto stream = h2.open(H2ClientRequest{.method = "GET", .path = "/h2"});
        ASSERT_TRUE(h2.run_until([&] { return accepted >= 2; }, 20s)) << program.log();
        constexpr std::uint32_t cancel = 0x8;
        h2.reset(stream, cancel);
        EXPECT_TRUE(h2.run_until([&] { return closed >= 2; }, 20s))
            << "the connection to the silent proxy outlived the reset stream" << program.log();
    }
    EXPECT_EQ(wait_for_rows(program.database(),
                            "SELECT response_cancelled FROM sessions WHERE state = 'completed' AND url IN "
                            "('https://silent.test:443/h2', 'https://silent.test/h2')"),
              "1\n")
        << program.log();

    const auto reply = curl(program, "http://bounded.test/");
    EXPECT_NE(reply.status, 200) << reply.head;
    EXPECT_TRUE(wait_for(closed, 3)) << program.log();
    EXPECT_NE(wait_for_rows(program.database(),
                            "SELECT error_msg FROM sessions WHERE state = 'completed' AND url = "
                            "'http://bounded.test/'")
                  .find("Downstream proxy connection timeout"),
              std::string::npos)
        << program.log();
}

// A listener on the IPv6 loopback address answers a request that names it in brackets, as every URL
// writes an IPv6 address, with its status page rather than taking it for a loop back into itself.
TEST(ProxyRoads, TheIpv6LoopbackListenerNamedInBracketsAnswersItsStatusPage) {
    {
        asio::io_context probe_io;
        tcp::acceptor probe(probe_io);
        boost::system::error_code error;
        probe.open(tcp::v6(), error);
        if (!error)
            probe.bind(tcp::endpoint(asio::ip::address_v6::loopback(), 0), error);
        if (error)
            GTEST_SKIP() << "this machine has no IPv6 loopback address: " << error.message();
    }
    TempHome home;
    std::filesystem::create_directories(home.path() / ".kestrow");
    auto data = proxy_data_file(free_port(), false);
    data["proxyConfig"]["proxy_host"] = "::1";
    std::ofstream(home.path() / ".kestrow" / "kestrow.dat") << data.dump(2);
    Program program(home.path(), false, {}, false, nlohmann::ordered_json::array(), {}, true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const std::string authority = "[::1]:" + std::to_string(program.port());
    for (const std::string& target : std::vector<std::string>{"/", "http://" + authority + "/"}) {
        SCOPED_TRACE(target);
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(asio::ip::address_v6::loopback(), program.port()));
        asio::write(socket, asio::buffer("GET " + target + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"));
        std::string answer;
        boost::system::error_code error;
        asio::read(socket, asio::dynamic_buffer(answer), error);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer << program.log();
        EXPECT_TRUE(answer.ends_with("\r\n\r\nKestrow is running")) << answer;
    }
}

}  // namespace
