// Answers of every shape on the intercepted HTTP/2 road, with real clients and origins: answers with
// no body bytes (an empty 200, a 302 with Content-Length: 0 through the converter, a gRPC error that
// ends on its header frame, a status a breakpoint set that forbids the body), the heads stored for
// them, and 307/308 redirects followed with the request's body; and the rows of HTTP/2 streams, which hold
// what the rows of intercepted HTTPS/1.1 requests hold (TLS facts of both legs, stage stamps).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "h2_nginx_origin.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;

std::string shapes_completed_rows(const H2Setup& setup, const std::string& columns, const std::string& url) {
    return wait_for_rows(
        setup.program.database(),
        "SELECT " + columns + " FROM sessions WHERE state = 'completed' AND url = '" + url + "'");
}

// An HTTP/1.1 origin (reached through the converter) that trusts nothing but answers as scripted.
std::string shapes_scripted_answer(const ReceivedRequest& request) {
    if (request.target == "/found-empty")
        return "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n";
    if (request.target == "/ok-empty")
        return "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    if (request.target == "/hello")
        return http_answer(200, "OK", "hello from the scripted origin");
    if (request.target == "/start307")
        return "HTTP/1.1 307 Temporary Redirect\r\nLocation: /landing\r\nContent-Length: 0\r\n\r\n";
    if (request.target == "/start308")
        return "HTTP/1.1 308 Permanent Redirect\r\nLocation: /landing\r\nContent-Length: 0\r\n\r\n";
    if (request.target == "/landing")
        return http_answer(200, "OK",
                           "landed " + request.method + " " + std::to_string(request.body.size()) + " " +
                               request.body.substr(0, 16));
    return http_answer(404, "Not Found", "");
}

// ----- answers with no body bytes ----------------------------------------------------------------

struct EmptyAnswerCase {
    std::string name;
    // The origin: nginx speaking HTTP/2, or the scripted HTTP/1.1 origin.
    bool http2;
    std::string path;
    int status;
};

