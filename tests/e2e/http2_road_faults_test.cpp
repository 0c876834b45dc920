// Faults once seen on the intercepted HTTP/2 road with real clients: rule time limits on streamed
// answers and on the upstream connect, an origin's final answer before it read an upload, streams the
// client cancels amid their downloads, and WebSocket handshakes that HTTP/2 interception does not
// carry.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "h2_nginx_origin.hpp"
#include "h2_proxy_client.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;

constexpr std::uint32_t kH2NoError = 0x0;
constexpr std::uint32_t kH2Cancel = 0x8;

struct H2FaultOrigin {
    std::string name;
    bool http2;
    // The protocol recorded for a stream that reached this kind of origin.
    std::string protocol;

    std::string base(const H2NginxOrigin& origin) const {
        return http2 ? origin.h2_base() : origin.h1_base();
    }
    std::string authority(const H2NginxOrigin& origin) const { return base(origin).substr(8); }
};

void PrintTo(const H2FaultOrigin& kind, std::ostream* out) {
    *out << kind.name;
}

const auto h2_fault_origins =
    testing::Values(H2FaultOrigin{"Http2Origin", true, "HTTP/2"},
                    H2FaultOrigin{"Http11Origin", false, "HTTP/2->HTTP/1.1 (converted)"});
const auto h2_fault_origin_name = [](const auto& case_info) { return case_info.param.name; };

Json h2_fault_map_remote(const std::string& target, int timeout_ms) {
    return Json::array({{{"type", "forward"},
                         {"subType", "service"},
                         {"target", target},
                         {"followRedirects", false},
                         {"timeoutMs", timeout_ms}}});
}

std::string h2_completed_rows(const H2Setup& setup, const std::string& columns, const std::string& url) {
    return wait_for_rows(
        setup.program.database(),
        "SELECT " + columns + " FROM sessions WHERE state = 'completed' AND url = '" + url + "'");
}

class Http2RoadFaults : public testing::TestWithParam<H2FaultOrigin> {};

// ----- a rule's time limit ------------------------------------------------------------------------

// Without redirect following the answer is streamed; its head must still come within the limit.
TEST_P(Http2RoadFaults, TimeLimitBoundsTheWaitForAStreamedAnswer) {
    const auto& kind = GetParam();
    H2Setup setup([&kind](const H2NginxOrigin& origin) {
        return Json::array(
            {rule("limit", "localhost", "/hang", h2_fault_map_remote(kind.base(origin) + "/hang", 1000))});
    });
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    const std::string url = kind.base(setup.origin) + "/hang";
    // The answer says so long before curl would give up waiting (exit code 28).
    const auto out = setup.curl_h2("--max-time 15 -w '[%{http_code}]' " + url + "; printf '::exit=%d' $?");
    EXPECT_EQ(out, "Connection timeout\n[504]::exit=0") << setup.program.log();
    EXPECT_EQ(h2_completed_rows(setup, "protocol, status_code, error, error_msg", url),
              kind.protocol + "|504|1|Connection timeout\n")
        << setup.program.log();
}

