// Faults once seen on the HTTP/1 road with real clients: interim answers held whole, request bodies
// of plain requests, reused upstream connections, the record of intercepted requests, and clients
// that go away while their request is still waiting.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;

Json faults_map_remote(const std::string& target) {
    return Json::array({{{"type", "forward"}, {"subType", "service"}, {"target", target}}});
}

// Reads one answer whose body has a Content-Length (or none at all).
template <class Stream>
std::string read_answer(Stream& stream, std::string& buffer) {
    boost::system::error_code error;
    const auto end = asio::read_until(stream, asio::dynamic_buffer(buffer), "\r\n\r\n", error);
    if (error)
        return {};
    std::string answer = buffer.substr(0, end);
    buffer.erase(0, end);
    std::size_t length = 0;
    if (const auto at = answer.find("Content-Length: "); at != std::string::npos)
        length = std::strtoul(answer.c_str() + at + 16, nullptr, 10);
    if (buffer.size() < length)
        asio::read(stream, asio::dynamic_buffer(buffer), asio::transfer_exactly(length - buffer.size()),
                   error);
    answer += buffer.substr(0, length);
    buffer.erase(0, std::min(length, buffer.size()));
    return answer;
}

// A client that opens one intercepted tunnel through the program and sends its requests inside it,
// at the pace the test chooses.
class TunnelClient {
  public:
    TunnelClient(const Program& program, const std::string& authority)
        : context_(ssl::context::tls_client), stream_(io_, context_) {
        stream_.set_verify_mode(ssl::verify_none);
        auto& socket = stream_.next_layer();
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), program.port()));
        asio::write(socket,
                    asio::buffer("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"));
        std::string head;
        asio::read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n");
        SSL_set_tlsext_host_name(stream_.native_handle(), "localhost");
        stream_.handshake(ssl::stream_base::client);
    }

    std::string exchange(const std::string& request) {
        asio::write(stream_, asio::buffer(request));
        return read_answer(stream_, buffer_);
    }

    tcp::socket& socket() { return stream_.next_layer(); }

  private:
    asio::io_context io_;
    ssl::context context_;
    ssl::stream<tcp::socket> stream_;
    std::string buffer_;
};

// The program trusts its own root and the origin's certificate, as an installed root would be.
void trust(const Program& program, const std::filesystem::path& trusted, const CertificateFiles& origin) {
    std::ofstream(trusted) << read_file(program.root_certificate()) << read_file(origin.certificate);
}

// ----- interim answers -------------------------------------------------------------------------

std::string interim_then_final(const ReceivedRequest& request) {
    return "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </style.css>; "
           "rel=preload\r\n\r\n" +
           http_answer(200, "OK", "final " + request.target);
}

struct InterimCase {
    std::string name;
    bool intercepted;
};

void PrintTo(const InterimCase& c, std::ostream* out) {
    *out << c.name;
}

class InterimAnswers : public testing::TestWithParam<InterimCase> {};

