// The roads of one client connection through a started `kestrow`, driven with raw sockets: targets
// that lead back into the proxy, bypassed requests among routed ones, bytes sent together with a
// CONNECT head, the certificate download asked through the proxy, and tunnels that break off.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;

std::string named_answer(std::string_view name, const ReceivedRequest& request) {
    return http_answer(200, "OK", std::string(name) + " " + request.target, {{"Content-Type", "text/plain"}});
}

// A client connection to the proxy port whose reads give up after ten seconds of silence, so a
// proxy that never answers fails the test instead of hanging it.
class RawClient {
  public:
    explicit RawClient(std::uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }

    void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }

    // Reads until `needle` has arrived (or the stream ends or stalls); returns all that was read.
    std::string read_until(std::string_view needle) {
        while (received_.find(needle) == std::string::npos) {
            if (!read_more())
                break;
        }
        std::string out;
        const auto at = received_.find(needle);
        const auto end = at == std::string::npos ? received_.size() : at + needle.size();
        out = received_.substr(0, end);
        received_.erase(0, end);
        return out;
    }

    // Reads until the proxy closes (or stalls).
    std::string read_all() {
        while (read_more()) {
        }
        return std::exchange(received_, std::string());
    }

    // Whether the last read found the end of the stream (rather than an error or silence).
    bool ended() const { return ended_; }

    // Closes with a reset instead of an orderly end.
    void reset() {
        socket_.set_option(asio::socket_base::linger(true, 0));
        socket_.close();
    }

    tcp::socket& socket() { return socket_; }

  private:
    bool read_more() {
        // A receive time-out on the socket would not do: a blocking read waits on for readiness
        // after the kernel gives up.
        pollfd ready{socket_.native_handle(), POLLIN, 0};
        if (::poll(&ready, 1, 10'000) != 1)
            return false;
        char block[4096];
        boost::system::error_code error;
        const auto n = socket_.read_some(asio::buffer(block), error);
        ended_ = error == asio::error::eof;
        if (error || n == 0)
            return false;
        received_.append(block, n);
        return true;
    }

    asio::io_context io_;
    tcp::socket socket_;
    std::string received_;
    bool ended_ = false;
};

std::string status_line(std::string_view reply) {
    return std::string(reply.substr(0, reply.find("\r\n")));
}

// ----- targets that lead back into the proxy ------------------------------------------------------

struct OwnAddressCase {
    std::string name;
    // The host as the client writes it; "{port}" stands for the proxy port.
    std::string host;
    bool connect;
    bool default_bypass;
};

void PrintTo(const OwnAddressCase& c, std::ostream* out) {
    *out << c.name;
}

class OwnAddress : public testing::TestWithParam<OwnAddressCase> {};

TEST_P(OwnAddress, IsRefusedWithAClearAnswer) {
    const auto& param = GetParam();
    TempHome home;
    // Names under "loop.test" resolve to loopback through a DNS rule.
    const Json rules = Json::array({rule("loop", "loop.test", std::nullopt,
                                         Json::array({{{"type", "dns_resolve"},
                                                       {"id", "dns"},
                                                       {"enabled", true},
                                                       {"mode", "custom"},
                                                       {"ip", "127.0.0.1"}}}))});
    Program program(home.path(), false, {}, param.default_bypass, rules);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::string host = param.host + ":" + std::to_string(program.port());

    RawClient client(program.port());
    if (param.connect) {
        // Without a Host field: the status page of a request naming the proxy is not what is tested.
        client.send("CONNECT " + host + " HTTP/1.1\r\n\r\n");
    } else {
        client.send("GET http://" + host + "/again HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    }
    const auto reply = client.read_all();
    EXPECT_EQ(status_line(reply), "HTTP/1.1 508 Loop Detected") << reply << program.log();
    EXPECT_NE(reply.find("Refusing to connect to the proxy's own listener"), std::string::npos) << reply;
    std::this_thread::sleep_for(300ms);
    const auto log = program.log();
    std::size_t bypassed = 0;
    for (auto at = log.find("HTTP bypassed"); at != std::string::npos; at = log.find("HTTP bypassed", at + 1))
        ++bypassed;
    EXPECT_EQ(bypassed, 0U) << "nothing was relayed to the proxy itself";
}

const OwnAddressCase kOwnAddressCases[] = {
    {"BypassedLocalhostUpperCase", "LOCALHOST", false, true},
    {"ShortIpv4", "127.1", false, false},
    {"DecimalIpv4", "2130706433", false, false},
    {"HexIpv4", "0x7f000001", false, false},
    {"ZeroPaddedIpv4", "127.000.000.001", false, false},
    {"V4MappedIpv6", "[::ffff:127.0.0.1]", false, false},
    {"NameResolvedByRule", "loop.test", false, false},
    {"ConnectDecimalIpv4", "2130706433", true, false},
    {"ConnectBypassedLoopback", "127.0.0.1", true, true},
};

INSTANTIATE_TEST_SUITE_P(Spellings, OwnAddress, testing::ValuesIn(kOwnAddressCases),
                         [](const auto& test_case) { return test_case.param.name; });

// The proxy listens on 127.0.0.1 only: another server on the same port at another loopback address is
// an ordinary origin.
TEST(ConnectionRoads, AnotherLoopbackAddressOnTheProxyPortIsAnOrdinaryOrigin) {
    TempHome home;
    Program program(home.path(), false, {}, false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    asio::io_context io;
    tcp::acceptor other(io, tcp::endpoint(asio::ip::make_address("127.0.0.2"), program.port()));
    std::thread serve([&other] {
        boost::system::error_code error;
        tcp::socket peer(other.get_executor());
        other.accept(peer, error);
        if (error)
            return;
        asio::streambuf head;
        asio::read_until(peer, head, "\r\n\r\n", error);
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\nother server";
        asio::write(peer, asio::buffer(answer), error);
    });
    const std::string host = "127.0.0.2:" + std::to_string(program.port());
    RawClient client(program.port());
    client.send("GET http://" + host + "/ HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    const auto reply = client.read_until("other server");
    {
        // Lets the server's accept return when the proxy never came.
        tcp::socket nudge(io);
        boost::system::error_code ignored;
        nudge.connect(other.local_endpoint(), ignored);
        serve.join();
    }
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK") << reply << program.log();
    EXPECT_TRUE(reply.ends_with("other server")) << reply;
    EXPECT_EQ(wait_for_rows(program.database(),
                            "SELECT status_code, error FROM sessions WHERE state = 'completed' AND url = "
                            "'http://" +
                                host + "/'"),
              "200|0\n")
        << program.log();
}

// ----- bypassed requests on a shared client connection ----------------------------------------------

TEST(ConnectionRoads, EachRequestAfterABypassedOneIsRoutedOnItsOwn) {
    TempHome home;
    ScriptedOrigin bypassed([](const ReceivedRequest& r) { return named_answer("bypassed", r); });
    ScriptedOrigin routed([](const ReceivedRequest& r) { return named_answer("routed", r); });
    // "routed.test" is not on the bypass list; a DNS rule sends it to the second origin.
    const Json rules = Json::array({rule("routed", "routed.test", std::nullopt,
                                         Json::array({{{"type", "dns_resolve"},
                                                       {"id", "dns"},
                                                       {"enabled", true},
                                                       {"mode", "custom"},
                                                       {"ip", "127.0.0.1"}}}))});
    Program program(home.path(), false, {}, true, rules);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    RawClient client(program.port());
    const std::string first = "127.0.0.1:" + std::to_string(bypassed.port());
    client.send("POST http://" + first + "/one HTTP/1.1\r\nHost: " + first +
                "\r\nContent-Length: 4\r\n\r\nbody");
    EXPECT_NE(client.read_until("bypassed /one").find("bypassed /one"), std::string::npos) << program.log();
    const std::string second = "routed.test:" + std::to_string(routed.port());
    client.send("GET http://" + second + "/two HTTP/1.1\r\nHost: " + second + "\r\n\r\n");
    EXPECT_NE(client.read_until("routed /two").find("routed /two"), std::string::npos) << program.log();
    client.send("GET http://" + first + "/three HTTP/1.1\r\nHost: " + first + "\r\n\r\n");
    EXPECT_NE(client.read_until("bypassed /three").find("bypassed /three"), std::string::npos)
        << program.log();

    ASSERT_EQ(bypassed.requests().size(), 2U);
    EXPECT_EQ(bypassed.requests()[0].body, "body");
    EXPECT_EQ(routed.requests().size(), 1U);
    EXPECT_EQ(wait_for_rows(program.database(), "SELECT url, status_code FROM sessions"),
              "http://" + second + "/two|200\n")
        << program.log();
}

TEST(ConnectionRoads, AnIpv6LiteralHostIsCheckedAgainstTheBypassListWithoutBrackets) {
    TempHome home;
    Program program(home.path(), false, {}, true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::string host = "[::1]:" + std::to_string(free_port());
    RawClient client(program.port());
    client.send("GET http://" + host + "/v6 HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    (void)client.read_all();
    EXPECT_TRUE(program.wait_for_log("域名: ::1 在绕过列表中", 20s)) << program.log();
}

// ----- bytes sent together with a CONNECT head ----------------------------------------------------

TEST(ConnectionRoads, BytesSentWithTheConnectHeadGoThroughTheBypassTunnel) {
    TempHome home;
    ScriptedOrigin origin([](const ReceivedRequest& r) { return named_answer("tunnelled", r); });
    Program program(home.path(), true, {}, true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::string target = "127.0.0.1:" + std::to_string(origin.port());
    RawClient client(program.port());
    client.send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
                "\r\n\r\nGET /early HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto reply = client.read_until("tunnelled /early");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 Connection Established\r\n\r\n")) << reply;
    EXPECT_NE(reply.find("tunnelled /early"), std::string::npos) << reply << program.log();
}

struct SslDelete {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct SslContextDelete {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// Moves what OpenSSL wrote into its output buffer onto the socket.
void flush_tls_output(BIO* output, RawClient& client) {
    char block[16384];
    int n = 0;
    while ((n = BIO_read(output, block, sizeof block)) > 0)
        client.send(std::string_view(block, static_cast<std::size_t>(n)));
}

// Feeds one read from the socket into OpenSSL's input; false when the socket ended or stalled.
bool feed_tls_input(BIO* input, RawClient& client) {
    char block[16384];
    boost::system::error_code error;
    const auto n = client.socket().read_some(asio::buffer(block), error);
    if (error || n == 0)
        return false;
    BIO_write(input, block, static_cast<int>(n));
    return true;
}

TEST(ConnectionRoads, AClientHelloSentWithTheConnectHeadStartsTheInterception) {
    TempHome home;
    const auto certificate = make_localhost_certificate(home.path(), "origin");
    ScriptedOrigin origin([](const ReceivedRequest& r) { return named_answer("secure", r); }, certificate);
    const auto trusted = home.path() / "trusted.pem";
    Program program(home.path(), true, trusted);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    std::ofstream(trusted) << read_file(program.root_certificate()) << read_file(certificate.certificate);

    // The ClientHello is made in memory first, so that it leaves in the same write as the head.
    const std::unique_ptr<SSL_CTX, SslContextDelete> context(SSL_CTX_new(TLS_client_method()));
    const std::unique_ptr<SSL, SslDelete> ssl(SSL_new(context.get()));
    BIO* input = BIO_new(BIO_s_mem());
    BIO* output = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), input, output);
    SSL_set_tlsext_host_name(ssl.get(), "localhost");
    SSL_set_connect_state(ssl.get());
    ASSERT_EQ(SSL_get_error(ssl.get(), SSL_do_handshake(ssl.get())), SSL_ERROR_WANT_READ);
    std::string hello(static_cast<std::size_t>(BIO_pending(output)), '\0');
    BIO_read(output, hello.data(), static_cast<int>(hello.size()));

    const std::string target = "localhost:" + std::to_string(origin.port());
    RawClient client(program.port());
    client.send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n" + hello);
    const std::string established = "HTTP/1.1 200 Connection Established\r\n\r\n";
    std::string head(established.size(), '\0');
    boost::system::error_code error;
    asio::read(client.socket(), asio::buffer(head), error);
    ASSERT_EQ(head, established) << program.log();

    int handshake = 0;
    for (int round = 0; round < 20 && (handshake = SSL_do_handshake(ssl.get())) != 1; ++round) {
        flush_tls_output(output, client);
        if (!feed_tls_input(input, client))
            break;
    }
    ASSERT_EQ(handshake, 1) << "the interception answered the ClientHello sent with the head\n"
                            << program.log();
    const std::string request = "GET /early HTTP/1.1\r\nHost: " + target + "\r\nConnection: close\r\n\r\n";
    ASSERT_GT(SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())), 0);
    flush_tls_output(output, client);
    std::string reply;
    for (int round = 0; round < 50 && reply.find("secure /early") == std::string::npos; ++round) {
        char block[4096];
        const int n = SSL_read(ssl.get(), block, sizeof block);
        if (n > 0) {
            reply.append(block, static_cast<std::size_t>(n));
            continue;
        }
        flush_tls_output(output, client);
        if (!feed_tls_input(input, client))
            break;
    }
    EXPECT_NE(reply.find("secure /early"), std::string::npos) << reply << program.log();
}

// ----- a CONNECT whose Host line names the proxy ----------------------------------------------------

// An origin that answers one request and closes its connection.
void answer_once_then_close(tcp::socket socket) {
    std::string head;
    boost::system::error_code error;
    asio::read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n", error);
    if (error)
        return;
    const std::string request_line = head.substr(0, head.find("\r\n"));
    const std::string body = "closing after " + request_line;
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\n\r\n" + body;
    asio::write(socket, asio::buffer(answer), error);
    socket.close(error);
}

// What a tunnel client got: the CONNECT answer's status, the bytes that came through the tunnel, and
// whether the tunnel ended (rather than stalled).
struct TunnelClientResult {
    int status = 0;
    std::string tunnel;
    bool ended = false;
};

std::string tunnel_request(const std::string& target) {
    return "GET / HTTP/1.1\r\nHost: " + target + "\r\nConnection: close\r\n\r\n";
}

// A CONNECT written by hand whose Host line names the proxy, then one request inside, read to the end.
TunnelClientResult raw_tunnel_client(const Program& program, const TempHome&, const std::string& target) {
    RawClient client(program.port());
    client.send("CONNECT " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(program.port()) +
                "\r\n\r\n");
    const auto head = client.read_until("\r\n\r\n");
    TunnelClientResult result;
    if (head.starts_with("HTTP/1.1 "))
        result.status = std::atoi(head.substr(9, 3).c_str());
    if (result.status != 200) {
        result.tunnel = head + client.read_all();
        return result;
    }
    client.send(tunnel_request(target));
    result.tunnel = client.read_all();
    result.ended = client.ended();
    return result;
}

// Node's http.request with method CONNECT, which writes the proxy's own address in the Host line.
TunnelClientResult node_tunnel_client(const Program& program, const TempHome& home,
                                      const std::string& target) {
    const auto script = home.path() / "connect.js";
    std::ofstream(script) << R"(const http = require('http');
const [proxyPort, target] = process.argv.slice(2);
const report = (status, tunnel, ended) => console.log(JSON.stringify({status, tunnel, ended}));
const guard = setTimeout(() => { report(0, 'no end within 20 s', false); process.exit(0); }, 20000);
const request = http.request({method: 'CONNECT', host: '127.0.0.1', port: Number(proxyPort), path: target});
request.on('connect', (answer, socket, head) => {
  let tunnel = head.toString('latin1');
  socket.on('data', (data) => { tunnel += data.toString('latin1'); });
  socket.on('end', () => { clearTimeout(guard); report(answer.statusCode, tunnel, true); });
  socket.write(`GET / HTTP/1.1\r\nHost: ${target}\r\nConnection: close\r\n\r\n`);
});
request.on('response', (answer) => { clearTimeout(guard); report(answer.statusCode, '', false); process.exit(0); });
request.on('error', (error) => { clearTimeout(guard); report(-1, String(error), false); });
request.end();
)";
    const auto out =
        capture("node '" + script.string() + "' " + std::to_string(program.port()) + " " + target + " 2>&1");
    const auto parsed = Json::parse(out, nullptr, false);
    if (parsed.is_discarded())
        return {-1, out, false};
    return {parsed.value("status", 0), parsed.value("tunnel", std::string()), parsed.value("ended", false)};
}

struct ProxyHostCase {
    std::string name;
    TunnelClientResult (*client)(const Program&, const TempHome&, const std::string&);
    bool needs_node;
};

void PrintTo(const ProxyHostCase& c, std::ostream* out) {
    *out << c.name;
}

class ConnectNamingTheProxy : public testing::TestWithParam<ProxyHostCase> {};

// The status page answers requests for the proxy's own pages, not a CONNECT whose Host line names the
// proxy: that one gets its tunnel. The root is not trusted, so the tunnel is blind; the origin closes
// after its answer, and the client sees the end of the tunnel and the tunnel's row is stored.
TEST_P(ConnectNamingTheProxy, GetsATunnelThatEndsWithItsOrigin) {
    const auto& param = GetParam();
    if (param.needs_node && capture("command -v node").empty())
        GTEST_SKIP() << "node is not installed";
    TempHome home;
    LoopbackServer origin(answer_once_then_close, nullptr, std::nullopt);
    Program program(home.path(), true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::string target = "127.0.0.1:" + std::to_string(origin.port());

    const auto result = param.client(program, home, target);
    const std::string body = "closing after GET / HTTP/1.1";
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\n\r\n" + body;
    EXPECT_EQ(result.status, 200) << result.tunnel << program.log();
    EXPECT_EQ(result.tunnel, answer) << program.log();
    EXPECT_TRUE(result.ended) << "the origin's close reaches the client\n" << program.log();

    const auto bytes = tunnel_request(target).size() + answer.size();
    EXPECT_EQ(
        wait_for_rows(program.database(),
                      "SELECT url, status_code, error, coalesce(error_msg, '-'), response_body_size FROM "
                      "sessions WHERE method = 'CONNECT' AND state = 'completed'"),
        "https://" + target + "|200|0|-|" + std::to_string(bytes) + "\n")
        << program.log();
    EXPECT_EQ(query(program.database(), "SELECT count(*) FROM sessions"), "1\n");
}

INSTANTIATE_TEST_SUITE_P(ConnectionRoads, ConnectNamingTheProxy,
                         testing::Values(ProxyHostCase{"RawSocket", raw_tunnel_client, false},
                                         ProxyHostCase{"Node", node_tunnel_client, true}),
                         [](const auto& test_case) { return test_case.param.name; });

// ----- the certificate download asked through the proxy ---------------------------------------------

TEST(ConnectionRoads, TheCertificateDownloadAskedThroughTheProxyIsServed) {
    TempHome home;
    Program program(home.path(), true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const auto reply = curl(program, "http://127.0.0.1:" + std::to_string(program.port()) + "/ssl");
    EXPECT_EQ(reply.status, 200) << reply.head << program.log();
    EXPECT_EQ(reply.header("Content-Type"), "application/x-x509-ca-cert") << reply.head;
    EXPECT_EQ(reply.body, read_file(program.root_certificate()));
}

// ----- tunnels that break off ---------------------------------------------------------------------

TEST(ConnectionRoads, ABlindTunnelResetByTheClientRecordsTheFailureAndItsBytes) {
    TempHome home;
    ScriptedOrigin origin([](const ReceivedRequest& r) { return named_answer("blind", r); });
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::string target = "127.0.0.1:" + std::to_string(origin.port());
    {
        RawClient client(program.port());
        client.send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
        ASSERT_NE(client.read_until("\r\n\r\n").find("200"), std::string::npos);
        const std::string request = "GET /inside HTTP/1.1\r\nHost: x\r\n\r\n";
        client.send(request);
        ASSERT_NE(client.read_until("blind /inside").find("blind /inside"), std::string::npos);
        client.reset();
    }
    const auto row =
        wait_for_rows(program.database(),
                      "SELECT error, error_msg, response_body_size > 0 FROM sessions WHERE method = "
                      "'CONNECT' AND state = 'completed'");
    EXPECT_TRUE(row.starts_with("1|")) << row;
    EXPECT_NE(row.find("Tunnel failed: "), std::string::npos) << row << program.log();
    EXPECT_TRUE(row.ends_with("|1\n")) << row;
}

}  // namespace