void PrintTo(const EmptyAnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class Http2EmptyAnswers : public testing::TestWithParam<EmptyAnswerCase> {};

TEST_P(Http2EmptyAnswers, ReachTheClientAsTheyCame) {
    const auto& param = GetParam();
    H2Setup setup;
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    ScriptedOrigin scripted(shapes_scripted_answer, setup.origin.certificate());
    const std::string base =
        param.http2 ? setup.origin.h2_base() : "https://localhost:" + std::to_string(scripted.port());
    const std::string url = base + param.path;
    const auto out = setup.curl_h2("-i -w '[%{http_code}]' " + url + "; printf '::exit=%d' $?");
    EXPECT_NE(out.find("HTTP/2 " + std::to_string(param.status)), std::string::npos)
        << out << setup.program.log();
    EXPECT_TRUE(out.ends_with("\r\n\r\n[" + std::to_string(param.status) + "]::exit=0")) << out;
    EXPECT_EQ(shapes_completed_rows(setup, "status_code, error, error_msg IS NULL", url),
              std::to_string(param.status) + "|0|1\n")
        << setup.program.log();
    EXPECT_EQ(setup.program.log().find("Body bytes out of place"), std::string::npos) << setup.program.log();
}

INSTANTIATE_TEST_SUITE_P(
    Origins, Http2EmptyAnswers,
    testing::Values(EmptyAnswerCase{"Http2Empty200", true, "/empty/200", 200},
                    EmptyAnswerCase{"Http2Empty201", true, "/empty/201", 201},
                    EmptyAnswerCase{"Http2NoContent", true, "/empty", 204},
                    EmptyAnswerCase{"ConverterFoundWithLengthZero", false, "/found-empty", 302},
                    EmptyAnswerCase{"ConverterOkWithLengthZero", false, "/ok-empty", 200}),
    [](const testing::TestParamInfo<EmptyAnswerCase>& case_info) { return case_info.param.name; });

// Polls until the program reports a waiting breakpoint hit; its id, or empty.
std::string shapes_pending_hit(const Program& program) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto pending = ipc(program, "get_pending_breakpoint_hits");
        if (pending.status == 200 && pending.body.is_array() && !pending.body.empty())
            return pending.body.front().value("hit_id", std::string());
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

// A response breakpoint that sets 204 on an answer with a body: the body the status forbids is
// dropped, the head reaches the client.
TEST(Http2EmptyAnswer, StatusPatchedToNoContentDropsTheBody) {
    for (const bool http2 : {true, false}) {
        SCOPED_TRACE(http2 ? "HTTP/2 origin" : "HTTP/1.1 origin");
        H2Setup setup(Json::array(
            {rule("patch", "localhost", "/hello",
                  Json::array({{{"type", "breakpoint"}, {"mode", "response"}, {"timeoutSec", 60}}}))}));
        ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
        ScriptedOrigin scripted(shapes_scripted_answer, setup.origin.certificate());
        const std::string scripted_authority = "localhost:" + std::to_string(scripted.port());
        const std::string url = (http2 ? setup.origin.h2_base() : "https://" + scripted_authority) + "/hello";
        auto answered = std::async(std::launch::async, [&] {
            return setup.curl_h2("-i -w '[%{http_code}]' " + url + "; printf '::exit=%d' $?");
        });
        const auto hit_id = shapes_pending_hit(setup.program);
        ASSERT_FALSE(hit_id.empty()) << setup.program.log();
        const auto resolved = ipc(
            setup.program, "resolve_breakpoint",
            {{"decision",
              {{"hit_id", hit_id}, {"action", "continue_with_patch"}, {"patch", {{"status_code", 204}}}}}});
        EXPECT_EQ(resolved.status, 200) << resolved.body.dump();
        const auto out = answered.get();
        EXPECT_NE(out.find("HTTP/2 204"), std::string::npos) << out << setup.program.log();
        EXPECT_TRUE(out.ends_with("\r\n\r\n[204]::exit=0")) << out;
        // (Which status the row holds after a breakpoint changed it is the settling of records' own.)
        EXPECT_EQ(shapes_completed_rows(setup, "error, error_msg IS NULL", url), "0|1\n")
            << setup.program.log();
    }
}

// ----- gRPC through the proxy, with interception -------------------------------------------------

// A gRPC server (python3-grpcio) on TLS for "localhost": Find always fails with NOT_FOUND, which
// gRPC sends as a head that ends the stream (grpc-status in it); Echo answers with what it got, its
// status and a metadata entry of its own in trailers.
constexpr std::string_view grpc_server_script = R"PY(
import sys
from concurrent import futures
import grpc

def find(request, context):
    context.abort(grpc.StatusCode.NOT_FOUND, "no such thing")

def echo(request, context):
    context.set_trailing_metadata((("x-echo-trailer", "kept"),))
    return b"echo:" + request

key = open(sys.argv[1], "rb").read()
certificate = open(sys.argv[2], "rb").read()
handler = grpc.method_handlers_generic_handler("test.Things", {
    "Find": grpc.unary_unary_rpc_method_handler(find),
    "Echo": grpc.unary_unary_rpc_method_handler(echo),
})
server = grpc.server(futures.ThreadPoolExecutor(max_workers=4))
server.add_generic_rpc_handlers((handler,))
port = server.add_secure_port("127.0.0.1:0", grpc.ssl_server_credentials([(key, certificate)]))
server.start()
with open(sys.argv[3], "w") as out:
    out.write(str(port))
server.wait_for_termination()
)PY";

// Calls Find and Echo at the target (argument 2) through the proxy (argument 3, "-" for a TLS
// connection straight to the target with the server name of argument 4); prints one line per call:
// "<STATUS> <details>", or "OK <reply> <the x-echo-trailer metadata of the trailers>".
constexpr std::string_view grpc_client_script = R"PY(
import sys
import grpc

root = open(sys.argv[1], "rb").read()
if sys.argv[3] == "-":
    options = [("grpc.ssl_target_name_override", sys.argv[4]), ("grpc.default_authority", sys.argv[4])]
else:
    options = [("grpc.http_proxy", sys.argv[3])]
with grpc.secure_channel(sys.argv[2], grpc.ssl_channel_credentials(root), options=options) as channel:
    for method in ("Find", "Echo"):
        try:
            reply, call = channel.unary_unary("/test.Things/" + method).with_call(b"ping", timeout=20)
            print("OK", reply.decode(), dict(call.trailing_metadata() or ()).get("x-echo-trailer", "-"))
        except grpc.RpcError as failure:
            print(failure.code().name, failure.details())
)PY";

