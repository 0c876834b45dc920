// The control commands on the running program, through its interface server: a rule created by
// command answers the next request, a bypass list changed by command tunnels its host, a breakpoint
// set by command holds a request until a command lets it go, and the data file those commands wrote
// brings a second program up with the same configuration.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;

// Polls until the program reports a waiting breakpoint hit; its id, or empty.
std::string wait_for_pending_hit(const Program& program) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto pending = ipc(program, "get_pending_breakpoint_hits");
        if (pending.status == 200 && pending.body.is_array() && !pending.body.empty()) {
            return pending.body.front().value("hit_id", std::string());
        }
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

TEST(ControlCommands, RulesBypassAndBreakpointsChangedByCommandTakeEffectAndSurviveARestart) {
    TempHome home;
    const auto certificates = make_localhost_certificate(home.path(), "origin");
    ScriptedOrigin origin(
        [](const ReceivedRequest& request) { return http_answer(200, "OK", "origin " + request.target); });
    ScriptedOrigin tls_origin([](const ReceivedRequest&) { return http_answer(200, "OK", "secure origin"); },
                              certificates);
    Json config;
    {
        Program program(home.path(), true);
        ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

        // A reject rule made by command answers in place of the origin.
        const Json reject =
            rule("block", "127.0.0.1", "/blocked",
                 Json::array({{{"type", "reject"}, {"status", 403}, {"reason", "blocked here"}}}));
        ASSERT_EQ(ipc(program, "upsert_forward_rule_config", {{"rule", reject}}).status, 200)
            << program.log();
        const auto blocked = curl(program, origin.base_url() + "/blocked");
        EXPECT_EQ(blocked.status, 403) << blocked.head << program.log();
        EXPECT_EQ(blocked.body, "blocked here");
        EXPECT_TRUE(origin.requests().empty());
        const auto tested = ipc(program, "test_forward_rule", {{"url", origin.base_url() + "/blocked"}});
        EXPECT_EQ(tested.body, Json::parse(R"({"matched":true,"ruleId":"block"})"));

        // The loopback host put on the bypass list is tunnelled without interception or session.
        ASSERT_EQ(ipc(program, "update_bypass_list",
                      {{"bypassMode", {{"Blacklist", Json::array({{{"Exact", "127.0.0.1"}}})}}}})
                      .status,
                  200);
        const auto tunnelled =
            curl(program, "https://127.0.0.1:" + std::to_string(tls_origin.port()) + "/tunnelled", "-k");
        EXPECT_EQ(tunnelled.status, 200) << tunnelled.head << program.log();
        // Through a tunnel curl shows the proxy's "Connection established" head first.
        EXPECT_NE(tunnelled.body.find("\r\n\r\nsecure origin"), std::string::npos) << tunnelled.body;
        EXPECT_TRUE(program.wait_for_log("[CONNECT][BYPASS_HIT] domain=127.0.0.1", 10s)) << program.log();
        EXPECT_EQ(ipc(program, "test_bypass_rule", {{"domain", "127.0.0.1"}}).body["should_bypass"], true);

        // A breakpoint holds the request until the decision arrives by command.
        ASSERT_EQ(ipc(program, "update_bypass_list", {{"bypassMode", "Disabled"}}).status, 200);
        const Json pause =
            rule("pause", "127.0.0.1", "/paused",
                 Json::array({{{"type", "breakpoint"}, {"mode", "request"}, {"timeoutSec", 60}}}));
        ASSERT_EQ(ipc(program, "upsert_forward_rule_config", {{"rule", pause}}).status, 200);
        auto held =
            std::async(std::launch::async, [&] { return curl(program, origin.base_url() + "/paused"); });
        const auto hit_id = wait_for_pending_hit(program);
        ASSERT_FALSE(hit_id.empty()) << program.log();
        EXPECT_TRUE(origin.requests().empty());
        const auto resolved =
            ipc(program, "resolve_breakpoint", {{"decision", {{"hit_id", hit_id}, {"action", "continue"}}}});
        EXPECT_EQ(resolved.status, 200) << resolved.body.dump();
        const auto continued = held.get();
        EXPECT_EQ(continued.status, 200) << continued.head << program.log();
        EXPECT_EQ(continued.body, "origin /paused");
        EXPECT_EQ(ipc(program, "get_pending_breakpoint_hits").body, Json::array());

        // Settings of the other sections, then the configuration as this program holds it.
        ASSERT_EQ(ipc(program, "update_downstream_list",
                      {{"downstreamMode", {{"Whitelist", Json::array({{{"Exact", "up.test"}}})}}}})
                      .status,
                  200);
        ASSERT_EQ(ipc(program, "update_rule_rate_limits",
                      {{"rateLimits",
                        {{"requestSpeed", {{"max", 4096}, {"burst", 8192}}}, {"responseSpeed", nullptr}}}})
                      .status,
                  200);
        ASSERT_EQ(ipc(program, "update_dns",
                      {{"dnsConfig",
                        {{"custom_servers", Json::array({"9.9.9.9"})},
                         {"hosts", Json::object()},
                         {"enable_dot", false},
                         {"cache_ttl", 300}}}})
                      .status,
                  200);
        auto settings = ipc(program, "get_config").body;
        settings["max_sessions"] = 4321;
        ASSERT_EQ(ipc(program, "update_config", {{"config", settings}}).status, 200);
        config = ipc(program, "get_config").body;
        EXPECT_EQ(config["dns_config"]["cache_ttl"], 300);
        EXPECT_EQ(config["downstream_list"], Json::parse(R"({"Whitelist":[{"Exact":"up.test"}]})"));
    }

    const Json stored = Json::parse(read_file(home.path() / ".kestrow" / "kestrow.dat"));
    EXPECT_EQ(keys_of(stored),
              (std::vector<std::string>{"proxyConfig", "forwardRules", "bypassRules", "downstreamRules",
                                        "dnsConfigs", "rateLimits", "ruleSettings"}));
    EXPECT_EQ(keys_of(stored["proxyConfig"]),
              (std::vector<std::string>{"proxy_host", "proxy_port", "proxy_enabled", "enable_mitm",
                                        "request_body_threshold_bytes", "response_body_threshold_bytes",
                                        "capture_full_body_enabled", "body_size_limit", "dns_config",
                                        "max_sessions"}));
    ASSERT_EQ(stored["forwardRules"].size(), 3u);
    EXPECT_EQ(stored["forwardRules"][1]["id"], "block");
    EXPECT_EQ(stored["forwardRules"][2]["id"], "pause");

    // A second program started on that file reads back the same configuration.
    Program again(home.path(), true, {}, false, Json::array(), {}, true);
    ASSERT_TRUE(again.wait_for_log("Setup: end")) << again.log();
    EXPECT_EQ(ipc(again, "get_config").body, config) << again.log();
    EXPECT_EQ(ipc(again, "get_bypass_list").body, "Disabled");
    EXPECT_EQ(ipc(again, "get_rule_rate_limits").body["requestSpeed"]["max"], 4096);
    const auto rules = ipc(again, "get_forward_rules_config").body;
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[1]["id"], "block");
    const auto blocked_again = curl(again, origin.base_url() + "/blocked");
    EXPECT_EQ(blocked_again.status, 403) << again.log();
}

