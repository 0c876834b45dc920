// What a client sends inside a CONNECT tunnel while interception is on, seen from outside: plain
// HTTP/1 takes the proxy port's own request road (rules, records), anything that is neither TLS nor
// HTTP/1 is relayed untouched and recorded as the tunnel, and every intercepted HTTPS/1.1 request is a
// child of its tunnel's session that carries the TLS of the upstream it used. An origin that speaks
// first reaches its client behind CONNECT and SOCKS5 alike.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;

// A started program that intercepts: its root is trusted (as an installed root would be), together
// with `origin_certificate` when given.
struct InterceptingProgram {
    InterceptingProgram(const TempHome& home, Json rules = Json::array(),
                        const std::filesystem::path& origin_certificate = {},
                        std::vector<std::pair<std::string, std::string>> environment = {})
        : trusted(home.path() / "trusted.pem"),
          program(home.path(), true, trusted, false, std::move(rules), std::move(environment)) {
        if (!program.wait_for_log("Setup: end"))
            return;
        std::ofstream out(trusted);
        out << read_file(program.root_certificate());
        if (!origin_certificate.empty())
            out << read_file(origin_certificate);
        ready = true;
    }

    std::filesystem::path trusted;
    Program program;
    bool ready = false;
};

// Once the tunnel's row is stored: the request rows, each with the method of its parent ("-" for none).
std::string requests_with_parents(const Program& program, const std::string& where) {
    (void)wait_for_rows(program.database(),
                        "SELECT count(*) FROM sessions WHERE method = 'CONNECT' AND state = 'completed' "
                        "HAVING count(*) > 0");
    return wait_for_rows(program.database(),
                         "SELECT s.method, s.url, s.status_code, s.error, coalesce(p.method, '-') FROM "
                         "sessions s LEFT JOIN sessions p ON p.id = s.parent_session_id WHERE " +
                             where + " AND s.state = 'completed' ORDER BY s.url");
}

TEST(TunnelContents, PlainHttpInsideAnInterceptedTunnelTakesTheRequestRoad) {
    TempHome home;
    ScriptedOrigin origin([](const ReceivedRequest& request) {
        return http_answer(200, "OK", "plain " + request.target, {{"Content-Type", "text/plain"}});
    });
    const Json operations =
        Json::array({{{"type", "set_response_headers"},
                      {"entries", Json::array({{{"key", "X-Ruled"}, {"value", "yes"}}})}}});
    const Json rules =
        Json::array({rule("ruled", "localhost", std::nullopt,
                          Json::array({{{"type", "modify_response"}, {"operations", operations}}}))});
    InterceptingProgram intercepting(home, rules);
    ASSERT_TRUE(intercepting.ready) << intercepting.program.log();
    const auto& program = intercepting.program;

    // As a client that tunnels every request does (undici's ProxyAgent): CONNECT, then plain HTTP/1.1.
    const std::string base = "http://localhost:" + std::to_string(origin.port());
    const std::string out = capture("curl -s -i --max-time 20 --proxytunnel -x " + program.proxy_url() +
                                    " '" + base + "/one' '" + base + "/two' 2>&1");
    EXPECT_NE(out.find("plain /one"), std::string::npos) << out << program.log();
    EXPECT_NE(out.find("plain /two"), std::string::npos) << out;
    EXPECT_NE(out.find("X-Ruled: yes"), std::string::npos) << "the rules apply inside the tunnel\n" << out;

    EXPECT_EQ(requests_with_parents(program, "s.method = 'GET'"),
              "GET|" + base + "/one|200|0|CONNECT\nGET|" + base + "/two|200|0|CONNECT\n")
        << query(program.database(), "SELECT id, parent_session_id, method, url, status_code FROM sessions");
    // The tunnel is recorded as what it carried: plain HTTP, not TLS.
    EXPECT_EQ(
        query(program.database(), "SELECT url, status_code, error FROM sessions WHERE method = 'CONNECT'"),
        "http://localhost:" + std::to_string(origin.port()) + "|200|0\n");
}