class GrpcServer {
  public:
    GrpcServer(const std::filesystem::path& dir, const CertificateFiles& certificate) : dir_(dir) {
        std::ofstream(dir_ / "grpc_server.py") << grpc_server_script;
        const auto port_file = dir_ / "grpc_port";
        pid_ =
            capture("/usr/bin/python3 '" + (dir_ / "grpc_server.py").string() + "' '" +
                    certificate.key.string() + "' '" + certificate.certificate.string() + "' '" +
                    port_file.string() + "' >'" + (dir_ / "grpc_server.log").string() + "' 2>&1 & echo $!");
        for (int i = 0; i < 200 && read_file(port_file).empty(); ++i)
            std::this_thread::sleep_for(50ms);
        port_ = read_file(port_file);
    }
    ~GrpcServer() {
        if (!pid_.empty())
            capture("kill " + std::to_string(std::stoi(pid_)) + " 2>/dev/null");
    }
    GrpcServer(const GrpcServer&) = delete;
    GrpcServer& operator=(const GrpcServer&) = delete;

    std::string authority() const { return "localhost:" + port_; }
    std::string log() const { return read_file(dir_ / "grpc_server.log"); }

  private:
    std::filesystem::path dir_;
    std::string pid_;
    std::string port_;
};

// Runs the gRPC client against `target` through `proxy` ("-": straight to `target` with the server
// name "localhost"); its output.
std::string grpc_calls(const H2Setup& setup, const std::string& target, const std::string& proxy) {
    std::ofstream(setup.home.path() / "grpc_client.py") << grpc_client_script;
    return capture(
        "env -u no_proxy -u NO_PROXY -u https_proxy -u http_proxy -u grpc_proxy "
        "/usr/bin/python3 '" +
        (setup.home.path() / "grpc_client.py").string() + "' '" + setup.program.root_certificate().string() +
        "' " + target + " " + proxy + " localhost 2>&1");
}

TEST(Http2Grpc, StatusesReachTheClientThroughInterception) {
    if (capture("/usr/bin/python3 -c 'import grpc' 2>&1 && echo ok") != "ok\n")
        GTEST_SKIP() << "python3-grpcio is not installed";
    H2Setup setup;
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    GrpcServer server(setup.home.path(), setup.origin.certificate());
    ASSERT_NE(server.authority(), "localhost:") << server.log();
    const auto out = grpc_calls(setup, server.authority(), setup.program.proxy_url());
    EXPECT_EQ(out, "NOT_FOUND no such thing\nOK echo:ping kept\n") << server.log() << setup.program.log();

    const std::string base = "https://" + server.authority() + "/test.Things/";
    EXPECT_EQ(shapes_completed_rows(setup, "protocol, status_code, error", base + "Find"), "HTTP/2|200|0\n")
        << setup.program.log();
    // The stored heads are those that went over the wire: HTTP/2 has no transfer coding.
    const auto stored = shapes_completed_rows(
        setup,
        "status_code, instr(lower(request_headers), 'transfer-encoding'), "
        "instr(lower(response_headers), 'transfer-encoding'), instr(response_headers, 'grpc-status') > 0",
        base + "Echo");
    EXPECT_EQ(stored, "200|0|0|0\n") << setup.program.log();
    // The trailers-only answer went as it came: one head that ends the stream, with no length the
    // origin never sent.
    const auto failed = shapes_completed_rows(
        setup,
        "instr(response_headers, 'grpc-status') > 0, instr(lower(response_headers), 'transfer-encoding'), "
        "instr(lower(response_headers), 'content-length')",
        base + "Find");
    EXPECT_EQ(failed, "1|0|0\n") << setup.program.log();
}