std::size_t log_occurrences(const std::string& text, std::string_view needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// An upstream proxy on a loopback address may lead back to this proxy: each one put in place by
// command is warned about once, however many checks the update passes through and however many
// requests go through it afterwards (they use the client the update built).
TEST(ControlCommands, LoopbackUpstreamIsWarnedAboutOncePerUpdate) {
    TempHome home;
    // Stands in for the proxy on this machine: it answers the requests sent to it itself.
    ScriptedOrigin loopback_proxy(
        [](const ReceivedRequest& request) { return http_answer(200, "OK", "proxied " + request.target); });
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const auto upstream = [&loopback_proxy](const std::string& host) {
        return Json{{"downstreamConfig",
                     {{"proxy_type", "Http"},
                      {"host", host},
                      {"port", loopback_proxy.port()},
                      {"auth", nullptr},
                      {"tls_insecure", false},
                      {"force_downstream_dns", false},
                      {"enabled", true}}}};
    };
    const std::string warning =
        "Downstream proxy points to localhost:" + std::to_string(loopback_proxy.port()) +
        ". Ensure this doesn't create a circular chain";
    for (int call = 1; call <= 2; ++call) {
        const auto updated = ipc(program, "update_upstream", upstream("localhost"));
        ASSERT_EQ(updated.status, 200) << updated.body.dump() << program.log();
        for (int request = 1; request <= 2; ++request) {
            const std::string url =
                "http://circular.test/update" + std::to_string(call) + "-request" + std::to_string(request);
            const auto answer = curl(program, url);
            EXPECT_EQ(answer.status, 200) << answer.head << program.log();
            EXPECT_EQ(answer.body, "proxied " + url) << program.log();
        }
    }
    // A last update elsewhere: once its line is in the log, so is everything the two before it wrote.
    ASSERT_EQ(ipc(program, "update_upstream", upstream("proxy.test")).status, 200);
    ASSERT_TRUE(program.wait_for_log(
        "Downstream proxy updated: proxy.test:" + std::to_string(loopback_proxy.port()), 10s))
        << program.log();
    EXPECT_EQ(log_occurrences(program.log(), warning), 2u) << program.log();
}

// A request held at a breakpoint shows the body the client sent, framed by length or by chunks, and
// the origin receives the body the user gave back, framed by its own length: on the plain road and
// inside an intercepted tunnel.
struct HeldBodyCase {
    const char* name;
    bool tls;
    const char* curl_options;
};

constexpr HeldBodyCase held_body_cases[] = {
    {"content_length", false, "-H 'Expect:' --data-binary 'the client body'"},
    {"chunked", false, "-H 'Expect:' -H 'Transfer-Encoding: chunked' --data-binary 'the client body'"},
    {"tunnel_content_length", true, "-H 'Expect:' --data-binary 'the client body'"},
    {"tunnel_chunked", true, "-H 'Expect:' -H 'Transfer-Encoding: chunked' --data-binary 'the client body'"},
};

TEST(ControlCommands, RequestBreakpointShowsTheClientBodyAndSendsTheEditedOne) {
    TempHome home;
    const auto certificate = make_localhost_certificate(home.path(), "origin");
    const auto answer_body = [](const ReceivedRequest& request) {
        return http_answer(200, "OK", "got " + request.body);
    };
    ScriptedOrigin plain_origin(answer_body);
    ScriptedOrigin tls_origin(answer_body, certificate);
    const Json actions = Json::array({{{"type", "breakpoint"}, {"mode", "request"}, {"timeoutSec", 60}}});
    const auto trusted = home.path() / "trusted.pem";
    Program program(home.path(), true, trusted, false,
                    Json::array({rule("pause", "127.0.0.1", "/held*", actions),
                                 rule("pause-tls", "localhost", "/held*", actions)}));
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    // The program trusts its own root and the origin's certificate, as an installed root would be.
    std::ofstream(trusted) << read_file(program.root_certificate()) << read_file(certificate.certificate);
    for (const auto& held_case : held_body_cases) {
        SCOPED_TRACE(held_case.name);
        const ScriptedOrigin& origin = held_case.tls ? tls_origin : plain_origin;
        const std::size_t received = origin.requests().size();
        const std::string url =
            (held_case.tls ? "https://localhost:" + std::to_string(origin.port()) : origin.base_url()) +
            "/held-" + held_case.name;
        const std::string options =
            std::string(held_case.curl_options) +
            (held_case.tls ? " --cacert '" + program.root_certificate().string() + "'" : std::string());
        auto held = std::async(std::launch::async, [&] { return curl(program, url, options); });
        const auto hit_id = wait_for_pending_hit(program);
        ASSERT_FALSE(hit_id.empty()) << program.log();
        const auto pending = ipc(program, "get_pending_breakpoint_hits").body;
        ASSERT_FALSE(pending.empty());
        EXPECT_EQ(pending.front()["request"]["body"], Json("the client body")) << pending.dump();
        const std::string edited = "an edited and longer body";
        const auto resolved =
            ipc(program, "resolve_breakpoint",
                {{"decision",
                  {{"hit_id", hit_id}, {"action", "continue_with_patch"}, {"patch", {{"body", edited}}}}}});
        EXPECT_EQ(resolved.status, 200) << resolved.body.dump();
        const auto answer = held.get();
        EXPECT_EQ(answer.status, 200) << answer.head << program.log();
        EXPECT_NE(answer.body.find("got " + edited), std::string::npos) << answer.body;
        ASSERT_TRUE(origin.wait_for_requests(received + 1)) << program.log();
        const auto request = origin.requests().at(received);
        EXPECT_EQ(request.body, edited);
        EXPECT_EQ(request.header("Content-Length"), std::to_string(edited.size()));
        EXPECT_EQ(request.header("Transfer-Encoding"), std::nullopt);
    }
}

}  // namespace
