// Clients that start TLS directly on the proxy port (no CONNECT): the server name of their ClientHello
// decides between interception, a blind relay recorded as one session, a bypass relay without a
// session, and refusal.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;
namespace asio = boost::asio;
using asio::ip::tcp;

// The name the clients ask for; a DNS rule sends it to the loopback origins.
constexpr std::string_view kDirectName = "direct.test";

std::string direct_secure_answer(const ReceivedRequest& request) {
    return http_answer(200, "OK", "secure " + request.target, {{"Content-Type", "text/plain"}});
}

Json direct_name_to_loopback() {
    return rule("dns", kDirectName, std::nullopt,
                Json::array({{{"type", "dns_resolve"},
                              {"id", "dns"},
                              {"enabled", true},
                              {"mode", "custom"},
                              {"ip", "127.0.0.1"}}}));
}

// curl -i speaking TLS straight to the proxy port: connections for `host_port` go there instead, and
// the proxy's root is the only trusted one (so the leaf must be valid for the URL's name).
CurlResult direct_tls(const Program& program, const std::string& host_port, const std::string& url,
                      const std::string& options = "") {
    return curl(program, url,
                "--noproxy '*' --cacert '" + program.root_certificate().string() + "' --connect-to " +
                    host_port + ":127.0.0.1:" + std::to_string(program.port()) + " " + options);
}

// The client was closed, the log says why, and no session was recorded.
void expect_closed_without_session(const Program& program, const CurlResult& reply, std::string_view reason) {
    EXPECT_NE(reply.exit_code, 0);
    EXPECT_TRUE(program.wait_for_log(reason)) << program.log();
    // Sessions are saved within moments of their end: give one recorded by mistake the time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(query(program.database(), "SELECT count(*) FROM sessions"), "0\n") << program.log();
}

// A program whose certificate checks trust its own root and `origin_certificate` (as an installed root
// would be), so that interception goes ahead and the origin's certificate verifies.
struct DirectTlsProgram {
    std::filesystem::path trusted;
    Program program;

    DirectTlsProgram(const TempHome& home, const CertificateFiles& origin_certificate, Json rules)
        : trusted(home.path() / "trusted.pem"), program(home.path(), true, trusted, false, std::move(rules)) {
        EXPECT_TRUE(program.wait_for_log("Setup: end")) << program.log();
        std::ofstream(trusted) << read_file(program.root_certificate())
                               << read_file(origin_certificate.certificate);
    }
};

TEST(HttpsEntry, DirectTlsIsInterceptedWithALeafForTheName) {
    TempHome home;
    const auto certificate = make_host_certificate(home.path(), "origin", kDirectName);
    ScriptedOrigin origin(direct_secure_answer, certificate);
    DirectTlsProgram started(home, certificate, Json::array({direct_name_to_loopback()}));
    const auto& program = started.program;

    // The Host names the origin's port: the requests inside go there; the name alone decides the leaf.
    const std::string host_port = std::string(kDirectName) + ":" + std::to_string(origin.port());
    const std::string base = "https://" + host_port;
    const auto out =
        capture("curl -s --max-time 20 --noproxy '*' --cacert '" + program.root_certificate().string() +
                "' --connect-to " + host_port + ":127.0.0.1:" + std::to_string(program.port()) + " " + base +
                "/one " + base + "/two");
    EXPECT_EQ(out, "secure /onesecure /two") << program.log();
    EXPECT_EQ(origin.connections(), 1) << "both requests share one upstream TLS connection";
    ASSERT_TRUE(program.wait_for_log("[HTTPS] ▶ 开始处理")) << program.log();
    const auto rows = wait_for_rows(
        program.database(),
        "SELECT child.method, child.url, child.status_code, parent.connection_id = child.connection_id "
        "FROM sessions AS child JOIN sessions AS parent ON child.parent_session_id = parent.id "
        "WHERE child.url LIKE '%/two'");
    // Every request names the connection's session as its parent.
    EXPECT_EQ(rows, "GET|" + base + "/two|200|1\n") << program.log();
}

TEST(HttpsEntry, AConnectionWithoutRequestEndsItsSession) {
    TempHome home;
    const auto certificate = make_host_certificate(home.path(), "origin", kDirectName);
    DirectTlsProgram started(home, certificate, Json::array());
    const auto& program = started.program;
    // A handshake and nothing more, as a browser's preconnect does.
    const auto out = capture("openssl s_client -connect 127.0.0.1:" + std::to_string(program.port()) +
                             " -servername " + std::string(kDirectName) + " -CAfile '" +
                             program.root_certificate().string() + "' </dev/null 2>&1");
    EXPECT_NE(out.find("Verify return code: 0 (ok)"), std::string::npos) << out;
    const auto rows = wait_for_rows(
        program.database(), "SELECT method, url, status_code, error FROM sessions WHERE state = 'completed'");
    // The URL names the port the connection goes to, as a CONNECT tunnel's does.
    EXPECT_EQ(rows, "CONNECT|https://" + std::string(kDirectName) + ":443|200|0\n") << program.log();
}

