// What the client got is what the session records, on every road a request can take through the
// program: plain HTTP/1, SOCKS5, HTTPS/1.1 after CONNECT, TLS spoken straight to the proxy port, and
// HTTP/2 clients (converted to the HTTP/1.1 origin). Rules that fail, answers replaced at a
// breakpoint and upstreams that fail all end in an answer the client can read, and in its row.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <nlohmann/json.hpp>

#include "bridge_client.hpp"
#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;
namespace asio = boost::asio;
using asio::ip::tcp;

enum class SettleRoad { Plain, Socks5, Https11, DirectTls, Http2 };

struct RoadCase {
    std::string name;
    SettleRoad road;

    bool tls() const { return road != SettleRoad::Plain && road != SettleRoad::Socks5; }
    // The host the client names; intercepted roads need one the program's leaf can be made for.
    std::string host() const { return tls() ? "localhost" : "127.0.0.1"; }
    std::string url(std::uint16_t port, const std::string& path) const {
        return (tls() ? "https://" : "http://") + host() + ":" + std::to_string(port) + path;
    }
    std::string url_for(const std::string& host_name, std::uint16_t port, const std::string& path) const {
        return (tls() ? "https://" : "http://") + host_name + ":" + std::to_string(port) + path;
    }
};

void PrintTo(const RoadCase& c, std::ostream* out) {
    *out << c.name;
}

// The command line of `curl -i` over `road` to `url`, `extra` being further curl options.
std::string curl_command_over(const RoadCase& road, const Program& program, const std::string& url,
                              const std::string& extra) {
    const std::string proxy_port = std::to_string(program.port());
    const std::string root = "--cacert '" + program.root_certificate().string() + "' ";
    std::string options;
    switch (road.road) {
        case SettleRoad::Plain:
            options = "-x " + program.proxy_url();
            break;
        case SettleRoad::Socks5:
            options = "--noproxy '' --socks5-hostname 127.0.0.1:" + proxy_port;
            break;
        case SettleRoad::Https11:
            options = "--http1.1 " + root + "-x " + program.proxy_url();
            break;
        case SettleRoad::DirectTls: {
            const auto authority = url.substr(8, url.find('/', 8) - 8);
            options =
                "--http1.1 --noproxy '*' " + root + "--connect-to " + authority + ":127.0.0.1:" + proxy_port;
            break;
        }
        case SettleRoad::Http2:
            options = "--http2 " + root + "-x " + program.proxy_url();
            break;
    }
    return "curl -s -i --max-time 20 " + options + " " + extra + " '" + url + "'";
}

// `curl -i` over `road` to `url` (`extra`: further curl options); its exit code, status, head and body.
CurlResult curl_over(const RoadCase& road, const Program& program, const std::string& url,
                     const std::string& extra = "") {
    const std::string out =
        capture(curl_command_over(road, program, url, extra) + "; printf '\\n::exit=%d' $?");
    CurlResult result;
    const auto marker = out.rfind("\n::exit=");
    if (marker == std::string::npos)
        return result;
    result.exit_code = std::stoi(out.substr(marker + 8));
    std::string reply = out.substr(0, marker);
    // Through a proxy tunnel curl shows the proxy's own head first.
    if (reply.starts_with("HTTP/1.1 200 Connection established") ||
        reply.starts_with("HTTP/1.1 200 Connection Established")) {
        const auto end = reply.find("\r\n\r\n");
        reply.erase(0, end == std::string::npos ? reply.size() : end + 4);
    }
    const auto head_end = reply.find("\r\n\r\n");
    if (head_end == std::string::npos)
        return result;
    result.head = reply.substr(0, head_end);
    result.body = reply.substr(head_end + 4);
    const auto first_space = result.head.find(' ');
    if (first_space != std::string::npos)
        result.status = std::atoi(result.head.c_str() + first_space + 1);
    return result;
}

// The reason phrase of the status line the client got ("Bad Gateway"); empty when it had none, as
// over HTTP/2.
std::string reason_phrase_of(const CurlResult& reply) {
    const std::string line = reply.head.substr(0, reply.head.find("\r\n"));
    const auto status_at = line.find(' ');
    const auto reason_at = status_at == std::string::npos ? status_at : line.find(' ', status_at + 1);
    return reason_at == std::string::npos ? std::string() : line.substr(reason_at + 1);
}