TEST(TunnelContents, BytesThatAreNeitherTlsNorHttpAreRelayedUntouched) {
    TempHome home;
    // Answers what it read, then closes.
    LoopbackServer echo(
        [](tcp::socket socket) {
            char block[256];
            boost::system::error_code error;
            const auto n = socket.read_some(asio::buffer(block), error);
            if (!error)
                asio::write(socket, asio::buffer(block, n), error);
        },
        nullptr, std::nullopt);
    InterceptingProgram intercepting(home);
    ASSERT_TRUE(intercepting.ready) << intercepting.program.log();
    const auto& program = intercepting.program;

    asio::io_context io;
    tcp::socket client(io);
    client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), program.port()));
    const timeval limit{10, 0};
    ::setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string target = "127.0.0.1:" + std::to_string(echo.port());
    asio::write(client, asio::buffer("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
    std::string answer;
    boost::system::error_code error;
    const auto head_end = asio::read_until(client, asio::dynamic_buffer(answer), "\r\n\r\n", error);
    ASSERT_EQ(answer.substr(0, head_end), "HTTP/1.1 200 Connection Established\r\n\r\n") << program.log();
    // An HTTP/2 connection preface, as a client that speaks HTTP/2 without TLS sends it.
    constexpr std::string_view preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    asio::write(client, asio::buffer(preface));
    std::string echoed = answer.substr(head_end);
    asio::read(client, asio::dynamic_buffer(echoed), error);
    EXPECT_EQ(echoed, preface) << program.log();
    client.close();

    const auto row = wait_for_rows(program.database(),
                                   "SELECT url, status_code, error, response_body_size FROM sessions WHERE "
                                   "method = 'CONNECT' AND state = 'completed'");
    // Recorded as what it carried: a bare TCP stream, not TLS.
    EXPECT_EQ(row, "tcp://" + target + "|200|0|" + std::to_string(2 * preface.size()) + "\n")
        << program.log();
    EXPECT_EQ(query(program.database(), "SELECT count(*) FROM sessions"), "1\n");
}

// ----- an origin that speaks first --------------------------------------------------------------

constexpr std::string_view kOriginBanner = "220 banner.test ready\r\n";

// An origin that speaks first, as SMTP, IMAP, FTP or a database server does: its banner as soon as
// it accepts, then an answer to the client's first line, then it closes.
void banner_then_answer(tcp::socket socket) {
    boost::system::error_code error;
    asio::write(socket, asio::buffer(kOriginBanner), error);
    std::string line;
    asio::read_until(socket, asio::dynamic_buffer(line), "\r\n", error);
    if (!error)
        asio::write(socket, asio::buffer("250 got " + line), error);
}

// How the client asks the proxy for its tunnel.
enum class TunnelEntry : std::uint8_t { Connect, Socks5 };

struct SpeaksFirstCase {
    std::string name;
    TunnelEntry entry;
    bool enable_mitm;
    bool root_trusted;
    // Enabled rules whose domain matches the host: one for an unrelated path, one for every host.
    bool under_rules = false;
};

// Rules that match the tunnel's host but could only act on a request.
Json rules_for_the_host() {
    const Json operations =
        Json::array({{{"type", "set_response_headers"},
                      {"entries", Json::array({{{"key", "X-Ruled"}, {"value", "yes"}}})}}});
    const Json edit = Json::array({{{"type", "modify_response"}, {"operations", operations}}});
    Json every_host = rule("every", "*", std::nullopt, edit);
    every_host["match"]["domain"]["type"] = "wildcard";
    return Json::array({rule("unrelated", "127.0.0.1", "/unrelated", edit), std::move(every_host)});
}

void PrintTo(const SpeaksFirstCase& c, std::ostream* out) {
    *out << c.name;
}

// Reads into `received` until `enough(received)` holds or the stream ends; a read that finds nothing
// for ten seconds gives up (a blocking read would wait on past a receive time-out on the socket).
template <class Enough>
void read_within(tcp::socket& socket, std::string& received, Enough enough) {
    while (!enough(received)) {
        pollfd ready{socket.native_handle(), POLLIN, 0};
        if (::poll(&ready, 1, 10'000) != 1)
            return;
        char block[4096];
        boost::system::error_code error;
        const auto n = socket.read_some(asio::buffer(block), error);
        if (error || n == 0)
            return;
        received.append(block, n);
    }
}

auto holds(std::string_view needle) {
    return [needle](const std::string& received) { return received.find(needle) != std::string::npos; };
}

// Opens the tunnel to `origin_port` on loopback and returns the client's end of it, with what
// arrived after the proxy's answer in `received`. With `end_at_once`, the client ends its side right
// behind its request, as `nc -q` does at the end of its input.
tcp::socket open_tunnel(asio::io_context& io, const Program& program, TunnelEntry entry,
                        std::uint16_t origin_port, std::string& received, bool end_at_once = false) {
    tcp::socket client(io);
    client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), program.port()));
    const auto end_if_asked = [&] {
        if (end_at_once)
            client.shutdown(tcp::socket::shutdown_send);
    };
    if (entry == TunnelEntry::Connect) {
        const std::string target = "127.0.0.1:" + std::to_string(origin_port);
        asio::write(client, asio::buffer("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
        end_if_asked();
        read_within(client, received, holds("\r\n\r\n"));
        const std::string established = "HTTP/1.1 200 Connection Established\r\n\r\n";
        EXPECT_TRUE(received.starts_with(established)) << received;
        received.erase(0, std::min(received.size(), established.size()));
        return client;
    }
    // No authentication; CONNECT to the IPv4 address.
    const std::string greeting{0x05, 0x01, 0x00};
    const std::string request{0x05,
                              0x01,
                              0x00,
                              0x01,
                              127,
                              0,
                              0,
                              1,
                              static_cast<char>(origin_port >> 8),
                              static_cast<char>(origin_port & 0xFF)};
    asio::write(client, asio::buffer(greeting + request));
    end_if_asked();
    const std::string granted =
        std::string{0x05, 0x00} + std::string{0x05, 0x00, 0x00, 0x01} + std::string(6, '\0');
    read_within(client, received, [&granted](const std::string& r) { return r.size() >= granted.size(); });
    EXPECT_TRUE(received.starts_with(granted));
    received.erase(0, std::min(received.size(), granted.size()));
    return client;
}

class OriginThatSpeaksFirst : public testing::TestWithParam<SpeaksFirstCase> {};

// The client says nothing until it has the banner: the tunnel relays both ways untouched. A CONNECT
// tunnel is recorded as its session; a SOCKS5 tunnel of bytes that are neither HTTP nor TLS is
// logged with its byte counts, as any such SOCKS5 tunnel.
TEST_P(OriginThatSpeaksFirst, ReachesAClientThatWaitsForIt) {
    const auto& param = GetParam();
    TempHome home;
    LoopbackServer origin(banner_then_answer, nullptr, std::nullopt);
    const auto trusted = home.path() / "trusted.pem";
    Program program(home.path(), param.enable_mitm, param.root_trusted ? trusted : std::filesystem::path{},
                    false, param.under_rules ? rules_for_the_host() : Json::array());
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    if (param.root_trusted)
        std::ofstream(trusted) << read_file(program.root_certificate());

    asio::io_context io;
    std::string received;
    auto client = open_tunnel(io, program, param.entry, origin.port(), received);
    read_within(client, received, holds("ready\r\n"));
    ASSERT_EQ(received, kOriginBanner) << program.log();

    const std::string line = "HELO client.test\r\n";
    asio::write(client, asio::buffer(line));
    std::string answer;
    read_within(client, answer, [](const std::string&) { return false; });
    EXPECT_EQ(answer, "250 got " + line) << program.log();
    client.close();

    const std::string target = "127.0.0.1:" + std::to_string(origin.port());
    const auto from_origin = kOriginBanner.size() + answer.size();
    if (param.entry == TunnelEntry::Connect) {
        // An intercepting tunnel has seen that it carries no TLS; a tunnel relayed blind has not.
        const std::string scheme = param.enable_mitm && param.root_trusted ? "tcp://" : "https://";
        EXPECT_EQ(
            wait_for_rows(program.database(),
                          "SELECT url, status_code, error, coalesce(error_msg, '-'), response_body_size FROM "
                          "sessions WHERE method = 'CONNECT' AND state = 'completed'"),
            scheme + target + "|200|0|-|" + std::to_string(line.size() + from_origin) + "\n")
            << program.log();
        EXPECT_EQ(query(program.database(), "SELECT count(*) FROM sessions"), "1\n");
    } else {
        EXPECT_TRUE(program.wait_for_log("[TUNNEL] ✓ 隧道关闭 | sent=" + std::to_string(line.size()) +
                                         " recv=" + std::to_string(from_origin)))
            << program.log();
        EXPECT_EQ(query(program.database(), "SELECT count(*) FROM sessions"), "0\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tunnels, OriginThatSpeaksFirst,
    testing::Values(SpeaksFirstCase{"Intercepting", TunnelEntry::Connect, true, true},
                    SpeaksFirstCase{"RootNotTrusted", TunnelEntry::Connect, true, false},
                    SpeaksFirstCase{"InterceptionOff", TunnelEntry::Connect, false, false},
                    SpeaksFirstCase{"Socks5Intercepting", TunnelEntry::Socks5, true, true},
                    SpeaksFirstCase{"Socks5RootNotTrusted", TunnelEntry::Socks5, true, false},
                    SpeaksFirstCase{"Socks5InterceptionOff", TunnelEntry::Socks5, false, false},
                    SpeaksFirstCase{"InterceptingUnderRules", TunnelEntry::Connect, true, true, true},
                    SpeaksFirstCase{"Socks5UnderRules", TunnelEntry::Socks5, true, true, true}),
    [](const auto& test_case) { return test_case.param.name; });

// An origin that accepts and says nothing until its client has gone.
void silent_origin(tcp::socket socket) {
    char block[256];
    boost::system::error_code error;
    while (!error)
        (void)socket.read_some(asio::buffer(block), error);
}

// Whether the peer ends the stream within `limit` (what arrives before its end is dropped).
bool ends_within(tcp::socket& socket, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{socket.native_handle(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1)
            return false;
        char block[256];
        boost::system::error_code error;
        (void)socket.read_some(asio::buffer(block), error);
        if (error)
            return true;
    }
}

// A client slow to start its handshake under a rule that may act on its host: the origin is asked
// whether it speaks first as for any silent client, and once the client sends its ClientHello the
// tunnel is intercepted at once; what the tunnel holds is not waited for a second time (that wait's
// expiry would be logged).
TEST(TunnelContents, AClientSlowToStartItsHandshakeUnderARuleIsInterceptedAtOnce) {
    TempHome home;
    LoopbackServer origin(silent_origin, nullptr, std::nullopt);
    InterceptingProgram intercepting(home, rules_for_the_host());
    ASSERT_TRUE(intercepting.ready) << intercepting.program.log();
    const auto& program = intercepting.program;

    asio::io_context io;
    std::string received;
    auto client = open_tunnel(io, program, TunnelEntry::Connect, origin.port(), received);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (origin.connections() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(origin.connections(), 1) << "the origin of a silent client was not asked\n" << program.log();

    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.load_verify_file(program.root_certificate().string());
    asio::ssl::stream<tcp::socket&> secured(client, tls);
    secured.set_verify_mode(asio::ssl::verify_peer);
    secured.set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
    boost::system::error_code error;
    secured.handshake(asio::ssl::stream_base::client, error);
    EXPECT_FALSE(error) << error.message() << program.log();
    client.close();

    const std::string target = "127.0.0.1:" + std::to_string(origin.port());
    EXPECT_EQ(
        wait_for_rows(program.database(),
                      "SELECT url, status_code, error FROM sessions WHERE method = 'CONNECT' AND state = "
                      "'completed'"),
        "https://" + target + "|200|0\n")
        << program.log();
    EXPECT_EQ(program.log().find("Protocol detection timed out"), std::string::npos)
        << "the tunnel's contents were waited for a second time\n"
        << program.log();
}

struct TunnelEntryCase {
    std::string name;
    TunnelEntry entry;
};

void PrintTo(const TunnelEntryCase& c, std::ostream* out) {
    *out << c.name;
}

class SilentTunnel : public testing::TestWithParam<TunnelEntryCase> {};

// Neither the client nor its origin says anything: the detection limit closes both ends, and a
// CONNECT tunnel is recorded as established, having carried nothing.
TEST_P(SilentTunnel, IsClosedAtTheDetectionLimit) {
    const auto& param = GetParam();
    TempHome home;
    std::atomic<int> origin_closed{0};
    LoopbackServer origin(
        [&origin_closed](tcp::socket socket) {
            silent_origin(std::move(socket));
            ++origin_closed;
        },
        nullptr, std::nullopt);
    InterceptingProgram intercepting(home, Json::array(), {}, {{"KESTROW_DETECT_TIMEOUT_MS", "1500"}});
    ASSERT_TRUE(intercepting.ready) << intercepting.program.log();
    const auto& program = intercepting.program;

    asio::io_context io;
    std::string received;
    auto client = open_tunnel(io, program, param.entry, origin.port(), received);
    EXPECT_TRUE(ends_within(client, std::chrono::seconds(20))) << "the silent tunnel was held\n"
                                                               << program.log();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (origin_closed < origin.connections() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(origin_closed, origin.connections()) << "an upstream connection outlived the tunnel\n"
                                                   << program.log();
    if (param.entry == TunnelEntry::Connect) {
        const std::string target = "127.0.0.1:" + std::to_string(origin.port());
        EXPECT_EQ(wait_for_rows(program.database(),
                                "SELECT url, status_code, error, coalesce(error_msg, '-'), "
                                "coalesce(response_body_size, 0) FROM sessions WHERE method = 'CONNECT' AND "
                                "state = 'completed'"),
                  "https://" + target + "|200|0|-|0\n")
            << program.log();
    }
}

INSTANTIATE_TEST_SUITE_P(Tunnels, SilentTunnel,
                         testing::Values(TunnelEntryCase{"Connect", TunnelEntry::Connect},
                                         TunnelEntryCase{"Socks5", TunnelEntry::Socks5}),
                         [](const auto& test_case) { return test_case.param.name; });

constexpr std::string_view kOriginFarewell = "221 bye\r\n";

class ClientThatEndsAtOnce : public testing::TestWithParam<TunnelEntryCase> {};

// A client that ends its side right behind its request (and keeps reading): its end reaches the
// origin, and what the origin says, before and after it, reaches the client.
TEST_P(ClientThatEndsAtOnce, StillHearsItsOrigin) {
    const auto& param = GetParam();
    TempHome home;
    LoopbackServer origin(
        [](tcp::socket socket) {
            boost::system::error_code error;
            asio::write(socket, asio::buffer(kOriginBanner), error);
            char block[256];
            while (!error)
                (void)socket.read_some(asio::buffer(block), error);
            if (error == asio::error::eof)
                asio::write(socket, asio::buffer(kOriginFarewell), error);
        },
        nullptr, std::nullopt);
    InterceptingProgram intercepting(home, rules_for_the_host());
    ASSERT_TRUE(intercepting.ready) << intercepting.program.log();
    const auto& program = intercepting.program;

    asio::io_context io;
    std::string received;
    auto client = open_tunnel(io, program, param.entry, origin.port(), received, true);
    read_within(client, received, [](const std::string&) { return false; });
    EXPECT_EQ(received, std::string(kOriginBanner) + std::string(kOriginFarewell)) << program.log();
    client.close();

    if (param.entry == TunnelEntry::Connect) {
        const std::string target = "127.0.0.1:" + std::to_string(origin.port());
        EXPECT_EQ(
            wait_for_rows(program.database(),
                          "SELECT url, status_code, error, response_body_size FROM sessions WHERE method "
                          "= 'CONNECT' AND state = 'completed'"),
            "https://" + target + "|200|0|" + std::to_string(kOriginBanner.size() + kOriginFarewell.size()) +
                "\n")
            << program.log();
    }
}

INSTANTIATE_TEST_SUITE_P(Tunnels, ClientThatEndsAtOnce,
                         testing::Values(TunnelEntryCase{"Connect", TunnelEntry::Connect},
                                         TunnelEntryCase{"Socks5", TunnelEntry::Socks5}),
                         [](const auto& test_case) { return test_case.param.name; });

TEST(TunnelContents, EveryInterceptedHttps11RequestIsAChildOfItsTunnel) {
    TempHome home;
    const auto certificate = make_localhost_certificate(home.path(), "origin");
    ScriptedOrigin origin(
        [](const ReceivedRequest& request) {
            return http_answer(200, "OK", "secure " + request.target, {{"Content-Type", "text/plain"}});
        },
        certificate);
    InterceptingProgram intercepting(home, Json::array(), certificate.certificate);
    ASSERT_TRUE(intercepting.ready) << intercepting.program.log();
    const auto& program = intercepting.program;

    const std::string base = "https://localhost:" + std::to_string(origin.port());
    const std::string out =
        capture("curl -s --max-time 20 --http1.1 --cacert '" + program.root_certificate().string() + "' -x " +
                program.proxy_url() + " '" + base + "/one' '" + base + "/two' 2>&1");
    EXPECT_EQ(out, "secure /onesecure /two") << program.log();

    EXPECT_EQ(requests_with_parents(program, "s.method = 'GET'"),
              "GET|" + base + "/one|200|0|CONNECT\nGET|" + base + "/two|200|0|CONNECT\n")
        << query(program.database(), "SELECT id, parent_session_id, method, url, status_code FROM sessions");
    EXPECT_EQ(query(program.database(),
                    "SELECT url, status_code, error, coalesce(parent_session_id, '-') FROM sessions WHERE "
                    "method = 'CONNECT'"),
              "https://localhost:" + std::to_string(origin.port()) + "|200|0|-\n");
}

TEST(TunnelContents, EachRequestCarriesTheTlsOfTheUpstreamItUsed) {
    TempHome home;
    const auto certificate = make_localhost_certificate(home.path(), "origin");
    ScriptedOrigin secure(
        [](const ReceivedRequest& request) { return http_answer(200, "OK", "secure " + request.target); },
        certificate);
    ScriptedOrigin plain([](const ReceivedRequest&) { return http_answer(200, "OK", "plain"); });
    // The second request goes to a plain origin: the kept upstream changes route twice.
    const Json rules = Json::array({rule(
        "plain", "localhost", "/b*",
        Json::array({{{"type", "forward"}, {"subType", "service"}, {"target", plain.base_url() + "/b"}}}))});
    InterceptingProgram intercepting(home, rules, certificate.certificate);
    ASSERT_TRUE(intercepting.ready) << intercepting.program.log();
    const auto& program = intercepting.program;

    const std::string base = "https://localhost:" + std::to_string(secure.port());
    const std::string out =
        capture("curl -s --max-time 20 --http1.1 --cacert '" + program.root_certificate().string() + "' -x " +
                program.proxy_url() + " '" + base + "/a' '" + base + "/b' '" + base + "/c' 2>&1");
    EXPECT_EQ(out, "secure /aplainsecure /c") << program.log();
    (void)wait_for_rows(program.database(),
                        "SELECT count(*) FROM sessions WHERE method = 'GET' AND state = 'completed' HAVING "
                        "count(*) = 3");
    // Whether each row holds the upstream's leg and the client's.
    EXPECT_EQ(query(program.database(),
                    "SELECT url, json_extract(tls_info, '$.server.version') IS NOT NULL, "
                    "json_extract(tls_info, '$.client.version') IS NOT NULL FROM sessions WHERE method = "
                    "'GET' ORDER BY url"),
              base + "/a|1|1\n" + base + "/b|0|1\n" + base + "/c|1|1\n")
        << query(program.database(), "SELECT url, tls_info FROM sessions");
}

}  // namespace