TEST(HttpsEntry, AClientHelloWithoutServerNameIsDroppedWithoutSession) {
    TempHome home;
    const auto certificate = make_host_certificate(home.path(), "origin", kDirectName);
    DirectTlsProgram started(home, certificate, Json::array());
    const auto& program = started.program;
    // curl sends no server name for an address.
    const auto reply =
        curl(program, "https://127.0.0.1:" + std::to_string(program.port()) + "/", "--noproxy '*' -k");
    expect_closed_without_session(program, reply, "ClientHello 中无 SNI");
}

TEST(HttpsEntry, ABypassListedNameIsRelayedWithoutSession) {
    TempHome home;
    // The built-in bypass list holds the loopback names.
    Program program(home.path(), true, {}, true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    // Nothing listens on port 443 of this machine: the relay's connect fails and the client is closed.
    const auto reply = direct_tls(program, "localhost:443", "https://localhost/");
    expect_closed_without_session(program, reply, "[BYPASS] 域名绕过 | domain=localhost");
}

TEST(HttpsEntry, WithInterceptionOffTheConnectionIsOneBlindSessionWithItsReason) {
    TempHome home;
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    // The blind relay goes to port 443, where nothing listens here: the session ends with that error.
    const auto reply = direct_tls(program, "localhost:443", "https://localhost/");
    EXPECT_NE(reply.exit_code, 0);
    EXPECT_TRUE(program.wait_for_log("reason=mitm_disabled")) << program.log();
    const auto rows =
        wait_for_rows(program.database(), "SELECT method, url, error, response_ssl_reason FROM sessions");
    EXPECT_EQ(rows, "CONNECT|https://localhost:443|1|domain_not_enabled\n") << program.log();
}

// Stands between curl and the proxy and passes the client's first bytes on one byte per TCP segment, so
// that the ClientHello reaches the proxy in many pieces.
class ByteWiseRelay {
  public:
    explicit ByteWiseRelay(std::uint16_t proxy_port)
        : server_([proxy_port](tcp::socket client) { relay(std::move(client), proxy_port); }, nullptr,
                  std::nullopt) {}

    std::uint16_t port() const { return server_.port(); }

  private:
    static void relay(tcp::socket client, std::uint16_t proxy_port) {
        asio::io_context io;
        tcp::socket proxy(io);
        boost::system::error_code error;
        proxy.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), proxy_port), error);
        if (error)
            return;
        proxy.set_option(tcp::no_delay(true));
        std::thread answers([&] {
            std::vector<char> buffer(16384);
            boost::system::error_code failed;
            for (;;) {
                const auto n = proxy.read_some(asio::buffer(buffer), failed);
                if (failed || asio::write(client, asio::buffer(buffer.data(), n), failed) != n || failed)
                    break;
            }
            client.shutdown(tcp::socket::shutdown_send, failed);
        });
        std::vector<char> buffer(16384);
        std::size_t passed = 0;
        for (;;) {
            const auto n = client.read_some(asio::buffer(buffer), error);
            if (error)
                break;
            std::size_t at = 0;
            // The first record byte by byte, with a pause so that each piece leaves on its own.
            for (; at < n && passed < kSplitBytes; ++at, ++passed) {
                asio::write(proxy, asio::buffer(buffer.data() + at, 1), error);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (at < n)
                asio::write(proxy, asio::buffer(buffer.data() + at, n - at), error);
            if (error)
                break;
        }
        proxy.shutdown(tcp::socket::shutdown_send, error);
        answers.join();
    }

    static constexpr std::size_t kSplitBytes = 4096;
    LoopbackServer server_;
};

TEST(HttpsEntry, AClientHelloSentInManySegmentsIsStillServed) {
    TempHome home;
    const auto certificate = make_host_certificate(home.path(), "origin", kDirectName);
    ScriptedOrigin origin(direct_secure_answer, certificate);
    DirectTlsProgram started(home, certificate, Json::array({direct_name_to_loopback()}));
    const auto& program = started.program;
    ByteWiseRelay relay(program.port());

    const std::string host_port = std::string(kDirectName) + ":" + std::to_string(origin.port());
    const auto out =
        capture("curl -s --max-time 20 --noproxy '*' --cacert '" + program.root_certificate().string() +
                "' --connect-to " + host_port + ":127.0.0.1:" + std::to_string(relay.port()) + " https://" +
                host_port + "/split");
    EXPECT_EQ(out, "secure /split") << program.log();
}

