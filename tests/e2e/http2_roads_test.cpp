// Intercepted HTTP/2 clients, exercised with curl through the started program against a loopback
// nginx: streams served over one shared upstream HTTP/2 connection, each recorded as its own session
// under the connection's session; rules on streams; and origins that speak only HTTP/1.1.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "h2_nginx_origin.hpp"
#include "headless_chromium.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;

TEST(Http2Roads, StreamIsInterceptedOverHttp2OnBothLegs) {
    H2Setup setup;
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    const std::string url = setup.origin.h2_base() + "/blob.txt";
    const auto out = setup.curl_h2("-w '\\n%{http_version}' " + url);
    EXPECT_EQ(out, setup.origin.blob() + "\n2") << setup.program.log();
    const auto [connections, protocols] = setup.origin.carriers("/blob.txt");
    EXPECT_EQ(protocols, std::set<std::string>{"HTTP/2.0"}) << "the upstream leg is HTTP/2 too";

    const auto rows = wait_for_rows(
        setup.program.database(),
        "SELECT child.protocol, child.stream_id, child.status_code, parent.method, parent.connection_id = "
        "child.connection_id FROM sessions AS child JOIN sessions AS parent ON child.parent_session_id = "
        "parent.id WHERE child.url = '" +
            url + "'");
    EXPECT_EQ(rows, "HTTP/2|1|200|CONNECT|1\n") << setup.program.log();
}

TEST(Http2Roads, ParallelStreamsShareOneUpstreamConnection) {
    H2Setup setup;
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    const auto base = setup.origin.h2_base();
    const auto out = setup.curl_h2("--parallel --parallel-max 3 -w '[%{http_version}]' " + base + "/echo/1 " +
                                   base + "/echo/2 " + base + "/echo/3");
    EXPECT_EQ(std::count(out.begin(), out.end(), '['), 3) << out << setup.program.log();
    EXPECT_EQ(out.find("[1.1]"), std::string::npos) << out;
    const auto [connections, protocols] = setup.origin.carriers("/echo/");
    EXPECT_EQ(connections.size(), 1U) << "three streams, one upstream connection";
    EXPECT_EQ(protocols, std::set<std::string>{"HTTP/2.0"});

    const auto rows = wait_for_rows(setup.program.database(),
                                    "SELECT count(*), count(DISTINCT stream_id), count(DISTINCT "
                                    "parent_session_id), min(protocol) FROM sessions WHERE url LIKE '" +
                                        base + "/echo/%' HAVING count(*) = 3");
    EXPECT_EQ(rows, "3|3|1|HTTP/2\n") << setup.program.log();
}

TEST(Http2Roads, OriginSpeakingOnlyHttp11IsReachedThroughTheConverter) {
    H2Setup setup;
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    const std::string url = setup.origin.h1_base() + "/cookies/a";
    const auto head_and_body = setup.curl_h2("-i " + url);
    EXPECT_NE(head_and_body.find("HTTP/2 200"), std::string::npos) << head_and_body << setup.program.log();
    EXPECT_NE(head_and_body.find("set-cookie: first=1; Path=/"), std::string::npos) << head_and_body;
    EXPECT_NE(head_and_body.find("set-cookie: second=2; Path=/"), std::string::npos) << head_and_body;
    EXPECT_EQ(head_and_body.find("connection:"), std::string::npos) << head_and_body;
    EXPECT_TRUE(head_and_body.ends_with("two cookies")) << head_and_body;
    const auto [connections, protocols] = setup.origin.carriers("/cookies/");
    EXPECT_EQ(protocols, std::set<std::string>{"HTTP/1.1"});
    const auto blob_url = setup.origin.h1_base() + "/blob.txt";
    EXPECT_EQ(setup.curl_h2(blob_url), setup.origin.blob());

    const auto rows =
        wait_for_rows(setup.program.database(),
                      "SELECT protocol, status_code, parent_session_id IS NOT NULL, stream_id FROM "
                      "sessions WHERE url = '" +
                          url + "'");
    EXPECT_EQ(rows, "HTTP/2->HTTP/1.1 (converted)|200|1|1\n") << setup.program.log();
}

