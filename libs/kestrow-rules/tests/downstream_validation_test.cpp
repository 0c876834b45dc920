#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_test_support.hpp"
#include "kestrow/rules/proxy/downstream_validation.hpp"

namespace kestrow::rules::proxy {
namespace {

std::string outcome(const utils::Result<void>& result) {
    return result ? "ok" : result.error().to_string();
}

TEST(DownstreamValidation, Rows) {
    const auto config = [](std::string host, std::uint16_t port,
                           std::optional<ProxyAuth> auth = std::nullopt) {
        DownstreamConfig c;
        c.host = std::move(host);
        c.port = port;
        c.auth = std::move(auth);
        return c;
    };
    const struct {
        DownstreamConfig config;
        const char* want;
    } rows[] = {
        {config("", 0, ProxyAuth{"", ""}), "Invalid configuration: Downstream proxy host cannot be empty"},
        // A host that can never be reached is refused; a name is looked up when it is used.
        {config(" ", 1),
         "Invalid configuration: Downstream proxy host \" \" is neither an IP address nor a host name"},
        {config("no proxy!", 1),
         "Invalid configuration: Downstream proxy host \"no proxy!\" is neither an IP address nor a host "
         "name"},
        {config("[::1]", 7890), "ok"},
        {config("proxy_1.corp.test.", 7890), "ok"},
        {config("proxy.test", 0), "Invalid configuration: Downstream proxy port cannot be 0"},
        {config("localhost", 7890), "ok"},
        {config("::1", 7890), "ok"},
        {config("proxy.test", 8080, ProxyAuth{"", ""}),
         "Invalid configuration: Proxy username cannot be empty"},
        {config("proxy.test", 8080, ProxyAuth{"u", ""}),
         "Invalid configuration: Proxy password cannot be empty"},
        {config("proxy.test", 8080, ProxyAuth{"a\tb", "p"}),
         "Invalid configuration: Proxy username contains invalid control characters"},
        {config("proxy.test", 8080, ProxyAuth{"a\x7f", "p"}),
         "Invalid configuration: Proxy username contains invalid control characters"},
        {config("proxy.test", 8080, ProxyAuth{"a\xC2\x85", "p"}),
         "Invalid configuration: Proxy username contains invalid control characters"},
        {config("proxy.test", 8080, ProxyAuth{"u", "p\n"}),
         "Invalid configuration: Proxy password contains invalid control characters"},
        {config("proxy.test", 8080, ProxyAuth{"a\xC2\xA0", "p"}), "ok"},
        {config("proxy.test", 8080, ProxyAuth{"  ", "  "}), "ok"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(outcome(validate_downstream_config(row.config)), row.want) << row.config.host;
    }
}

TEST(DownstreamValidation, DisabledConfigurationIsStillChecked) {
    DownstreamConfig config;
    config.host = "proxy.test";
    config.enabled = false;
    EXPECT_EQ(outcome(validate_downstream_config(config)),
              "Invalid configuration: Downstream proxy port cannot be 0");
}

// A proxy on a loopback address passes the check without a word: the warning about chaining the
// proxy to itself belongs to the proxy built from it, once, not to each check an update runs.
TEST(DownstreamValidation, LoopbackTargetsPassSilently) {
    for (const char* host : {"localhost", "::1", "0.0.0.0", "127.0.0.1"}) {
        const engine_testing::LogCapture logs;
        DownstreamConfig config;
        config.host = host;
        config.port = 7890;
        EXPECT_EQ(outcome(validate_downstream_config(config)), "ok") << host;
        EXPECT_TRUE(logs.containing("Ensure this doesn't create a circular chain").empty()) << host;
    }
}

}  // namespace
}  // namespace kestrow::rules::proxy
