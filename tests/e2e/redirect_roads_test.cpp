// Redirects that the program follows for a map-remote rule, and a client that goes away while the
// origin is still answering.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;
namespace asio = boost::asio;
using asio::ip::tcp;

Json map_remote(const std::string& target) {
    return Json::array({{{"type", "forward"}, {"subType", "service"}, {"target", target}}});
}

// "/hop/N/of/M": a 302 to the next hop until N reaches M, then a 200 naming the hop.
std::string hop_chain(const ReceivedRequest& request) {
    int hop = 0;
    int last = 0;
    if (std::sscanf(request.target.c_str(), "/hop/%d/of/%d", &hop, &last) != 2)
        return http_answer(404, "Not Found", "");
    if (hop < last) {
        const std::string next = "/hop/" + std::to_string(hop + 1) + "/of/" + std::to_string(last);
        return http_answer(302, "Found", "", {{"Location", next}});
    }
    return http_answer(200, "OK", "landed at " + std::to_string(hop));
}

struct ChainCase {
    std::string path;
    int status;
    std::string body;
    std::size_t origin_requests;
};

TEST(RedirectRoads, MapRemoteFollowsAtMostThreeRedirects) {
    TempHome home;
    ScriptedOrigin origin(hop_chain);
    const Json rules = Json::array({rule("hops", "hops.test", "/*", map_remote(origin.base_url()))});
    Program program(home.path(), true, {}, false, rules);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const std::vector<ChainCase> cases = {
        {"/hop/0/of/1", 200, "landed at 1", 2},
        {"/hop/0/of/3", 200, "landed at 3", 4},
        // The fourth redirect in a row reaches the client.
        {"/hop/0/of/4", 302, "", 4},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto reply = curl(program, "http://hops.test" + c.path);
        EXPECT_EQ(reply.status, c.status) << reply.head << program.log();
        EXPECT_EQ(reply.body, c.body);
        if (c.status == 302) {
            EXPECT_EQ(reply.header("Location"), "/hop/4/of/4");
        }
        seen += c.origin_requests;
        EXPECT_EQ(origin.requests().size(), seen);
    }
    // One session per client request, recorded with the address the client asked for.
    const auto rows = wait_for_rows(program.database(),
                                    "SELECT status_code FROM sessions WHERE state = 'completed' AND url = "
                                    "'http://hops.test/hop/0/of/3'");
    EXPECT_EQ(rows, "200\n") << program.log();
}

struct StatusCase {
    int status;
    bool followed;
};