TEST(Http2Roads, ConverterReusesItsHttp11ConnectionsForLaterStreams) {
    H2Setup setup;
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    const auto base = setup.origin.h1_base();
    constexpr int requests = 12;
    std::string urls;
    for (int i = 0; i < requests; ++i)
        urls += " " + base + "/echo/" + std::to_string(i);
    const auto out = setup.curl_h2("--parallel --parallel-max 3 -w '[%{http_version}]'" + urls);
    EXPECT_EQ(std::count(out.begin(), out.end(), '['), requests) << out << setup.program.log();
    EXPECT_EQ(out.find("[1.1]"), std::string::npos) << out;
    const auto [connections, protocols] = setup.origin.carriers("/echo/");
    EXPECT_EQ(protocols, std::set<std::string>{"HTTP/1.1"});
    // At most one HTTP/1.1 connection per stream in flight; a finished stream's connection serves
    // a later one.
    EXPECT_LE(connections.size(), 3U) << "twelve streams, at most three at once";

    const auto rows = wait_for_rows(setup.program.database(),
                                    "SELECT count(*), count(DISTINCT stream_id), min(protocol) FROM sessions "
                                    "WHERE url LIKE '" +
                                        base + "/echo/%' HAVING count(*) = " + std::to_string(requests));
    EXPECT_EQ(rows,
              std::to_string(requests) + "|" + std::to_string(requests) + "|HTTP/2->HTTP/1.1 (converted)\n")
        << setup.program.log();
}

TEST(Http2Roads, RedirectIsFollowedForAMapRemoteRule) {
    H2Setup setup([](const H2NginxOrigin& origin) {
        return Json::array({rule("follow", "localhost", "/redirect",
                                 Json::array({{{"type", "forward"},
                                               {"subType", "service"},
                                               {"target", origin.h2_base() + "/redirect"}}}))});
    });
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    const std::string url = setup.origin.h2_base() + "/redirect";
    const auto out = setup.curl_h2("-i " + url);
    EXPECT_NE(out.find("HTTP/2 200"), std::string::npos) << out << setup.program.log();
    EXPECT_TRUE(out.ends_with("hello from nginx")) << out;
    EXPECT_EQ(setup.origin.carriers("/redirect").second, std::set<std::string>{"HTTP/2.0"});
    const auto rows = wait_for_rows(
        setup.program.database(),
        "SELECT protocol, status_code FROM sessions WHERE state = 'completed' AND url = '" + url + "'");
    EXPECT_EQ(rows, "HTTP/2|200\n") << setup.program.log();
}

// ----- the two kinds of origin: HTTP/2, and HTTP/1.1 only (reached through the converter) -------

struct H2OriginKind {
    std::string name;
    bool http2;
    // The protocol recorded for a stream to this kind of origin.
    std::string protocol;

    std::string base(const H2NginxOrigin& origin) const {
        return http2 ? origin.h2_base() : origin.h1_base();
    }
};

void PrintTo(const H2OriginKind& kind, std::ostream* out) {
    *out << kind.name;
}

const auto h2_origin_kinds =
    testing::Values(H2OriginKind{"Http2Origin", true, "HTTP/2"},
                    H2OriginKind{"Http11Origin", false, "HTTP/2->HTTP/1.1 (converted)"});

Json h2_map_remote(const std::string& target) {
    return Json::array({{{"type", "forward"}, {"subType", "service"}, {"target", target}}});
}

// The number of requests the origin logged whose URI starts with `prefix`.
std::size_t h2_requests_logged(const H2NginxOrigin& origin, std::string_view prefix) {
    const auto lines = origin.access_lines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [prefix](const std::string& line) {
            std::istringstream fields(line);
            std::string connection, port, protocol, uri;
            fields >> connection >> port >> protocol >> uri;
            return uri.starts_with(prefix);
        }));
}

class Http2OriginKinds : public testing::TestWithParam<H2OriginKind> {};