// The program with `rules`, trusting its own root and `origin` as an installed root would be.
// One rule per case, for the path named after the case on `host`, taking the case's actions.
template <class Cases>
Json rules_per_case(const Cases& cases, const std::string& host) {
    Json rules = Json::array();
    for (const auto& c : cases)
        rules.push_back(rule(c.name, host, "/" + c.name, c.actions));
    return rules;
}

struct SettledSetup {
    TempHome home;
    CertificateFiles certificate = make_localhost_certificate(home.path(), "origin");
    std::filesystem::path trusted = home.path() / "trusted.pem";
    std::optional<Program> program;

    void start(const Json& rules) {
        program.emplace(home.path(), true, trusted, false, rules);
        if (program->wait_for_log("Setup: end"))
            std::ofstream(trusted) << read_file(program->root_certificate())
                                   << read_file(certificate.certificate);
    }
    std::optional<CertificateFiles> origin_tls(const RoadCase& road) const {
        return road.tls() ? std::optional(certificate) : std::nullopt;
    }
    // status|error|cancelled of the completed session of `url`.
    std::string row(const std::string& url) const {
        return wait_for_rows(program->database(),
                             "SELECT status_code, error, coalesce(response_cancelled, 0) FROM sessions WHERE "
                             "state = 'completed' AND url = '" +
                                 url + "'");
    }
    // The status text the session records, "-" for none.
    std::string status_text(const std::string& url) const {
        return query(
            program->database(),
            "SELECT coalesce(status_message, '-') FROM sessions WHERE state = 'completed' AND url = '" + url +
                "'");
    }
    std::string error_text(const std::string& url) const {
        return query(program->database(),
                     "SELECT error_msg FROM sessions WHERE state = 'completed' AND url = '" + url + "'");
    }
};

std::string settled_origin_says(const ReceivedRequest& request) {
    return http_answer(200, "OK", "origin " + request.target, {{"Content-Type", "text/plain"}});
}

Json modify_response(Json operations) {
    return {{"type", "modify_response"}, {"operations", std::move(operations)}};
}

const Json invalid_regex_edit = {
    {"type", "text_replace_response_body"}, {"find", "(unclosed"}, {"replace", "x"}, {"useRegex", true}};
const Json invalid_regex_request_edit = {
    {"type", "text_replace_request_body"}, {"find", "(unclosed"}, {"replace", "x"}, {"useRegex", true}};

// Polls until the program reports a waiting breakpoint hit; its id, or empty.
std::string wait_for_hit(const Program& program) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto pending = ipc(program, "get_pending_breakpoint_hits");
        if (pending.status == 200 && pending.body.is_array() && !pending.body.empty())
            return pending.body.front().value("hit_id", std::string());
        std::this_thread::sleep_for(50ms);
    }
    return {};
}

class SettledRecords : public testing::TestWithParam<RoadCase> {};

// ----- rules and breakpoints ---------------------------------------------------------------------

struct RuleCase {
    std::string name;
    Json actions;
    // The decision sent for the response breakpoint, when the rule holds one.
    std::optional<Json> decision;
    int status;
    // Found in the body the client got.
    std::string body_holds;
    std::string row;
    // Found in the recorded error text; empty for none.
    std::string error_holds;
    // Found in the head the client got; empty for none.
    std::string head_holds = {};
};