TEST(RedirectRoads, OnlyRedirectStatusesWithLocationAreFollowed) {
    TempHome home;
    ScriptedOrigin origin([](const ReceivedRequest& request) {
        if (request.target == "/landing")
            return http_answer(200, "OK", "landing");
        const int status = std::atoi(request.target.c_str() + 1);
        return http_answer(status, "Whatever", "", {{"LOCATION", "/landing"}});
    });
    const Json rules = Json::array({rule("status", "status.test", "/*", map_remote(origin.base_url()))});
    Program program(home.path(), true, {}, false, rules);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const std::vector<StatusCase> cases = {{301, true}, {302, true},  {303, true}, {307, true},
                                           {308, true}, {300, false}, {305, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const auto reply = curl(program, "http://status.test/" + std::to_string(c.status));
        EXPECT_EQ(reply.status, c.followed ? 200 : c.status) << reply.head << program.log();
        EXPECT_EQ(reply.body, c.followed ? "landing" : "");
    }
}

TEST(RedirectRoads, WithoutAMapRemoteRuleRedirectsReachTheClient) {
    TempHome home;
    ScriptedOrigin origin(hop_chain);
    Program program(home.path(), true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const auto reply = curl(program, origin.base_url() + "/hop/0/of/2");
    EXPECT_EQ(reply.status, 302) << reply.head << program.log();
    EXPECT_EQ(reply.header("Location"), "/hop/1/of/2");
    EXPECT_EQ(origin.requests().size(), 1u);
}

TEST(RedirectRoads, CredentialsAreDroppedWhenTheOriginChanges) {
    TempHome home;
    ScriptedOrigin other([](const ReceivedRequest&) { return http_answer(200, "OK", "other origin"); });
    const std::string elsewhere = other.base_url() + "/elsewhere";
    ScriptedOrigin origin([&elsewhere](const ReceivedRequest& request) {
        if (request.target == "/same")
            return http_answer(302, "Found", "", {{"Location", "/landing"}});
        if (request.target == "/away")
            return http_answer(302, "Found", "", {{"Location", elsewhere}});
        return http_answer(200, "OK", "same origin");
    });
    const Json rules = Json::array({rule("creds", "creds.test", "/*", map_remote(origin.base_url()))});
    Program program(home.path(), true, {}, false, rules);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const std::string credentials = "-H 'Authorization: Bearer token-1' -H 'Cookie: session=abc'";
    EXPECT_EQ(curl(program, "http://creds.test/same", credentials).body, "same origin") << program.log();
    EXPECT_EQ(curl(program, "http://creds.test/away", credentials).body, "other origin") << program.log();

    const auto kept = origin.requests();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[1].target, "/landing");
    EXPECT_EQ(kept[1].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(kept[1].header("Cookie"), "session=abc");
    const auto moved = other.requests();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].target, "/elsewhere");
    EXPECT_EQ(moved[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(moved[0].header("Cookie"), std::nullopt);
}

// ----- a client that goes away -----------------------------------------------------------------

struct GoneCase {
    std::string name;
    bool tls_upstream;
    std::string expected_row;  // status|error|cancelled|state
};

void PrintTo(const GoneCase& c, std::ostream* out) {
    *out << c.name;
}

class ClientGone : public testing::TestWithParam<GoneCase> {};

// The origin holds its answer until the client has closed (with a reset), then sends a body far
// larger than the socket buffers, so that writing it to the client must fail.
TEST_P(ClientGone, SessionEndsWithItsErrorNotInProgress) {
    const auto& param = GetParam();
    TempHome home;
    std::promise<void> client_closed;
    auto closed = client_closed.get_future().share();
    const auto handler = [closed](const ReceivedRequest&) {
        closed.wait_for(std::chrono::seconds(20));
        return http_answer(200, "OK", std::string(8 << 20, 'x'));
    };
    std::optional<CertificateFiles> tls;
    std::filesystem::path trusted;
    if (param.tls_upstream) {
        tls = make_localhost_certificate(home.path(), "origin");
        trusted = tls->certificate;
    }
    ScriptedOrigin origin(handler, tls);
    Json rules = Json::array();
    if (param.tls_upstream) {
        // Without redirect following the answer is streamed, so the client's absence shows at once.
        Json actions = map_remote("https://localhost:" + std::to_string(origin.port()) + "/slow");
        actions[0]["followRedirects"] = false;
        rules.push_back(rule("gone", "gone.test", std::nullopt, std::move(actions)));
    }
    Program program(home.path(), true, trusted, false, rules);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const std::string url = param.tls_upstream ? "http://gone.test/slow" : origin.base_url() + "/slow";
    const std::string host = url.substr(7, url.find('/', 7) - 7);
    {
        asio::io_context io;
        tcp::socket client(io);
        client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), program.port()));
        asio::write(client, asio::buffer("GET " + url + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
        ASSERT_TRUE(origin.wait_for_requests(1)) << program.log();
        // Closing with a zero linger time resets the connection at once.
        client.set_option(asio::socket_base::linger(true, 0));
        client.close();
    }
    client_closed.set_value();

    const auto rows =
        wait_for_rows(program.database(),
                      "SELECT status_code, error, response_cancelled, state FROM sessions WHERE "
                      "url = '" +
                          url + "' AND state = 'completed'");
    EXPECT_EQ(rows, param.expected_row) << program.log();
}

INSTANTIATE_TEST_SUITE_P(Redirects, ClientGone,
                         testing::Values(GoneCase{"PlainUpstream", false, "499|0|1|completed\n"},
                                         GoneCase{"TlsUpstream", true, "499|0|1|completed\n"}),
                         [](const testing::TestParamInfo<GoneCase>& case_info) {
                             return case_info.param.name;
                         });

}  // namespace