TEST_P(Http2OriginKinds, AFourthRedirectInARowReachesTheClient) {
    const auto& kind = GetParam();
    H2Setup setup([&kind](const H2NginxOrigin& origin) {
        return Json::array(
            {rule("chain", "localhost", "/chain/0", h2_map_remote(kind.base(origin) + "/chain/0"))});
    });
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    const std::string url = kind.base(setup.origin) + "/chain/0";
    const auto out = setup.curl_h2("-i " + url);
    EXPECT_NE(out.find("HTTP/2 302"), std::string::npos) << out << setup.program.log();
    const auto location = out.find("location: ");
    ASSERT_NE(location, std::string::npos) << out;
    EXPECT_NE(out.find("/chain/4\r\n", location), std::string::npos) << out;
    // Three redirects were followed: the origin saw /chain/0 to /chain/3 and never /chain/4.
    EXPECT_EQ(h2_requests_logged(setup.origin, "/chain/"), 4U);
    EXPECT_EQ(h2_requests_logged(setup.origin, "/chain/4"), 0U);
    const auto rows = wait_for_rows(setup.program.database(),
                                    "SELECT protocol, status_code, error FROM sessions WHERE state = "
                                    "'completed' AND url = '" +
                                        url + "'");
    EXPECT_EQ(rows, kind.protocol + "|302|0\n") << setup.program.log();
}

TEST_P(Http2OriginKinds, CredentialsAreDroppedWhenARedirectLeavesTheOrigin) {
    const auto& kind = GetParam();
    H2Setup setup([&kind](const H2NginxOrigin& origin) {
        return Json::array({rule("stay", "localhost", "/stay", h2_map_remote(kind.base(origin) + "/stay")),
                            rule("away", "localhost", "/away", h2_map_remote(kind.base(origin) + "/away"))});
    });
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    const std::string credentials = "-H 'Authorization: Bearer token-1' -H 'Cookie: session=abc' ";
    const auto base = kind.base(setup.origin);
    EXPECT_EQ(setup.curl_h2(credentials + base + "/stay"),
              "authorization=[Bearer token-1] cookie=[session=abc]")
        << setup.program.log();
    EXPECT_EQ(setup.curl_h2(credentials + base + "/away"), "authorization=[] cookie=[]")
        << setup.program.log();
    // The second origin is the other server, reached over its own connection and protocol.
    EXPECT_EQ(setup.origin.carriers("/credentials").second, (std::set<std::string>{"HTTP/1.1", "HTTP/2.0"}));
}

TEST_P(Http2OriginKinds, AnswersWithoutABodyArriveIntact) {
    const auto& kind = GetParam();
    H2Setup setup;
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    struct NoBodyCase {
        std::string options;
        std::string path;
        int status;
    };
    const std::vector<NoBodyCase> cases = {
        {"-I ", "/hello", 200}, {"-i ", "/empty", 204}, {"-i ", "/unchanged", 304}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string url = kind.base(setup.origin) + c.path;
        const auto out = setup.curl_h2(c.options + url);
        EXPECT_NE(out.find("HTTP/2 " + std::to_string(c.status)), std::string::npos)
            << out << setup.program.log();
        EXPECT_TRUE(out.ends_with("\r\n\r\n")) << "no body: " << out;
        EXPECT_EQ(out.find("connection:"), std::string::npos) << out;
        const auto rows = wait_for_rows(
            setup.program.database(),
            "SELECT protocol, status_code FROM sessions WHERE state = 'completed' AND url = '" + url + "'");
        EXPECT_EQ(rows, kind.protocol + "|" + std::to_string(c.status) + "\n") << setup.program.log();
    }
}

TEST_P(Http2OriginKinds, TimeLimitOfAMapRemoteRuleEndsTheWait) {
    const auto& kind = GetParam();
    H2Setup setup([&kind](const H2NginxOrigin& origin) {
        auto actions = h2_map_remote(kind.base(origin) + "/hang");
        actions[0]["timeoutMs"] = 1000;
        return Json::array({rule("limit", "localhost", "/hang", std::move(actions))});
    });
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    const std::string url = kind.base(setup.origin) + "/hang";
    const auto out = setup.curl_h2("--max-time 15 -w '[%{http_code}]' " + url);
    // The answer says the limit was reached, long before curl would give up.
    EXPECT_EQ(out, "Connection timeout\n[504]") << setup.program.log();
    const auto rows = wait_for_rows(
        setup.program.database(),
        "SELECT protocol, status_code, error, error_msg FROM sessions WHERE state = 'completed' AND url = '" +
            url + "'");
    EXPECT_EQ(rows, kind.protocol + "|504|1|Connection timeout\n") << setup.program.log();
}

INSTANTIATE_TEST_SUITE_P(Origins, Http2OriginKinds, h2_origin_kinds,
                         [](const testing::TestParamInfo<H2OriginKind>& case_info) {
                             return case_info.param.name;
                         });