TEST_P(SettledRecords, RuleOutcomesAreRecordedAsTheClientGotThem) {
    const auto& road = GetParam();
    const std::vector<RuleCase> cases = {
        {"status_out_of_range",
         Json::array(
             {modify_response(Json::array({{{"type", "rewrite_response_status"}, {"statusCode", 1000}}}))}),
         std::nullopt, 200, "origin /status_out_of_range", "200|0|0\n", ""},
        {"failing_body_edit", Json::array({modify_response(Json::array({invalid_regex_edit}))}), std::nullopt,
         502, "(unclosed", "502|1|0\n", "(unclosed"},
        {"local_answer_with_failing_edit",
         Json::array({{{"type", "forward"}, {"subType", "content"}, {"content", "made here"}},
                      modify_response(Json::array({invalid_regex_edit}))}),
         std::nullopt, 502, "(unclosed", "502|1|0\n", "(unclosed"},
        {"breakpoint_abort",
         Json::array({{{"type", "breakpoint"}, {"mode", "response"}, {"timeoutSec", 30}}}),
         Json{{"action", "abort"}}, 499, "aborted by breakpoint", "499|1|1\n", "BP_ABORT_RESPONSE",
         "x-kestrow-breakpoint-abort: response"},
        {"failing_request_edit",
         Json::array(
             {{{"type", "modify_request"}, {"operations", Json::array({invalid_regex_request_edit})}}}),
         std::nullopt, 502, "(unclosed", "502|1|0\n", "(unclosed"},
        {"request_breakpoint_abort",
         Json::array({{{"type", "breakpoint"}, {"mode", "request"}, {"timeoutSec", 30}}}),
         Json{{"action", "abort"}}, 499, "aborted by breakpoint", "499|1|0\n", "BP_ABORT_REQUEST",
         "x-kestrow-breakpoint-abort: request"},
        {"breakpoint_status_out_of_range",
         Json::array({{{"type", "breakpoint"}, {"mode", "response"}, {"timeoutSec", 30}}}),
         Json{{"action", "continue_with_patch"}, {"patch", {{"status_code", 1000}}}}, 502,
         "Invalid status code: 1000", "502|1|0\n", "Invalid status code: 1000"},
    };
    SettledSetup setup;
    ScriptedOrigin origin(settled_origin_says, setup.origin_tls(road));
    setup.start(rules_per_case(cases, road.host()));
    ASSERT_TRUE(setup.program->wait_for_log("Setup: end")) << setup.program->log();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string url = road.url(origin.port(), "/" + c.name);
        auto asked = std::async(std::launch::async, [&] { return curl_over(road, *setup.program, url); });
        if (c.decision) {
            const auto hit = wait_for_hit(*setup.program);
            ASSERT_FALSE(hit.empty()) << setup.program->log();
            Json decision = *c.decision;
            decision["hit_id"] = hit;
            if (!decision.contains("patch"))
                decision["patch"] = nullptr;
            const auto resolved = ipc(*setup.program, "resolve_breakpoint", {{"decision", decision}});
            EXPECT_EQ(resolved.status, 200) << resolved.body.dump();
        }
        const auto reply = asked.get();
        EXPECT_EQ(reply.status, c.status) << reply.head << reply.body << setup.program->log();
        EXPECT_NE(reply.body.find(c.body_holds), std::string::npos) << reply.body;
        EXPECT_EQ(setup.row(url), c.row) << setup.program->log();
        if (!c.head_holds.empty()) {
            EXPECT_NE(reply.head.find(c.head_holds), std::string::npos) << reply.head;
        }
        if (!c.error_holds.empty()) {
            EXPECT_NE(setup.error_text(url).find(c.error_holds), std::string::npos) << setup.error_text(url);
        }
        // The status text recorded is the one the client read.
        if (road.road != SettleRoad::Http2) {
            EXPECT_EQ(setup.status_text(url), reason_phrase_of(reply) + "\n") << reply.head;
        }
    }
}

// ----- upstream failures -------------------------------------------------------------------------

// An origin that reads one request and then closes without a byte of an answer.
class ClosingOrigin {
  public:
    explicit ClosingOrigin(std::optional<CertificateFiles> tls)
        : server_([](tcp::socket socket) { read_head(socket); },
                  [](asio::ssl::stream<tcp::socket> stream) { read_head(stream); }, std::move(tls)) {}
    std::uint16_t port() const { return server_.port(); }

  private:
    template <class Stream>
    static void read_head(Stream& stream) {
        std::string buffer;
        boost::system::error_code error;
        asio::read_until(stream, asio::dynamic_buffer(buffer), "\r\n\r\n", error);
    }

    LoopbackServer server_;
};

// An origin that reads one request and never answers it (until the test ends).
class SilentOrigin {
  public:
    explicit SilentOrigin(std::optional<CertificateFiles> tls)
        : server_([](tcp::socket socket) { hold(socket); },
                  [](asio::ssl::stream<tcp::socket> stream) { hold(stream); }, std::move(tls)) {}
    std::uint16_t port() const { return server_.port(); }

  private:
    template <class Stream>
    static void hold(Stream& stream) {
        std::string buffer;
        boost::system::error_code error;
        while (!error)
            asio::read(stream, asio::dynamic_buffer(buffer), asio::transfer_at_least(1), error);
    }

    LoopbackServer server_;
};