// A map-remote rule follows redirects, so the answer is held whole before it goes to the client.
TEST_P(InterimAnswers, AreNotTakenForTheFinalAnswerOfAHeldResponse) {
    const auto& param = GetParam();
    TempHome home;
    std::optional<CertificateFiles> tls;
    std::filesystem::path trusted;
    if (param.intercepted) {
        tls = make_localhost_certificate(home.path(), "origin");
        trusted = home.path() / "trusted.pem";
    }
    ScriptedOrigin origin(interim_then_final, tls);
    const std::string origin_url =
        (param.intercepted ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(origin.port());
    const std::string host = param.intercepted ? "localhost" : "interim.test";
    const Json rules = Json::array({rule("interim", host, "/*", faults_map_remote(origin_url))});
    Program program(home.path(), true, trusted, false, rules);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    std::string options = "-s --max-time 10 -x " + program.proxy_url();
    std::string base = "http://interim.test";
    if (param.intercepted) {
        trust(program, trusted, *tls);
        options += " --cacert '" + program.root_certificate().string() + "'";
        base = origin_url;
    }
    // Two requests on one client connection: the second must not get what was left of the first.
    const auto out = capture("curl " + options + " " + base + "/one " + base + "/two");
    EXPECT_EQ(out, "final /onefinal /two") << program.log();
    const auto rows = wait_for_rows(program.database(), "SELECT status_code FROM sessions WHERE url = '" +
                                                            base + "/two' AND state = 'completed'");
    EXPECT_EQ(rows, "200\n") << program.log();
}

INSTANTIATE_TEST_SUITE_P(Roads, InterimAnswers,
                         testing::Values(InterimCase{"plain", false}, InterimCase{"intercepted", true}),
                         [](const auto& case_info) { return case_info.param.name; });

// ----- plain request bodies --------------------------------------------------------------------

TEST(PlainRequestBodies, AreStoredAndNoCaptureFileIsLeftUnnamed) {
    TempHome home;
    ScriptedOrigin origin([](const ReceivedRequest& request) {
        return http_answer(200, "OK", "got " + std::to_string(request.body.size()));
    });
    Program program(home.path(), true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::string large(200 * 1024, 'B');
    const auto large_file = home.path() / "large.bin";
    std::ofstream(large_file, std::ios::binary) << large;
    const std::string base = origin.base_url();
    EXPECT_EQ(curl(program, base + "/small", "--data-binary 'small body'").body, "got 10");
    EXPECT_EQ(curl(program, base + "/large", "--data-binary @'" + large_file.string() + "'").body,
              "got 204800");

    const auto small =
        wait_for_rows(program.database(), "SELECT request_body_type FROM sessions WHERE url LIKE '%/small'");
    EXPECT_TRUE(small == "memory\n" || small == "file\n") << small << program.log();
    const auto file = wait_for_rows(program.database(),
                                    "SELECT request_body_type, request_body_path FROM sessions WHERE url "
                                    "LIKE '%/large' AND request_body_type != 'none'",
                                    10s);
    ASSERT_TRUE(file.starts_with("file|")) << file << program.log();
    const auto cache = home.path() / ".kestrow" / "body_cache";
    EXPECT_EQ(read_file(cache / std::filesystem::path(file.substr(5, file.size() - 6)).filename()), large);
    // Every capture file is named by a row.
    const auto named =
        query(program.database(),
              "SELECT request_body_path FROM sessions WHERE request_body_path IS NOT NULL UNION "
              "SELECT response_body_path FROM sessions WHERE response_body_path IS NOT NULL");
    for (const auto& entry : std::filesystem::directory_iterator(cache)) {
        EXPECT_NE(named.find(entry.path().filename().string()), std::string::npos)
            << entry.path() << " is named by no row";
    }
}

// ----- intercepted requests on a reused upstream -------------------------------------------------

TEST(InterceptedRecords, NameTheAddressConnectedToAndNeverTheirOwnParent) {
    TempHome home;
    const auto certificate = make_localhost_certificate(home.path(), "origin");
    ScriptedOrigin origin(
        [](const ReceivedRequest& request) { return http_answer(200, "OK", request.target); }, certificate);
    const auto trusted = home.path() / "trusted.pem";
    Program program(home.path(), true, trusted);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    trust(program, trusted, certificate);
    const std::string base = "https://localhost:" + std::to_string(origin.port());
    const auto out = capture("curl -s --max-time 10 --cacert '" + program.root_certificate().string() +
                             "' -x " + program.proxy_url() + " " + base + "/one " + base + "/two");
    ASSERT_EQ(out, "/one/two") << program.log();
    EXPECT_EQ(origin.connections(), 1);
    const auto rows = wait_for_rows(program.database(),
                                    "SELECT count(*) FROM sessions WHERE state = 'completed' AND (url LIKE "
                                    "'%/one' OR url LIKE '%/two') HAVING count(*) = 2");
    ASSERT_EQ(rows, "2\n") << program.log();
    EXPECT_EQ(query(program.database(),
                    "SELECT substr(url, length(url) - 3), server_ip, server_port = '" +
                        std::to_string(origin.port()) +
                        "', coalesce(parent_session_id = id, 0) FROM sessions WHERE url LIKE '%/one' OR url "
                        "LIKE '%/two' ORDER BY url"),
              "/one|127.0.0.1|1|0\n/two|127.0.0.1|1|0\n")
        << program.log();
}

// ----- an upstream the origin closed while it was idle -------------------------------------------

TEST(ReusedUpstream, ClosedByTheOriginWhileIdleIsReplacedForTheNextRequest) {
    TempHome home;
    const auto certificate = make_localhost_certificate(home.path(), "origin");
    // Answers one request per connection, announcing keep-alive, then closes as an idle timeout would.
    LoopbackServer origin(
        nullptr,
        [](ssl::stream<tcp::socket> stream) {
            std::string buffer;
            boost::system::error_code error;
            asio::read_until(stream, asio::dynamic_buffer(buffer), "\r\n\r\n", error);
            if (error)
                return;
            const std::string path = buffer.substr(4, buffer.find(' ', 4) - 4);
            asio::write(stream, asio::buffer(http_answer(200, "OK", "fresh " + path)), error);
            stream.shutdown(error);
            stream.next_layer().close(error);
        },
        certificate);
    const auto trusted = home.path() / "trusted.pem";
    Program program(home.path(), true, trusted);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    trust(program, trusted, certificate);
    const std::string authority = "localhost:" + std::to_string(origin.port());
    TunnelClient client(program, authority);
    const std::string head = " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    EXPECT_TRUE(client.exchange("GET /first" + head).ends_with("fresh /first")) << program.log();
    // Let the origin's close reach the program before the next request (a close that crosses the
    // request is only retried on the road that holds the response whole).
    std::this_thread::sleep_for(1s);
    const auto second = client.exchange("GET /second" + head);
    EXPECT_TRUE(second.starts_with("HTTP/1.1 200")) << second << program.log();
    EXPECT_TRUE(second.ends_with("fresh /second")) << second;
    EXPECT_EQ(origin.connections(), 2);
    EXPECT_EQ(wait_for_rows(program.database(),
                            "SELECT status_code, error FROM sessions WHERE url LIKE '%/second' AND state = "
                            "'completed'"),
              "200|0\n")
        << program.log();
}

}  // namespace

namespace {

// ----- HTTP/1.0 clients and answers with a broken length ---------------------------------------

// Sends one request on a fresh connection to the program and reads until the program closes.
std::string raw_exchange(const Program& program, const std::string& request) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), program.port()));
    asio::write(socket, asio::buffer(request));
    std::string reply;
    boost::system::error_code error;
    asio::read(socket, asio::dynamic_buffer(reply), error);
    return reply;
}

