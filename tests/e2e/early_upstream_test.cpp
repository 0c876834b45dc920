// The upstream connection of an intercepted CONNECT may be opened beside the client's handshake; it
// must change neither what is recorded nor whom the proxy connects to.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;

std::string origin_says(const ReceivedRequest& request) {
    return http_answer(200, "OK", "origin " + request.target);
}

struct ClientCase {
    std::string name;
    std::string curl_option;
};

void PrintTo(const ClientCase& c, std::ostream* out) {
    *out << c.name;
}

// A TLS origin on localhost that the started program trusts, and the program with `rules`.
class InterceptedOrigin {
  public:
    explicit InterceptedOrigin(Json rules = Json::array())
        : certificate_(make_localhost_certificate(home_.path(), "origin")),
          origin_(origin_says, certificate_),
          program_(home_.path(), true, home_.path() / "trusted.pem", false, std::move(rules)) {
        ready_ = program_.wait_for_log("Setup: end");
        std::ofstream(home_.path() / "trusted.pem")
            << read_file(program_.root_certificate()) << read_file(certificate_.certificate);
    }

    bool ready() const { return ready_; }
    const Program& program() const { return program_; }
    const ScriptedOrigin& origin() const { return origin_; }
    std::string base() const { return "https://localhost:" + std::to_string(origin_.port()); }
    std::string trust() const {
        return " --suppress-connect-headers --cacert '" + program_.root_certificate().string() + "'";
    }

  private:
    TempHome home_;
    CertificateFiles certificate_;
    ScriptedOrigin origin_;
    Program program_;
    bool ready_ = false;
};

class EarlyUpstream : public testing::TestWithParam<ClientCase> {};

TEST_P(EarlyUpstream, ARequestNoRuleTouchesIsAnsweredAndRecordedAsBefore) {
    InterceptedOrigin setup;
    ASSERT_TRUE(setup.ready()) << setup.program().log();
    const auto reply = curl(setup.program(), setup.base() + "/plain", GetParam().curl_option + setup.trust());
    EXPECT_EQ(reply.exit_code, 0) << setup.program().log();
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body.ends_with("origin /plain")) << reply.body;
    EXPECT_EQ(setup.origin().connections(), 1);
    const auto row = wait_for_rows(setup.program().database(),
                                   "SELECT server_ip || '|' || server_port || '|' || domain || '|' || "
                                   "(tls_info IS NOT NULL) || '|' || json_valid(timing_json) FROM sessions "
                                   "WHERE state = 'completed' AND url = '" +
                                       setup.base() + "/plain'");
    EXPECT_EQ(row, "127.0.0.1|" + std::to_string(setup.origin().port()) + "|localhost|1|1\n")
        << setup.program().log();
}

TEST_P(EarlyUpstream, AHostARuleRejectsIsNeverConnectedTo) {
    const Json rules = Json::array(
        {rule("block", "localhost", std::nullopt, Json::array({{{"type", "reject"}, {"status", 403}}}))});
    InterceptedOrigin setup(rules);
    ASSERT_TRUE(setup.ready()) << setup.program().log();
    const auto reply =
        curl(setup.program(), setup.base() + "/blocked", GetParam().curl_option + setup.trust());
    EXPECT_EQ(reply.exit_code, 0) << setup.program().log();
    EXPECT_EQ(reply.status, 403);
    (void)wait_for_rows(setup.program().database(),
                        "SELECT id FROM sessions WHERE url = '" + setup.base() + "/blocked'");
    EXPECT_EQ(setup.origin().connections(), 0) << setup.program().log();
}

TEST_P(EarlyUpstream, AHostARuleMapsIsNeverConnectedTo) {
    const Json rules = Json::array({rule("answer", "localhost", std::nullopt,
                                         Json::array({{{"type", "forward"},
                                                       {"subType", "content"},
                                                       {"content", "mapped"},
                                                       {"mimeType", "text/plain"},
                                                       {"statusCode", 200}}}))});
    InterceptedOrigin setup(rules);
    ASSERT_TRUE(setup.ready()) << setup.program().log();
    const auto reply =
        curl(setup.program(), setup.base() + "/mapped", GetParam().curl_option + setup.trust());
    EXPECT_EQ(reply.exit_code, 0) << setup.program().log();
    (void)wait_for_rows(setup.program().database(),
                        "SELECT id FROM sessions WHERE url = '" + setup.base() + "/mapped'");
    EXPECT_EQ(setup.origin().connections(), 0) << setup.program().log();
}

INSTANTIATE_TEST_SUITE_P(Clients, EarlyUpstream,
                         testing::Values(ClientCase{"Http11", "--http1.1"}, ClientCase{"Http2", "--http2"}),
                         [](const testing::TestParamInfo<ClientCase>& client) { return client.param.name; });

// A client that leaves right after its handshake: whatever was opened for it is closed, and only the
// tunnel's own session is recorded.
TEST(EarlyUpstreamUnclaimed, AClientThatLeavesAfterItsHandshakeLeavesOnlyItsTunnelRow) {
    InterceptedOrigin setup;
    ASSERT_TRUE(setup.ready()) << setup.program().log();
    const std::string command =
        "openssl s_client -proxy 127.0.0.1:" + std::to_string(setup.program().port()) +
        " -connect localhost:" + std::to_string(setup.origin().port()) +
        " -servername localhost -alpn http/1.1 </dev/null >/dev/null 2>&1; echo $?";
    (void)capture(command);
    const auto rows = wait_for_rows(setup.program().database(),
                                    "SELECT count(*) || '|' || sum(error) FROM sessions HAVING count(*) > 0");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(query(setup.program().database(), "SELECT count(*) || '|' || sum(error) FROM sessions"), rows);
    EXPECT_EQ(rows, "1|0\n") << setup.program().log();
}

}  // namespace