// A response breakpoint shows the head the origin sent: an HTTP/2 answer without a length has no
// transfer coding (HTTP/2 has none), and the answer still ends with its trailers once released.
TEST(Http2Grpc, ResponseBreakpointShowsTheHeadAsSent) {
    if (capture("/usr/bin/python3 -c 'import grpc' 2>&1 && echo ok") != "ok\n")
        GTEST_SKIP() << "python3-grpcio is not installed";
    H2Setup setup(Json::array(
        {rule("pause", "localhost", "/test.Things/Echo",
              Json::array({{{"type", "breakpoint"}, {"mode", "response"}, {"timeoutSec", 60}}}))}));
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    GrpcServer server(setup.home.path(), setup.origin.certificate());
    ASSERT_NE(server.authority(), "localhost:") << server.log();
    auto calls = std::async(std::launch::async,
                            [&] { return grpc_calls(setup, server.authority(), setup.program.proxy_url()); });
    const auto hit_id = shapes_pending_hit(setup.program);
    ASSERT_FALSE(hit_id.empty()) << setup.program.log();
    const auto pending = ipc(setup.program, "get_pending_breakpoint_hits");
    std::string names;
    for (const auto& hit : pending.body)
        if (hit.contains("response") && hit["response"].is_object())
            for (const auto& header : hit["response"]["headers"])
                names += header.value("name", std::string()) + " ";
    EXPECT_NE(names.find("content-type"), std::string::npos) << pending.body.dump();
    EXPECT_EQ(names.find("transfer-encoding"), std::string::npos) << pending.body.dump();
    const auto resolved = ipc(setup.program, "resolve_breakpoint",
                              {{"decision", {{"hit_id", hit_id}, {"action", "continue"}}}});
    EXPECT_EQ(resolved.status, 200) << resolved.body.dump();
    EXPECT_EQ(calls.get(), "NOT_FOUND no such thing\nOK echo:ping kept\n")
        << server.log() << setup.program.log();
}

// A map-remote rule sends the calls to the gRPC server: the answers keep their trailers (status and
// metadata) on every entry, with and without redirect following, streamed or held whole (a throttle,
// a body edit, a response delay or breakpoint beside the rule).
struct GrpcMapRemoteCase {
    std::string name;
    // The client reaches the proxy with CONNECT; otherwise it starts TLS on the proxy port itself.
    bool connect;
    bool follow_redirects;
    // Actions of the rule after its forward action.
    Json more_actions = Json::array();
    // The Echo reply the client gets.
    std::string echo_reply = "echo:ping";
    // A response breakpoint holds each answer: every hit is let go as it came.
    bool breakpoints = false;
};

const Json grpc_throttle = {
    {"type", "rate_limit"}, {"mode", "throttle"}, {"responseSpeed", {{"max", 65536}, {"burst", 65536}}}};
// Of the same length, so that the gRPC message keeps its frame.
const Json grpc_body_edit = {
    {"type", "modify_response"},
    {"operations",
     Json::array({{{"type", "text_replace_response_body"}, {"find", "ping"}, {"replace", "pong"}}})}};
const Json grpc_delay = {{"type", "delay_response"}, {"delayMs", 50}};
const Json grpc_breakpoint = {{"type", "breakpoint"}, {"mode", "response"}, {"timeoutSec", 60}};

void PrintTo(const GrpcMapRemoteCase& c, std::ostream* out) {
    *out << c.name;
}

class Http2GrpcMapRemote : public testing::TestWithParam<GrpcMapRemoteCase> {};

TEST_P(Http2GrpcMapRemote, KeepsTrailersAndStatuses) {
    const auto& param = GetParam();
    if (capture("/usr/bin/python3 -c 'import grpc' 2>&1 && echo ok") != "ok\n")
        GTEST_SKIP() << "python3-grpcio is not installed";
    TempHome server_home;
    std::optional<GrpcServer> server;
    H2Setup setup([&](const H2NginxOrigin& origin) {
        server.emplace(server_home.path(), origin.certificate());
        auto rules = Json::array();
        for (const std::string method : {"Find", "Echo"}) {
            auto actions =
                Json::array({{{"type", "forward"},
                              {"subType", "service"},
                              {"target", "https://" + server->authority() + "/test.Things/" + method},
                              {"followRedirects", param.follow_redirects}}});
            for (const auto& action : param.more_actions)
                actions.push_back(action);
            rules.push_back(rule("map-" + method, "localhost", "/test.Things/" + method, actions));
        }
        return rules;
    });
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    ASSERT_NE(server->authority(), "localhost:") << server->log();
    // The client names the nginx origin, which knows nothing of gRPC: only the rule gets it answered.
    auto calls = std::async(std::launch::async, [&] {
        return param.connect ? grpc_calls(setup, setup.origin.h2_base().substr(8), setup.program.proxy_url())
                             : grpc_calls(setup, "127.0.0.1:" + std::to_string(setup.program.port()), "-");
    });
    for (int hit = 0; param.breakpoints && hit < 2; ++hit) {
        const auto hit_id = shapes_pending_hit(setup.program);
        ASSERT_FALSE(hit_id.empty()) << setup.program.log();
        const auto resolved = ipc(setup.program, "resolve_breakpoint",
                                  {{"decision", {{"hit_id", hit_id}, {"action", "continue"}}}});
        EXPECT_EQ(resolved.status, 200) << resolved.body.dump();
    }
    EXPECT_EQ(calls.get(), "NOT_FOUND no such thing\nOK " + param.echo_reply + " kept\n")
        << server->log() << setup.program.log();
    const auto rows =
        wait_for_rows(setup.program.database(),
                      "SELECT substr(url, instr(url, '/test.')), status_code, error FROM sessions "
                      "WHERE state = 'completed' AND url LIKE '%/test.Things/%' AND (SELECT count(*) FROM "
                      "sessions WHERE state = 'completed' AND url LIKE '%/test.Things/%') = 2 "
                      "ORDER BY url");
    EXPECT_EQ(rows, "/test.Things/Echo|200|0\n/test.Things/Find|200|0\n") << setup.program.log();
}