// An origin speaking only HTTP/1.1 over TLS that answers the first request of each connection with
// fixed bytes and then closes the connection.
class H2RawHttp11Origin {
  public:
    H2RawHttp11Origin(const CertificateFiles& certificate, std::string answer_bytes)
        : answer_(std::move(answer_bytes)),
          server_(
              [](boost::asio::ip::tcp::socket) {},
              [this](boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream) { serve_answer(stream); },
              certificate) {}

    std::string base() const { return "https://localhost:" + std::to_string(server_.port()); }

  private:
    void serve_answer(boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& stream) const {
        boost::system::error_code error;
        boost::asio::streambuf head;
        boost::asio::read_until(stream, head, "\r\n\r\n", error);
        if (error)
            return;
        boost::asio::write(stream, boost::asio::buffer(answer_), error);
        // The close ends the body; the close notice returns once the proxy has closed too.
        stream.shutdown(error);
    }

    std::string answer_;
    LoopbackServer server_;
};

struct H2RawCase {
    std::string name;
    std::string answer;
    std::string body;
    // A field the HTTP/2 answer must carry ("name: value" as curl prints it), or empty.
    std::string field;
};

void PrintTo(const H2RawCase& c, std::ostream* out) {
    *out << c.name;
}

class Http2ConverterFraming : public testing::TestWithParam<H2RawCase> {};