struct HeldCase {
    std::string name;
    bool held;  // a map-remote rule holds the answer whole
};

void PrintTo(const HeldCase& c, std::ostream* out) {
    *out << c.name;
}

Json rules_for(const HeldCase& c, const ScriptedOrigin& origin) {
    if (!c.held)
        return Json::array();
    return Json::array({rule("held", "held.test", "/*", faults_map_remote(origin.base_url()))});
}

std::string url_for(const HeldCase& c, const ScriptedOrigin& origin, const std::string& path) {
    return (c.held ? std::string("http://held.test") : origin.base_url()) + path;
}

const auto held_cases = testing::Values(HeldCase{"streamed", false}, HeldCase{"held", true});
const auto held_name = [](const auto& case_info) { return case_info.param.name; };

class OldClients : public testing::TestWithParam<HeldCase> {};

TEST_P(OldClients, NeverReceiveAChunkedBody) {
    TempHome home;
    ScriptedOrigin origin([](const ReceivedRequest&) {
        return std::string(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    });
    Program program(home.path(), true, {}, false, rules_for(GetParam(), origin));
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::string url = url_for(GetParam(), origin, "/old");
    const std::string host = url.substr(7, url.find('/', 7) - 7);
    const auto reply = raw_exchange(program, "GET " + url + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n");
    const auto head_end = reply.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << reply << program.log();
    const std::string head = reply.substr(0, head_end);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
    EXPECT_EQ(head.find("chunked"), std::string::npos) << head;
    EXPECT_EQ(reply.substr(head_end + 4), "hello world") << head;
}

INSTANTIATE_TEST_SUITE_P(Roads, OldClients, held_cases, held_name);

struct BadLengthCase {
    std::string name;
    bool held;
    std::string answer;
};

void PrintTo(const BadLengthCase& c, std::ostream* out) {
    *out << c.name;
}

class BadResponseLength : public testing::TestWithParam<BadLengthCase> {};

TEST_P(BadResponseLength, IsAnsweredWithAClearErrorNotABareClose) {
    const auto& param = GetParam();
    TempHome home;
    ScriptedOrigin origin([&param](const ReceivedRequest&) { return param.answer; });
    const HeldCase held{param.name, param.held};
    Program program(home.path(), true, {}, false, rules_for(held, origin));
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const auto reply = curl(program, url_for(held, origin, "/bad"));
    EXPECT_EQ(reply.exit_code, 0) << reply.head << program.log();
    EXPECT_EQ(reply.status, 502) << reply.head << program.log();
    EXPECT_FALSE(reply.body.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Roads, BadResponseLength,
    testing::Values(
        BadLengthCase{"streamed_invalid", false, "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nhello"},
        BadLengthCase{"streamed_conflicting", false,
                      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!"},
        BadLengthCase{"held_invalid", true, "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nhello"},
        BadLengthCase{"held_conflicting", true,
                      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!"}),
    [](const auto& case_info) { return case_info.param.name; });

// ----- clients that go away while their request waits ------------------------------------------

// An origin that reads a request head, sends `answer` (possibly a part of one), then waits until the
// program closes the connection, and tells when it did.
class StallingOrigin {
  public:
    explicit StallingOrigin(std::string answer)
        : server_(
              [this, answer = std::move(answer)](tcp::socket socket) {
                  std::string buffer;
                  boost::system::error_code error;
                  asio::read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", error);
                  if (error)
                      return;
                  ++requests_;
                  if (!answer.empty())
                      asio::write(socket, asio::buffer(answer), error);
                  std::array<char, 512> block{};
                  while (!error)
                      socket.read_some(asio::buffer(block), error);
                  if (error == asio::error::eof || error == asio::error::connection_reset)
                      closed_ = true;
              },
              nullptr, std::nullopt) {}

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
    int requests() const { return requests_; }
    bool wait_closed(std::chrono::seconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!closed_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        return closed_;
    }

  private:
    std::atomic<int> requests_{0};
    std::atomic<bool> closed_{false};
    LoopbackServer server_;
};

struct StallCase {
    std::string name;
    bool held;
    std::string answer;  // what the origin sends before it stalls
};

void PrintTo(const StallCase& c, std::ostream* out) {
    *out << c.name;
}

class StalledOrigin : public testing::TestWithParam<StallCase> {};

TEST_P(StalledOrigin, IsLetGoOnceTheClientHasGone) {
    const auto& param = GetParam();
    TempHome home;
    StallingOrigin origin(param.answer);
    Json rules = Json::array();
    if (param.held)
        rules.push_back(rule("held", "held.test", "/*", faults_map_remote(origin.base_url())));
    Program program(home.path(), true, {}, false, rules);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::string url = (param.held ? std::string("http://held.test") : origin.base_url()) + "/stall";
    const std::string host = url.substr(7, url.find('/', 7) - 7);
    {
        asio::io_context io;
        tcp::socket client(io);
        client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), program.port()));
        asio::write(client, asio::buffer("GET " + url + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (origin.requests() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ASSERT_EQ(origin.requests(), 1) << program.log();
        std::this_thread::sleep_for(200ms);
        client.close();
    }
    EXPECT_TRUE(origin.wait_closed(10s)) << "the upstream connection stays open" << program.log();
    EXPECT_EQ(wait_for_rows(program.database(),
                            "SELECT status_code, error, response_cancelled FROM sessions WHERE url = '" +
                                url + "' AND state = 'completed'",
                            10s),
              "499|0|1\n")
        << program.log();
}

INSTANTIATE_TEST_SUITE_P(
    Roads, StalledOrigin,
    testing::Values(StallCase{"silent_streamed", false, ""}, StallCase{"silent_held", true, ""},
                    StallCase{"mid_body_streamed", false,
                              "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nthe start"}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(RequestBreakpoint, ClientGoneEndsTheWaitAndNothingIsForwarded) {
    TempHome home;
    ScriptedOrigin origin([](const ReceivedRequest&) { return http_answer(200, "OK", "forwarded"); });
    const Json actions = Json::array({{{"type", "breakpoint"}, {"mode", "request"}, {"timeoutSec", 30}}});
    Program program(home.path(), true, {}, false, Json::array({rule("pause", "127.0.0.1", "/*", actions)}));
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::string url = origin.base_url() + "/paused";
    {
        asio::io_context io;
        tcp::socket client(io);
        client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), program.port()));
        asio::write(client, asio::buffer("GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        ASSERT_TRUE(program.wait_for_log("hit queued", 20s)) << program.log();
        client.close();
    }
    const auto rows =
        wait_for_rows(program.database(),
                      "SELECT error FROM sessions WHERE url = '" + url + "' AND state = 'completed'", 10s);
    EXPECT_EQ(rows, "1\n") << program.log();
    EXPECT_EQ(origin.requests().size(), 0u);
}

// A downstream proxy client is built when the proxy is configured (or first used), not for every request:
// its checks, and their warning about a proxy on this machine, do not run again per request.
TEST(DownstreamProxyClient, IsNotBuiltAgainForEveryRequest) {
    TempHome home;
    // Stands in for the downstream proxy: it grants the tunnel, then answers the request sent through it.
    ScriptedOrigin downstream([](const ReceivedRequest& request) -> std::string {
        if (request.method == "CONNECT")
            return "HTTP/1.1 200 Connection Established\r\n\r\n";
        return http_answer(200, "OK", "via downstream " + request.target);
    });
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const nlohmann::ordered_json config = {{"proxy_type", "Http"},
                                           {"host", "127.0.0.1"},
                                           {"port", downstream.port()},
                                           {"tls_insecure", false},
                                           {"enabled", true}};
    ASSERT_EQ(ipc(program, "update_upstream", {{"downstreamConfig", config}}).status, 200) << program.log();

    const std::string warning = "Downstream proxy points to localhost:" + std::to_string(downstream.port());
    const auto warnings = [&] {
        const auto log = program.log();
        std::size_t seen = 0;
        for (auto at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1))
            ++seen;
        return seen;
    };
    const auto request = [&](int i) {
        const auto answer = curl(program, "http://downstream-once.test/r" + std::to_string(i));
        EXPECT_EQ(answer.status, 200) << program.log();
        // A plain-HTTP request reaches an HTTP downstream proxy in absolute form.
        EXPECT_EQ(answer.body, "via downstream http://downstream-once.test/r" + std::to_string(i));
    };
    request(0);
    const auto after_first = warnings();
    EXPECT_GE(after_first, 1U) << program.log();
    for (int i = 1; i < 20; ++i)
        request(i);
    EXPECT_EQ(warnings(), after_first) << "the downstream client was built again per request";
}

}  // namespace
