// What a client sends inside a CONNECT tunnel while interception is on, seen from outside: plain
// HTTP/1 takes the proxy port's own request road (rules, records), anything that is neither TLS nor
// HTTP/1 is relayed untouched and recorded as the tunnel, and every intercepted HTTPS/1.1 request is a
// child of its tunnel's session that carries the TLS of the upstream it used.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>

#include <boost/asio.hpp>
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
                        const std::filesystem::path& origin_certificate = {})
        : trusted(home.path() / "trusted.pem"), program(home.path(), true, trusted, false, std::move(rules)) {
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
    EXPECT_EQ(query(program.database(), "SELECT status_code, error FROM sessions WHERE method = 'CONNECT'"),
              "200|0\n");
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
    EXPECT_EQ(row, "https://" + target + "|200|0|" + std::to_string(2 * preface.size()) + "\n")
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

struct SpeaksFirstCase {
    std::string name;
    bool enable_mitm;
    bool root_trusted;
};

void PrintTo(const SpeaksFirstCase& c, std::ostream* out) {
    *out << c.name;
}

class OriginThatSpeaksFirst : public testing::TestWithParam<SpeaksFirstCase> {};

// The client says nothing until it has the banner: the tunnel relays both ways untouched, and the
// tunnel is what is recorded.
TEST_P(OriginThatSpeaksFirst, ReachesAClientThatWaitsForIt) {
    const auto& param = GetParam();
    TempHome home;
    LoopbackServer origin(banner_then_answer, nullptr, std::nullopt);
    const auto trusted = home.path() / "trusted.pem";
    Program program(home.path(), param.enable_mitm, param.root_trusted ? trusted : std::filesystem::path{});
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    if (param.root_trusted)
        std::ofstream(trusted) << read_file(program.root_certificate());

    asio::io_context io;
    tcp::socket client(io);
    client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), program.port()));
    const timeval limit{10, 0};
    ::setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string target = "127.0.0.1:" + std::to_string(origin.port());
    asio::write(client, asio::buffer("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
    std::string received;
    boost::system::error_code error;
    asio::read_until(client, asio::dynamic_buffer(received), "ready\r\n", error);
    ASSERT_EQ(received, "HTTP/1.1 200 Connection Established\r\n\r\n" + std::string(kOriginBanner))
        << error.message() << "\n"
        << program.log();

    const std::string line = "HELO client.test\r\n";
    asio::write(client, asio::buffer(line));
    std::string answer;
    asio::read(client, asio::dynamic_buffer(answer), error);
    EXPECT_EQ(answer, "250 got " + line) << program.log();
    client.close();

    const auto bytes = kOriginBanner.size() + line.size() + answer.size();
    EXPECT_EQ(
        wait_for_rows(program.database(),
                      "SELECT url, status_code, error, coalesce(error_msg, '-'), response_body_size FROM "
                      "sessions WHERE method = 'CONNECT' AND state = 'completed'"),
        "https://" + target + "|200|0|-|" + std::to_string(bytes) + "\n")
        << program.log();
    EXPECT_EQ(query(program.database(), "SELECT count(*) FROM sessions"), "1\n");
}

INSTANTIATE_TEST_SUITE_P(Tunnels, OriginThatSpeaksFirst,
                         testing::Values(SpeaksFirstCase{"Intercepting", true, true},
                                         SpeaksFirstCase{"RootNotTrusted", true, false},
                                         SpeaksFirstCase{"InterceptionOff", false, false}),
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