// A listener whose queue of connections is full: a further connect to it neither succeeds nor fails.
class StuckListener {
  public:
    StuckListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(listener_, 0);
        // One connection fills the queue; it is never accepted.
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(filler_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    ~StuckListener() {
        ::close(filler_);
        ::close(listener_);
    }
    StuckListener(const StuckListener&) = delete;
    StuckListener& operator=(const StuckListener&) = delete;

    std::uint16_t port() const { return port_; }

  private:
    int listener_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
};

TEST(Http2RoadTimeLimit, BoundsTheUpstreamConnect) {
    const StuckListener stuck;
    H2Setup setup([&stuck](const H2NginxOrigin&) {
        return Json::array({rule(
            "limit", "localhost", "/stuck",
            h2_fault_map_remote("https://localhost:" + std::to_string(stuck.port()) + "/stuck", 1000))});
    });
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    const std::string url = setup.origin.h2_base() + "/stuck";
    // The connect's own limit (30 s) would outlast curl, which would give up (exit code 28).
    const auto out = setup.curl_h2("--max-time 15 -w '[%{http_code}]' " + url + "; printf '::exit=%d' $?");
    EXPECT_EQ(out, "Connection timeout\n[504]::exit=0") << setup.program.log();
    EXPECT_EQ(h2_completed_rows(setup, "protocol, status_code, error, error_msg", url),
              "HTTP/2|504|1|Connection timeout\n")
        << setup.program.log();
}

// ----- a final answer before the upload was read --------------------------------------------------

struct EarlyAnswerCase {
    std::string name;
    std::string path;
    std::size_t upload_bytes;
    int status;
    std::string body_part;
};

void PrintTo(const EarlyAnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class Http2EarlyAnswers : public testing::TestWithParam<EarlyAnswerCase> {};

TEST_P(Http2EarlyAnswers, ReachTheClient) {
    const auto& param = GetParam();
    H2Setup setup;
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    const auto upload = setup.home.path() / "upload.bin";
    std::ofstream(upload, std::ios::binary) << std::string(param.upload_bytes, 'u');
    const std::string url = setup.origin.h2_base() + param.path;
    const auto out = setup.curl_h2("-i --data-binary @'" + upload.string() + "' -w '[%{http_code}]' " + url +
                                   "; printf '::exit=%d' $?");
    EXPECT_NE(out.find("HTTP/2 " + std::to_string(param.status)), std::string::npos)
        << out << setup.program.log();
    EXPECT_NE(out.find(param.body_part), std::string::npos) << out;
    EXPECT_NE(out.find("[" + std::to_string(param.status) + "]::exit=0"), std::string::npos) << out;
    EXPECT_EQ(h2_completed_rows(setup, "protocol, status_code, error", url),
              "HTTP/2|" + std::to_string(param.status) + "|0\n")
        << setup.program.log();
}

INSTANTIATE_TEST_SUITE_P(
    Uploads, Http2EarlyAnswers,
    testing::Values(EarlyAnswerCase{"Refused1MB", "/upload/refused", 1U << 20, 405, "uploads refused"},
                    EarlyAnswerCase{"Refused40MB", "/upload/refused", 40U << 20, 405, "uploads refused"},
                    EarlyAnswerCase{"TooLarge1MB", "/upload/limited", 1U << 20, 413, "413"},
                    EarlyAnswerCase{"TooLarge40MB", "/upload/limited", 40U << 20, 413, "413"}),
    [](const testing::TestParamInfo<EarlyAnswerCase>& case_info) { return case_info.param.name; });

// The answer comes whole, then the rest of the upload is declined without blaming anyone.
TEST(Http2EarlyAnswer, EndsTheUploadWithNoError) {
    H2Setup setup;
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    H2ProxyClient client(setup.program, setup.origin.h2_base().substr(8));
    constexpr std::size_t upload = 40U << 20;
    const auto id = client.open({.method = "POST",
                                 .path = "/upload/limited",
                                 .headers = {{"content-length", std::to_string(upload)}},
                                 .upload_bytes = upload});
    ASSERT_TRUE(client.run_until([&] { return client.stream(id).closed; })) << setup.program.log();
    const auto& stream = client.stream(id);
    EXPECT_EQ(stream.status, 413) << setup.program.log();
    EXPECT_TRUE(stream.end_stream_received);
    EXPECT_EQ(stream.reset_code, kH2NoError);
    EXPECT_LT(stream.uploaded_bytes, upload) << "the upload goes on after the answer";
    EXPECT_FALSE(client.goaway_code()) << *client.goaway_code();
}

// ----- streams the client cancels ----------------------------------------------------------------

TEST_P(Http2RoadFaults, CancelledDownloadsEndOnlyTheirStreams) {
    const auto& kind = GetParam();
    H2Setup setup;
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    setup.origin.add_file("large.bin", 16U << 20);
    H2ProxyClient client(setup.program, kind.authority(setup.origin));
    constexpr int downloads = 50;
    std::vector<std::int32_t> ids;
    for (int i = 0; i < downloads; ++i)
        ids.push_back(client.open({.path = "/large.bin?n=" + std::to_string(i)}));
    const auto cancelled = [&client](std::int32_t id) {
        const auto& stream = client.stream(id);
        return stream.closed || stream.data_frames >= 3;
    };
    std::vector<bool> reset(ids.size(), false);
    const bool all_started = client.run_until([&] {
        bool all = true;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (!reset[i] && cancelled(ids[i])) {
                client.reset(ids[i], kH2Cancel);
                reset[i] = true;
            }
            all = all && reset[i];
        }
        return all;
    });
    ASSERT_TRUE(all_started) << setup.program.log();
    client.run_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(client.goaway_code()) << "GOAWAY " << *client.goaway_code() << setup.program.log();
    ASSERT_FALSE(client.ended()) << setup.program.log();

    // The connection serves the client's next request.
    const auto next = client.open({.path = "/hello"});
    ASSERT_TRUE(client.run_until([&] { return client.stream(next).closed; })) << setup.program.log();
    EXPECT_EQ(client.stream(next).status, 200) << setup.program.log();
    EXPECT_EQ(client.stream(next).body, "hello from nginx");

    const auto rows = wait_for_rows(setup.program.database(),
                                    "SELECT count(*), min(status_code), max(error), min(response_cancelled) "
                                    "FROM sessions WHERE state = 'completed' AND url LIKE '" +
                                        kind.base(setup.origin) +
                                        "/large.bin%' HAVING count(*) = " + std::to_string(downloads));
    EXPECT_EQ(rows, std::to_string(downloads) + "|499|0|1\n") << setup.program.log();
}

INSTANTIATE_TEST_SUITE_P(Origins, Http2RoadFaults, h2_fault_origins, h2_fault_origin_name);

// ----- WebSocket handshakes ----------------------------------------------------------------------

struct WebSocketCase {
    std::string name;
    H2ClientRequest request;
};

void PrintTo(const WebSocketCase& c, std::ostream* out) {
    *out << c.name;
}

class Http2WebSocket : public testing::TestWithParam<WebSocketCase> {};

TEST_P(Http2WebSocket, IsRefusedWithoutContactingTheOrigin) {
    const auto& param = GetParam();
    H2Setup setup;
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    H2ProxyClient client(setup.program, setup.origin.h2_base().substr(8));
    ASSERT_TRUE(client.connect_protocol_enabled()) << "an extended CONNECT could not even be sent";
    const auto id = client.open(param.request);
    ASSERT_TRUE(client.run_until([&] { return client.stream(id).closed; })) << setup.program.log();
    const auto& stream = client.stream(id);
    EXPECT_EQ(stream.status, 501) << stream.reset_code.value_or(99) << setup.program.log();
    EXPECT_EQ(stream.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(stream.header("content-length"), "45");
    EXPECT_EQ(stream.body, "HTTP/2 WebSocket upgrade is not supported yet");
    EXPECT_TRUE(setup.origin.carriers("/chat").first.empty()) << "the origin was contacted";
    EXPECT_FALSE(client.goaway_code());
    const std::string url = setup.origin.h2_base() + "/chat";
    EXPECT_EQ(h2_completed_rows(setup, "method, protocol, status_code, error", url),
              param.request.method + "|HTTP/2|501|0\n")
        << setup.program.log();
    EXPECT_TRUE(setup.program.wait_for_log("[规则转发][websocket_upgrade_unsupported]", 10s))
        << setup.program.log();
}

INSTANTIATE_TEST_SUITE_P(
    Handshakes, Http2WebSocket,
    testing::Values(WebSocketCase{"ExtendedConnect",
                                  {.method = "CONNECT",
                                   .path = "/chat",
                                   .protocol = "websocket",
                                   .headers = {{"sec-websocket-version", "13"}}}},
                    WebSocketCase{"GetWithWebSocketFields",
                                  {.method = "GET",
                                   .path = "/chat",
                                   .headers = {{"sec-websocket-version", "13"},
                                               {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="}}}}),
    [](const testing::TestParamInfo<WebSocketCase>& case_info) { return case_info.param.name; });

}  // namespace