// ----- rule answers on this entry: one case each ------------------------------------------------

struct DirectRuleCase {
    std::string name;
    // The rule's path pattern ("*" wildcards) and actions, and the request's path.
    std::string rule_path;
    Json actions;
    std::string path;
    int status;
    // The answer's body starts with this.
    std::string body_prefix;
    // The request names the TLS origin's port (it reaches the origin); otherwise the default port 443.
    bool to_origin_port;
    // Run while curl waits for its answer.
    std::function<void(const Program&)> while_waiting;
};

// Lets the request waiting at a breakpoint through, as the user would in the breakpoint window.
void continue_at_breakpoint(const Program& program) {
    ASSERT_TRUE(program.wait_for_log("hit queued", std::chrono::seconds(20))) << program.log();
    const auto log = program.log();
    const auto at = log.find("hit_id=", log.find("hit queued")) + 7;
    const auto hit_id = log.substr(at, log.find(' ', at) - at);
    const auto answer =
        ipc(program, "resolve_breakpoint", {{"decision", {{"hit_id", hit_id}, {"action", "continue"}}}});
    EXPECT_EQ(answer.status, 200) << answer.body.dump();
}

// "/hop/N/of/M": a 302 to the next hop until N reaches M, then a 200 naming the hop.
std::string direct_hop_answer(const ReceivedRequest& request) {
    int hop = 0;
    int last = 0;
    if (std::sscanf(request.target.c_str(), "/hop/%d/of/%d", &hop, &last) != 2)
        return http_answer(200, "OK", "plain " + request.target);
    if (hop < last)
        return http_answer(302, "Found", "",
                           {{"Location", "/hop/" + std::to_string(hop + 1) + "/of/" + std::to_string(last)}});
    return http_answer(200, "OK", "landed at " + std::to_string(hop));
}

TEST(HttpsEntry, RuleAnswersOnDirectTls) {
    TempHome home;
    const auto certificate = make_host_certificate(home.path(), "origin", kDirectName);
    ScriptedOrigin origin(direct_secure_answer, certificate);
    ScriptedOrigin plain(direct_hop_answer);
    const auto page = home.path() / "page.txt";
    std::ofstream(page) << "from the disk";
    const std::string name(kDirectName);
    const auto service = [](const std::string& target) {
        return Json::array({{{"type", "forward"}, {"subType", "service"}, {"target", target}}});
    };
    const std::vector<DirectRuleCase> cases = {
        {"reject", "/reject/*",
         Json::array({{{"type", "reject"}, {"status", 403}, {"reason", "blocked here"}}}), "/reject/x", 403,
         "blocked here", false},
        {"inline content", "/content/*",
         Json::array({{{"type", "forward"},
                       {"subType", "content"},
                       {"content", "from the rule"},
                       {"statusCode", 201}}}),
         "/content/x", 201, "from the rule", false},
        {"map local", "/local/*",
         Json::array({{{"type", "forward"}, {"subType", "local_file"}, {"filePath", page.string()}}}),
         "/local/x", 200, "from the disk", false},
        {"map remote", "/remote/*", service(plain.base_url() + "/v2"), "/remote/x", 200, "plain /v2/", false},
        {"redirect followed", "/hop/*", service(plain.base_url() + "/hop"), "/hop/0/of/2", 200, "landed at 2",
         false},
        {"breakpoint", "/pause/*", Json::array({{{"type", "breakpoint"}, {"mode", "request"}}}), "/pause/x",
         200, "secure /pause/x", true, continue_at_breakpoint},
    };
    Json rules = Json::array({direct_name_to_loopback()});
    for (const auto& c : cases)
        rules.push_back(rule(c.name, name, c.rule_path, c.actions));
    DirectTlsProgram started(home, certificate, rules);
    const auto& program = started.program;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string host_port =
            name + (c.to_origin_port ? ":" + std::to_string(origin.port()) : std::string());
        const std::string url = "https://" + host_port + c.path;
        auto asked = std::async(std::launch::async, [&] {
            return direct_tls(program, c.to_origin_port ? host_port : name + ":443", url);
        });
        if (c.while_waiting)
            c.while_waiting(program);
        const auto reply = asked.get();
        EXPECT_EQ(reply.exit_code, 0) << program.log();
        EXPECT_EQ(reply.status, c.status) << reply.head;
        EXPECT_TRUE(reply.body.starts_with(c.body_prefix)) << reply.body;
        const auto rows = wait_for_rows(program.database(),
                                        "SELECT status_code FROM sessions WHERE state = "
                                        "'completed' AND url = '" +
                                            url + "'");
        EXPECT_EQ(rows, std::to_string(c.status) + "\n") << program.log();
    }
    EXPECT_TRUE(program.wait_for_log("resolved by user")) << program.log();
}

}  // namespace