INSTANTIATE_TEST_SUITE_P(
    Entries, Http2GrpcMapRemote,
    testing::Values(
        GrpcMapRemoteCase{"Connect", true, false}, GrpcMapRemoteCase{"ConnectFollowingRedirects", true, true},
        GrpcMapRemoteCase{"DirectTls", false, false},
        GrpcMapRemoteCase{"DirectTlsFollowingRedirects", false, true},
        GrpcMapRemoteCase{"ConnectThrottled", true, false, Json::array({grpc_throttle})},
        GrpcMapRemoteCase{"ConnectFollowingRedirectsThrottled", true, true, Json::array({grpc_throttle})},
        GrpcMapRemoteCase{"DirectTlsFollowingRedirectsThrottled", false, true, Json::array({grpc_throttle})},
        GrpcMapRemoteCase{"ConnectBodyEdited", true, false, Json::array({grpc_body_edit}), "echo:pong"},
        GrpcMapRemoteCase{"ConnectBodyEditedThrottled", true, false,
                          Json::array({grpc_body_edit, grpc_throttle}), "echo:pong"},
        GrpcMapRemoteCase{"ConnectResponseDelayed", true, false, Json::array({grpc_delay})},
        GrpcMapRemoteCase{"ConnectResponseBreakpoint", true, false, Json::array({grpc_breakpoint}),
                          "echo:ping", true},
        GrpcMapRemoteCase{"ConnectResponseBreakpointThrottled", true, false,
                          Json::array({grpc_breakpoint, grpc_throttle}), "echo:ping", true}),
    [](const testing::TestParamInfo<GrpcMapRemoteCase>& case_info) { return case_info.param.name; });

// ----- 307 and 308 keep the request's body -------------------------------------------------------

struct BodyRedirectCase {
    std::string name;
    // The first answer comes from nginx over HTTP/2; otherwise from the scripted HTTP/1.1 origin.
    bool http2;
    int status;
};

void PrintTo(const BodyRedirectCase& c, std::ostream* out) {
    *out << c.name;
}

class Http2BodyRedirects : public testing::TestWithParam<BodyRedirectCase> {};

TEST_P(Http2BodyRedirects, AreFollowedWithTheBody) {
    const auto& param = GetParam();
    // Made with the program's rules, which name its port; it shares the certificate of nginx.
    std::optional<ScriptedOrigin> scripted;
    std::string scripted_base;
    std::string path;
    const std::string status = std::to_string(param.status);
    H2Setup setup([&](const H2NginxOrigin& origin) {
        scripted.emplace(shapes_scripted_answer, origin.certificate());
        scripted_base = "https://localhost:" + std::to_string(scripted->port());
        path =
            param.http2 ? "/redirect" + status + "/" + std::to_string(scripted->port()) : "/start" + status;
        const std::string target = (param.http2 ? origin.h2_base() : scripted_base) + path;
        return Json::array({rule("follow", "localhost", path,
                                 Json::array({{{"type", "forward"},
                                               {"subType", "service"},
                                               {"target", target},
                                               {"followRedirects", true}}}))});
    });
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    const std::string url = (param.http2 ? setup.origin.h2_base() : scripted_base) + path;
    const auto upload = setup.home.path() / "upload.bin";
    std::ofstream(upload, std::ios::binary) << "payload:" << std::string(5000, 'p');
    const auto out = setup.curl_h2("--data-binary @'" + upload.string() + "' -w '[%{http_code}]' " + url);
    EXPECT_EQ(out, "landed POST 5008 payload:pppppppp[200]") << setup.program.log();
    const auto requests = scripted->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().target, "/landing");
    EXPECT_EQ(requests.back().body, "payload:" + std::string(5000, 'p'));
    EXPECT_EQ(shapes_completed_rows(setup, "status_code, error", url), "200|0\n") << setup.program.log();
}