TEST_P(Http2ConverterFraming, ResponseArrivesWhole) {
    const auto& param = GetParam();
    H2Setup setup;
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    const H2RawHttp11Origin origin(setup.origin.certificate(), param.answer);
    const std::string url = origin.base() + "/raw";
    const auto out = setup.curl_h2("-i " + url);
    EXPECT_NE(out.find("HTTP/2 200"), std::string::npos) << out << setup.program.log();
    EXPECT_NE(out.find("\r\n\r\n" + param.body), std::string::npos) << out;
    if (!param.field.empty()) {
        EXPECT_NE(out.find(param.field), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("connection:"), std::string::npos) << out;
    EXPECT_EQ(out.find("transfer-encoding:"), std::string::npos) << out;
    const auto rows = wait_for_rows(setup.program.database(),
                                    "SELECT protocol, status_code FROM sessions WHERE state = "
                                    "'completed' AND url = '" +
                                        url + "'");
    EXPECT_EQ(rows, "HTTP/2->HTTP/1.1 (converted)|200\n") << setup.program.log();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Http2ConverterFraming,
    testing::Values(H2RawCase{"FramedByClose",
                              "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nbody framed by close",
                              "body framed by close", ""},
                    H2RawCase{"ChunkedWithTrailers",
                              "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Checksum\r\n\r\n"
                              "5\r\nhello\r\n6\r\n world\r\n0\r\nX-Checksum: abc\r\n\r\n",
                              "hello world", "x-checksum: abc"}),
    [](const testing::TestParamInfo<H2RawCase>& case_info) { return case_info.param.name; });

// ----- rules on streams ------------------------------------------------------------------------

struct H2RuleCase {
    std::string name;
    Json actions;
    std::string path;
    int status;
    std::string body;
    // A header the answer must carry ("name: value" as curl prints HTTP/2 heads), or empty.
    std::string header_line;
    // The origin is reached.
    bool upstream;
};

void PrintTo(const H2RuleCase& c, std::ostream* out) {
    *out << c.name;
}

class Http2Rules : public testing::TestWithParam<H2RuleCase> {};

TEST_P(Http2Rules, ApplyToStreams) {
    const auto& param = GetParam();
    H2Setup setup(Json::array({rule("h2rule", "localhost", "/echo/*", param.actions)}));
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    const std::string url = setup.origin.h2_base() + param.path;
    const auto out = setup.curl_h2("-i " + url);
    EXPECT_NE(out.find("HTTP/2 " + std::to_string(param.status)), std::string::npos)
        << out << setup.program.log();
    EXPECT_TRUE(out.ends_with(param.body)) << out;
    if (!param.header_line.empty()) {
        EXPECT_NE(out.find(param.header_line), std::string::npos) << out;
    }
    EXPECT_EQ(!setup.origin.carriers(param.path).first.empty(), param.upstream);
    const auto rows =
        wait_for_rows(setup.program.database(),
                      "SELECT status_code, protocol, json_extract(matched_rules, '$[0].rule_id') "
                      "FROM sessions WHERE state = 'completed' AND url = '" +
                          url + "'");
    EXPECT_EQ(rows, std::to_string(param.status) + "|HTTP/2|h2rule\n") << setup.program.log();
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Http2Rules,
    testing::Values(
        H2RuleCase{"Reject", Json::array({{{"type", "reject"}, {"status", 403}, {"reason", "blocked here"}}}),
                   "/echo/reject", 403, "blocked here", "", false},
        H2RuleCase{"InlineContent",
                   Json::array({{{"type", "forward"},
                                 {"subType", "content"},
                                 {"content", R"({"ok":true})"},
                                 {"mimeType", "application/json"},
                                 {"statusCode", 201},
                                 {"headers", {{"X-Answer", "local"}}}}}),
                   "/echo/inline", 201, R"({"ok":true})", "x-answer: local", false},
        H2RuleCase{"ModifyRequestHeader",
                   Json::array({{{"type", "modify_request"},
                                 {"operations",
                                  Json::array({{{"type", "set_request_headers"},
                                                {"entries", Json::array({{{"key", "X-Added"},
                                                                          {"value", "by-rule"}}})}}})}}}),
                   "/echo/modified", 200, "x-added=by-rule", "", true},
        H2RuleCase{
            "ModifyResponseHeader",
            Json::array({{{"type", "modify_response"},
                          {"operations", Json::array({{{"type", "set_response_headers"},
                                                       {"entries", Json::array({{{"key", "X-Modified"},
                                                                                 {"value", "yes"}}})}}})}}}),
            "/echo/answer", 200, "x-added=", "x-modified: yes", true},
        H2RuleCase{"Offline", Json::array({{{"type", "rate_limit"}, {"mode", "offline"}}}), "/echo/offline",
                   503, "Simulated offline network", "x-kestrow-simulated: offline", false},
        H2RuleCase{"Throttle",
                   Json::array({{{"type", "rate_limit"},
                                 {"mode", "throttle"},
                                 {"responseSpeed", {{"max", 65536}, {"burst", 65536}}}}}),
                   "/echo/throttled", 200, "x-added=", "", true},
        H2RuleCase{"DelayedResponse", Json::array({{{"type", "delay_response"}, {"delayMs", 100}}}),
                   "/echo/slow", 200, "x-added=", "", true}),
    [](const testing::TestParamInfo<H2RuleCase>& case_info) { return case_info.param.name; });

// The browser's connection is HTTP/2 whatever the origin speaks.
TEST_P(Http2OriginKinds, HeadlessBrowserLoadsAPageOverHttp2) {
    if (capture("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    const auto& kind = GetParam();
    H2Setup setup;
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    const auto profile = setup.home.path() / "browser-profile";
    const std::string url = kind.base(setup.origin) + "/hello";
    const auto dom = chromium_dom_through_proxy(setup.program, profile, url);
    EXPECT_NE(dom.find("hello from nginx"), std::string::npos) << dom << setup.program.log();
    const auto rows = wait_for_rows(setup.program.database(),
                                    "SELECT protocol, status_code FROM sessions WHERE url = '" + url + "'");
    EXPECT_EQ(rows, kind.protocol + "|200\n") << setup.program.log();
}

// Polls until the program reports a waiting breakpoint hit; its id, or empty.
std::string h2_pending_hit(const Program& program) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto pending = ipc(program, "get_pending_breakpoint_hits");
        if (pending.status == 200 && pending.body.is_array() && !pending.body.empty())
            return pending.body.front().value("hit_id", std::string());
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

TEST(Http2Roads, BreakpointHoldsTheStreamUntilResolved) {
    H2Setup setup(Json::array(
        {rule("pause", "localhost", "/echo/*",
              Json::array({{{"type", "breakpoint"}, {"mode", "request"}, {"timeoutSec", 60}}}))}));
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    const std::string url = setup.origin.h2_base() + "/echo/held";
    auto held =
        std::async(std::launch::async, [&] { return setup.curl_h2("-w '[%{http_version}]' " + url); });
    const auto hit_id = h2_pending_hit(setup.program);
    ASSERT_FALSE(hit_id.empty()) << setup.program.log();
    EXPECT_TRUE(setup.origin.carriers("/echo/held").first.empty()) << "held before the origin";
    const auto resolved = ipc(setup.program, "resolve_breakpoint",
                              {{"decision", {{"hit_id", hit_id}, {"action", "continue"}}}});
    EXPECT_EQ(resolved.status, 200) << resolved.body.dump();
    EXPECT_EQ(held.get(), "x-added=[2]") << setup.program.log();
}

// ----- local answers and records of a stream -----------------------------------------------------

// curl's verbose account of one HTTP/2 request through the proxy (head, body and how the stream ended).
std::string h2_curl_verbose(const H2Setup& setup, const std::string& arguments) {
    return capture("curl -sv --max-time 30 --http2 --cacert '" + setup.program.root_certificate().string() +
                   "' -x " + setup.program.proxy_url() + " " + arguments + " 2>&1");
}

// A network-error reject ends the stream without an answer and without blaming anyone: RST_STREAM
// with NO_ERROR, and the session records the rule's text.
TEST(Http2Roads, NetworkErrorRejectResetsTheStreamWithNoError) {
    H2Setup setup(
        Json::array({rule("drop", "localhost", "/echo/*",
                          Json::array({{{"type", "reject"}, {"mode", "network_error"}, {"status", 0}}}))}));
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    const std::string url = setup.origin.h2_base() + "/echo/dropped";
    const auto out = h2_curl_verbose(setup, url);
    // curl's words for RST_STREAM(NO_ERROR) before any head; other codes are "not closed cleanly".
    EXPECT_NE(out.find("was closed cleanly, but before getting"), std::string::npos)
        << out << setup.program.log();
    EXPECT_EQ(out.find("INTERNAL_ERROR"), std::string::npos) << out;
    EXPECT_TRUE(setup.origin.carriers("/echo/dropped").first.empty()) << "no upstream";
    const auto rows = wait_for_rows(setup.program.database(),
                                    "SELECT status_code, error, error_msg FROM sessions WHERE state = "
                                    "'completed' AND url = '" +
                                        url + "'");
    EXPECT_EQ(rows, "0|1|Request rejected with network error\n") << setup.program.log();
}

// A rule's status must have three digits: 0 and 1000 are refused with a clear text on the record,
// never sent (nor recorded) as an answer.
TEST(Http2Roads, TerminalAnswerWithAnInvalidStatusIsAnsweredWithTheReason) {
    for (const int status : {0, 1000}) {
        SCOPED_TRACE(status);
        H2Setup setup(Json::array({rule("bad", "localhost", "/echo/*",
                                        Json::array({{{"type", "forward"},
                                                      {"subType", "content"},
                                                      {"content", "never sent"},
                                                      {"statusCode", status}}}))}));
        ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
        const std::string url = setup.origin.h2_base() + "/echo/bad";
        const auto out = setup.curl_h2("-w '[%{http_code}]' " + url);
        const std::string reason =
            "Rule action failed: Invalid terminal status code: " + std::to_string(status);
        EXPECT_EQ(out, reason + "\n[502]") << setup.program.log();
        const auto rows = wait_for_rows(setup.program.database(),
                                        "SELECT status_code, error, error_msg FROM sessions WHERE state = "
                                        "'completed' AND url = '" +
                                            url + "'");
        EXPECT_EQ(rows, "502|1|" + reason + "\n") << setup.program.log();
    }
}

// A bodiless request matching a rule that edits request bodies has no body to edit: nothing to warn of.
TEST(Http2Roads, BodylessRequestUnderABodyEditingRuleLogsNoWarning) {
    const Json operations =
        Json::array({{{"type", "text_replace_request_body"}, {"find", "apple"}, {"replace", "pear"}}});
    H2Setup setup(
        Json::array({rule("edit", "localhost", "/echo/*",
                          Json::array({{{"type", "modify_request"}, {"operations", operations}}}))}));
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    const std::string url = setup.origin.h2_base() + "/echo/get";
    EXPECT_EQ(setup.curl_h2(url), "x-added=") << setup.program.log();
    EXPECT_EQ(
        wait_for_rows(setup.program.database(),
                      "SELECT status_code FROM sessions WHERE state = 'completed' AND url = '" + url + "'"),
        "200\n");
    EXPECT_EQ(setup.program.log().find("Streaming request body modifications are not supported"),
              std::string::npos)
        << setup.program.log();
}

}  // namespace
