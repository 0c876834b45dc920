// What a stored row says is what happened, seen from outside: a tunnel's row names the port its
// client asked for on every entry, and a request whose upstream could not be reached keeps the user
// agent its stored headers hold.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;

struct EntryCase {
    std::string name;
    // The curl options that take the request through the proxy at {proxy} (host:port).
    std::string through;
};

void PrintTo(const EntryCase& c, std::ostream* out) {
    *out << c.name;
}

std::string through_proxy(const EntryCase& c, const Program& program) {
    std::string options = c.through;
    const auto at = options.find("{proxy}");
    options.replace(at, 7, "127.0.0.1:" + std::to_string(program.port()));
    return options;
}

class TunnelRow : public testing::TestWithParam<EntryCase> {};

// Inspection off: each tunnel is one relayed session, whose URL names the host and port asked for.
TEST_P(TunnelRow, NamesThePortItsClientAskedFor) {
    TempHome home;
    const auto certificate = make_localhost_certificate(home.path(), "origin");
    ScriptedOrigin origin([](const ReceivedRequest&) { return http_answer(200, "OK", "secure"); },
                          certificate);
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::string authority = "localhost:" + std::to_string(origin.port());
    const auto out = capture("curl -sk --max-time 20 --noproxy '' " + through_proxy(GetParam(), program) +
                             " https://" + authority + "/ 2>&1");
    EXPECT_EQ(out, "secure") << program.log();
    EXPECT_EQ(wait_for_rows(program.database(),
                            "SELECT url FROM sessions WHERE method = 'CONNECT' AND state = 'completed'"),
              "https://" + authority + "\n")
        << program.log();
}

INSTANTIATE_TEST_SUITE_P(Entries, TunnelRow,
                         testing::Values(EntryCase{"Connect", "--proxytunnel -x http://{proxy}"},
                                         EntryCase{"Socks5", "--socks5-hostname {proxy}"}),
                         [](const testing::TestParamInfo<EntryCase>& case_info) {
                             return case_info.param.name;
                         });

class FailedConnectRow : public testing::TestWithParam<EntryCase> {};

// Nothing listens where the request goes: the client is answered 502, and the row keeps the user
// agent as its request headers do.
TEST_P(FailedConnectRow, KeepsTheUserAgentOfItsRequest) {
    TempHome home;
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::string url = "http://127.0.0.1:" + std::to_string(free_port()) + "/unreachable";
    const auto out =
        capture("curl -s -o /dev/null -w '%{http_code}' --max-time 20 --noproxy '' -A 'row-facts/1.0' " +
                through_proxy(GetParam(), program) + " " + url + " 2>&1");
    EXPECT_EQ(out, "502") << program.log();
    EXPECT_EQ(wait_for_rows(program.database(),
                            "SELECT status_code, coalesce(user_agent, '-'), json_extract(request_headers, "
                            "'$.User-Agent') FROM sessions WHERE state = 'completed' AND url = '" +
                                url + "'"),
              "502|row-facts/1.0|row-facts/1.0\n")
        << program.log();
}

INSTANTIATE_TEST_SUITE_P(Entries, FailedConnectRow,
                         testing::Values(EntryCase{"PlainProxy", "-x http://{proxy}"},
                                         EntryCase{"Socks5", "--socks5-hostname {proxy}"}),
                         [](const testing::TestParamInfo<EntryCase>& case_info) {
                             return case_info.param.name;
                         });

}  // namespace