INSTANTIATE_TEST_SUITE_P(Origins, Http2BodyRedirects,
                         testing::Values(BodyRedirectCase{"Http2Origin307", true, 307},
                                         BodyRedirectCase{"Http2Origin308", true, 308},
                                         BodyRedirectCase{"Converter307", false, 307},
                                         BodyRedirectCase{"Converter308", false, 308}),
                         [](const testing::TestParamInfo<BodyRedirectCase>& case_info) {
                             return case_info.param.name;
                         });

// ----- the facts a stream's row holds ------------------------------------------------------------

// The stage stamps of the stored timing, by name.
const std::vector<std::string> h2_record_stamps = {
    "timestamp_accepted_ms",
    "timestamp_mitm_cert_ready_ms",
    "timestamp_upstream_connect_start_ms",
    "timestamp_upstream_connected_ms",
    "timestamp_tls_handshake_start_ms",
    "timestamp_tls_handshake_end_ms",
};

// Which facts a stored row holds: its TLS facts (client and server legs) and, per stage stamp,
// whether it was recorded.
std::string h2_record_facts(const H2Setup& setup, const std::string& method, const std::string& protocol,
                            const std::string& url) {
    std::string columns =
        "json_extract(tls_info, '$.client.version') IS NOT NULL, "
        "json_extract(tls_info, '$.server.version') IS NOT NULL";
    for (const auto& stamp : h2_record_stamps)
        columns += ", json_extract(timing_json, '$." + stamp + "') > 0";
    return wait_for_rows(setup.program.database(),
                         "SELECT " + columns + " FROM sessions WHERE state = 'completed' AND method = '" +
                             method + "' AND protocol = '" + protocol + "' AND url = '" + url + "'");
}

struct StreamRowCase {
    std::string name;
    // curl's arguments choosing the method.
    std::string method_arguments;
    std::string method;
};

void PrintTo(const StreamRowCase& c, std::ostream* out) {
    *out << c.name;
}

class Http2Records : public testing::TestWithParam<StreamRowCase> {};

TEST_P(Http2Records, HoldTheFactsOfAnHttps11Row) {
    const auto& param = GetParam();
    H2Setup setup;
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    const std::string url = setup.origin.h2_base() + "/hello";
    const auto curl_through = [&](const std::string& version) {
        return capture("curl -s -o /dev/null -w '%{http_code}' --max-time 30 " + version + " --cacert '" +
                       setup.program.root_certificate().string() + "' -x " + setup.program.proxy_url() + " " +
                       param.method_arguments + " " + url + " 2>/dev/null");
    };
    ASSERT_EQ(curl_through("--http1.1"), "200") << setup.program.log();
    ASSERT_EQ(curl_through("--http2"), "200") << setup.program.log();

    // Both rows hold the TLS facts of both legs, and the HTTP/2 row the same stage stamps as the
    // HTTPS/1.1 row (each connection was opened for its request).
    const auto https11 = h2_record_facts(setup, param.method, "HTTPS", url);
    ASSERT_TRUE(https11.starts_with("1|1|1|"))
        << https11 << query(setup.program.database(), "SELECT protocol, tls_info, timing_json FROM sessions");
    EXPECT_EQ(h2_record_facts(setup, param.method, "HTTP/2", url), https11)
        << query(setup.program.database(), "SELECT protocol, method, tls_info, timing_json FROM sessions");
}

INSTANTIATE_TEST_SUITE_P(Methods, Http2Records,
                         testing::Values(StreamRowCase{"Get", "", "GET"},
                                         StreamRowCase{"Head", "-I", "HEAD"}),
                         [](const testing::TestParamInfo<StreamRowCase>& case_info) {
                             return case_info.param.name;
                         });

}  // namespace