TEST_P(SettledRecords, UpstreamFailuresAreAnsweredAndRecordedWithTheStatusSent) {
    const auto& road = GetParam();
    SettledSetup setup;
    ClosingOrigin closing(setup.origin_tls(road));
    SilentOrigin silent(setup.origin_tls(road));
    const auto refused_port = free_port();
    // The rule's time limit bounds the wait for an answer held whole (redirects are followed).
    const std::string silent_target =
        (road.tls() ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(silent.port());
    // A rule that edits the request's headers leaves its failure answered as any other.
    const Json header_edit = {
        {"type", "modify_request"},
        {"operations",
         Json::array({{{"type", "set_request_headers"},
                       {"entries", Json::array({{{"key", "X-Added"}, {"value", "by-rule"}}})}}})}};
    setup.start(
        Json::array({rule("limit", road.host(), "/time_limit",
                          Json::array({{{"type", "forward"},
                                        {"subType", "service"},
                                        {"target", silent_target},
                                        {"followRedirects", true},
                                        {"timeoutMs", 500}}})),
                     rule("header", road.host(), "/refused_with_header_rule", Json::array({header_edit}))}));
    ASSERT_TRUE(setup.program->wait_for_log("Setup: end")) << setup.program->log();

    struct FailureCase {
        std::string name;
        std::string url;
        int status;
    };
    const std::vector<FailureCase> cases = {
        {"refused_connect", road.url(refused_port, "/refused"), 502},
        {"refused_with_header_rule", road.url(refused_port, "/refused_with_header_rule"), 502},
        {"dns_failure", road.url_for("no-such-host.invalid", 81, "/dns"), 502},
        {"closed_before_head", road.url(closing.port(), "/closed"), 502},
        {"time_limit", road.url(silent.port(), "/time_limit"), 504},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = curl_over(road, *setup.program, c.url);
        EXPECT_EQ(reply.status, c.status) << reply.head << reply.body << setup.program->log();
        EXPECT_EQ(setup.row(c.url), std::to_string(c.status) + "|1|0\n") << setup.program->log();
        const auto text = setup.error_text(c.url);
        EXPECT_FALSE(text.empty());
        // The client reads the error the session records.
        EXPECT_NE(reply.body.find(text.substr(0, text.size() - 1)), std::string::npos)
            << reply.body << " / " << text;
        if (road.road != SettleRoad::Http2) {
            EXPECT_EQ(setup.status_text(c.url), reason_phrase_of(reply) + "\n") << reply.head;
        }
    }
}

TEST_P(SettledRecords, ADownstreamProxyThatWantsCredentialsIsAnsweredAndRecorded) {
    const auto& road = GetParam();
    SettledSetup setup;
    ScriptedOrigin origin(settled_origin_says, setup.origin_tls(road));
    ScriptedOrigin downstream([](const ReceivedRequest&) {
        return http_answer(407, "Proxy Authentication Required", "", {{"Proxy-Authenticate", "Basic"}});
    });
    setup.start(Json::array());
    ASSERT_TRUE(setup.program->wait_for_log("Setup: end")) << setup.program->log();
    const Json config = {{"proxy_type", "Http"},
                         {"host", "127.0.0.1"},
                         {"port", downstream.port()},
                         {"tls_insecure", false},
                         {"enabled", true}};
    ASSERT_EQ(ipc(*setup.program, "update_upstream", {{"downstreamConfig", config}}).status, 200);

    const std::string url = road.url(origin.port(), "/via_downstream");
    const auto reply = curl_over(road, *setup.program, url);
    if (url.starts_with("http://")) {
        // A plain-HTTP request goes to the downstream proxy in absolute form: its 407 is the answer
        // to that request, passed on as it came.
        EXPECT_EQ(reply.status, 407) << reply.head << reply.body << setup.program->log();
        EXPECT_EQ(setup.row(url), "407|0|0\n") << setup.program->log();
    } else {
        EXPECT_EQ(reply.status, 502) << reply.head << reply.body << setup.program->log();
        EXPECT_EQ(setup.row(url), "502|1|0\n") << setup.program->log();
        EXPECT_FALSE(setup.error_text(url).empty());
    }
    EXPECT_TRUE(origin.requests().empty());
}

// A request whose target leads back into the proxy is answered "508 Loop Detected", and its row
// says so.
TEST(SettledRecordsOfItsOwn, ALoopBackIntoTheProxyIsRecordedWithTheAnswerSent) {
    TempHome home;
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    // "127.1" is a loopback address that is not the proxy's own name: it is not the status page.
    const std::string host = "127.1:" + std::to_string(program.port());
    asio::io_context io;
    tcp::socket client(io);
    client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), program.port()));
    asio::write(client, asio::buffer("GET http://" + host + "/again HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    std::string reply;
    boost::system::error_code error;
    asio::read(client, asio::dynamic_buffer(reply), error);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 508 Loop Detected\r\n")) << reply;
    EXPECT_EQ(wait_for_rows(program.database(),
                            "SELECT status_code, coalesce(status_message, '-') FROM sessions WHERE state = "
                            "'completed' AND url = 'http://" +
                                host + "/again'"),
              "508|Loop Detected\n")
        << program.log();
}

// ----- answers the proxy makes itself -------------------------------------------------------------

TEST_P(SettledRecords, ABodyTooLargeForABreakpointIsRefusedAndRecorded) {
    const auto& road = GetParam();
    SettledSetup setup;
    ScriptedOrigin origin(settled_origin_says, setup.origin_tls(road));
    setup.start(Json::array(
        {rule("held", road.host(), "/held_body",
              Json::array({{{"type", "breakpoint"}, {"mode", "request"}, {"timeoutSec", 30}}}))}));
    ASSERT_TRUE(setup.program->wait_for_log("Setup: end")) << setup.program->log();
    const auto body = setup.home.path() / "large.bin";
    {
        std::ofstream out(body, std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 11; ++i)
            out << block;
    }
    const std::string url = road.url(origin.port(), "/held_body");
    const auto reply =
        curl_over(road, *setup.program, url,
                  "-H 'Content-Type: application/octet-stream' --data-binary '@" + body.string() + "'");
    // The client may lose the answer to the reset of a connection that still had its body coming.
    if (reply.status != 0) {
        EXPECT_EQ(reply.status, 413) << reply.head << setup.program->log();
    }
    EXPECT_EQ(setup.row(url), "413|1|0\n") << setup.program->log();
    if (road.road != SettleRoad::Http2) {
        EXPECT_EQ(setup.status_text(url), "Payload Too Large\n");
    }
    EXPECT_TRUE(origin.requests().empty());
}

// A client that goes away while the answer waits at a response breakpoint ends the hit at once (the
// interface sees it resolved) and is recorded as gone, as at any other point of the answer: an
// origin's answer and one the proxy made up alike.
TEST_P(SettledRecords, AClientThatLeavesAtAResponseBreakpointEndsItsHit) {
    const auto& road = GetParam();
    const Json held = {{"type", "breakpoint"}, {"mode", "response"}, {"timeoutSec", 120}};
    struct LeaveCase {
        std::string name;
        Json actions;
    };
    const std::vector<LeaveCase> cases = {
        {"origin_answer", Json::array({held})},
        {"local_answer",
         Json::array({{{"type", "forward"}, {"subType", "content"}, {"content", "made here"}}, held})},
    };
    SettledSetup setup;
    ScriptedOrigin origin(settled_origin_says, setup.origin_tls(road));
    setup.start(rules_per_case(cases, road.host()));
    const auto bridge = subscribed_bridge(*setup.program);
    ASSERT_NE(bridge, nullptr) << setup.program->log();
    bridge->send(
        {{"id", 2}, {"cmd", "subscribe_breakpoint_events"}, {"args", {{"onEvent", "__CHANNEL__:2"}}}});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string url = road.url(origin.port(), "/" + c.name);
        const auto pid_file = setup.home.path() / (c.name + ".pid");
        auto asked = std::async(std::launch::async, [&] {
            return capture("(exec " + curl_command_over(road, *setup.program, url, "") + ") & echo $! > '" +
                           pid_file.string() + "'; wait");
        });
        const auto hit = wait_for_hit(*setup.program);
        ASSERT_FALSE(hit.empty()) << setup.program->log();
        ::kill(std::stoi(read_file(pid_file)), SIGKILL);
        (void)asked.get();

        bool resolved = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!resolved && std::chrono::steady_clock::now() < deadline) {
            for (const auto& message : bridge->next_messages(std::chrono::seconds(10))) {
                if (message.value("chan", 0) == 2 && message.contains("value") &&
                    message["value"].value("type", "") == "Resolved")
                    resolved = resolved || message["value"]["data"].value("hit_id", "") == hit;
            }
        }
        EXPECT_TRUE(resolved) << setup.program->log();
        const auto pending = ipc(*setup.program, "get_pending_breakpoint_hits");
        EXPECT_EQ(pending.body, Json::array()) << pending.body.dump();
        EXPECT_EQ(setup.row(url), "499|0|1\n") << setup.program->log();
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, SettledRecords,
                         testing::Values(RoadCase{"Plain", SettleRoad::Plain},
                                         RoadCase{"Socks5", SettleRoad::Socks5},
                                         RoadCase{"Https11", SettleRoad::Https11},
                                         RoadCase{"DirectTls", SettleRoad::DirectTls},
                                         RoadCase{"Http2", SettleRoad::Http2}),
                         [](const auto& case_info) { return case_info.param.name; });

}  // namespace
