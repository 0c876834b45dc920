#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrow/rules/bypass/bypass_matcher.hpp"
#include "kestrow/rules/bypass/host_patterns.hpp"

namespace kestrow::rules::bypass {
namespace {

using Kind = DomainPattern::Kind;

DomainPattern exact(std::string text) {
    return {Kind::Exact, std::move(text)};
}
DomainPattern wildcard(std::string text) {
    return {Kind::Wildcard, std::move(text)};
}
DomainPattern suffix(std::string text) {
    return {Kind::WildcardSuffix, std::move(text)};
}

TEST(HostNormalization, Table) {
    struct Row {
        const char* name;
        const char* input;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"empty", "", std::nullopt},
        {"blanks", "  \t ", std::nullopt},
        {"unicode blanks", "\u3000\u00a0", std::nullopt},
        {"only a path", "/index.html", std::nullopt},
        {"plain", "example.com", "example.com"},
        {"upper case", "Example.COM", "example.com"},
        {"trailing dots", "example.com...", "example.com"},
        {"surrounding unicode blanks", "\u2003example.com\u00a0", "example.com"},
        {"scheme, port, path, query", "https://Example.com:8443/a/b?x=1#f", "example.com"},
        {"query without path", "example.com?x=1", "example.com"},
        {"fragment", "example.com#top", "example.com"},
        {"port with plus", "example.com:+80", "example.com"},
        {"port with leading zeros", "example.com:00080", "example.com"},
        {"port too large stays", "example.com:65536", "example.com:65536"},
        {"letters after colon stay", "example.com:http", "example.com:http"},
        {"lone plus stays", "example.com:+", "example.com:+"},
        {"minus stays", "example.com:-1", "example.com:-1"},
        {"empty port stays", "example.com:", "example.com:"},
        {"bracketed ipv6", "[::1]", "::1"},
        {"bracketed ipv6 with port", "[::1]:8080", "::1"},
        {"unclosed bracket", "[[::1", "::1"},
        {"bare ipv6 keeps colons", "fe80::1:2", "fe80::1:2"},
        {"first scheme separator counts", "a/b?u=http://evil.com", "evil.com"},
        {"non-ascii keeps case", "ÄBC.de", "Äbc.de"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(normalize_bypass_rule_input(row.input), row.expected);
    }
}

TEST(DomainPatternClassification, FromInputNormalisesRawDoesNot) {
    EXPECT_EQ(domain_pattern_from_input(" *.Example.com "), wildcard("*.example.com"));
    EXPECT_EQ(domain_pattern_from_input("*.corp.*"), suffix("*.corp.*"));
    EXPECT_EQ(domain_pattern_from_input("*.*"), suffix("*.*"));
    EXPECT_EQ(domain_pattern_from_input("10.*.*.*"), wildcard("10.*.*.*"));
    EXPECT_EQ(domain_pattern_from_input("HTTP://Host.example:80/x"), exact("host.example"));
    EXPECT_EQ(domain_pattern_from_input("   "), std::nullopt);
    EXPECT_EQ(forward_config::string_to_domain_pattern(""), exact(""));
    EXPECT_EQ(forward_config::string_to_domain_pattern(" A.com "), exact(" A.com "));
    EXPECT_EQ(forward_config::string_to_domain_pattern("*.local"), wildcard("*.local"));
}

TEST(DomainPatternMatching, Table) {
    struct Row {
        const char* name;
        DomainPattern pattern;
        const char* host;
        bool expected;
    };
    const Row rows[] = {
        {"exact equal", exact("localhost"), "localhost", true},
        {"exact upper case host", exact("localhost"), "LOCALHOST", true},
        {"exact dotted port url", exact("localhost"), "http://LocalHost.:3000/path", true},
        {"exact pattern side normalised", exact("HTTPS://127.0.0.1:443/"), "127.0.0.1", true},
        {"ipv6 bracketed", exact("::1"), "[::1]", true},
        {"ipv6 bracketed port", exact("::1"), "[::1]:8080", true},
        {"ipv6 other spelling", exact("::1"), "0:0:0:0:0:0:0:1", false},
        {"invalid port keeps colon", exact("localhost"), "localhost:abc", false},
        {"empty host", exact("localhost"), "", false},
        {"blank pattern", exact("  "), "anything", false},
        {"suffix below", wildcard("*.local"), "printer.local", true},
        {"suffix two labels", wildcard("*.local"), "a.b.local", true},
        {"suffix not bare", wildcard("*.local"), "local", false},
        {"suffix not glued", wildcard("*.local"), "xlocal", false},
        {"labels four", wildcard("10.*.*.*"), "10.1.2.3", true},
        {"labels any content", wildcard("10.*.*.*"), "10.a..b", true},
        {"labels three", wildcard("10.*.*.*"), "10.1.2", false},
        {"labels five", wildcard("10.*.*.*"), "10.1.2.3.4", false},
        {"labels other first", wildcard("10.*.*.*"), "11.1.2.3", false},
        {"lone star one label", wildcard("*"), "intranet", true},
        {"lone star not dotted", wildcard("*"), "a.b", false},
        {"star inside label literal", wildcard("a*.com"), "ab.com", false},
        {"star inside label itself", wildcard("a*.com"), "a*.com", true},
        {"stored star dot star two labels", wildcard("*.*"), "a.b", true},
        {"suffix form star dot star", suffix("*.*"), "a.b", false},
        {"middle labels inside", suffix("*.corp.*"), "a.corp.example", true},
        {"middle at start", suffix("*.corp.*"), "corp.example", false},
        {"middle at end", suffix("*.corp.*"), "a.corp", false},
        {"middle wrongly stored", suffix("corp.*"), "a.corp.b", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(domain_pattern_matches(row.pattern, row.host), row.expected);
    }
}

TEST(BypassMatcher, DecisionsPerMode) {
    const std::vector<DomainPattern> list{wildcard("*.example.com"), exact("api.example.com")};
    struct Row {
        const char* name;
        BypassMode mode;
        const char* host;
        bool bypass;
        bool downstream;
        std::optional<std::string> pattern;
        const char* mode_name;
    };
    const Row rows[] = {
        {"disabled", {BypassMode::Disabled{}}, "api.example.com", false, true, std::nullopt, "disabled"},
        {"whitelist hit",
         {BypassMode::Whitelist{list}},
         "api.example.com",
         false,
         true,
         "*.example.com",
         "whitelist"},
        {"whitelist miss",
         {BypassMode::Whitelist{list}},
         "other.org",
         true,
         false,
         std::nullopt,
         "whitelist"},
        {"blacklist hit",
         {BypassMode::Blacklist{list}},
         "API.example.com:443",
         true,
         false,
         "*.example.com",
         "blacklist"},
        {"blacklist miss",
         {BypassMode::Blacklist{list}},
         "other.org",
         false,
         true,
         std::nullopt,
         "blacklist"},
        {"empty whitelist", {BypassMode::Whitelist{}}, "a.org", true, false, std::nullopt, "whitelist"},
        {"empty blacklist", {BypassMode::Blacklist{}}, "a.org", false, true, std::nullopt, "blacklist"},
        {"path-only host whitelist",
         {BypassMode::Whitelist{list}},
         "/x",
         true,
         false,
         std::nullopt,
         "whitelist"},
        {"path-only host blacklist",
         {BypassMode::Blacklist{list}},
         "/x",
         false,
         true,
         std::nullopt,
         "blacklist"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const BypassMatcher matcher(row.mode);
        EXPECT_EQ(matcher.should_bypass(row.host), row.bypass);
        EXPECT_EQ(matcher.should_process(row.host), !row.bypass);
        EXPECT_EQ(matcher.should_use_downstream(row.host), row.downstream);
        EXPECT_EQ(matcher.matched_pattern(row.host), row.pattern);
        EXPECT_EQ(matcher.mode_name(), row.mode_name);
        EXPECT_EQ(matcher.get_mode(), row.mode);
    }
}

TEST(BypassMatcher, UpdateRulesTakesEffectForTheNextQuestion) {
    BypassMatcher matcher;
    EXPECT_FALSE(matcher.should_bypass("a.com"));
    matcher.update_rules(BypassMode{BypassMode::Blacklist{{exact("a.com")}}});
    EXPECT_TRUE(matcher.should_bypass("a.com"));
    EXPECT_EQ(matcher.mode_name(), "blacklist");
}

TEST(BypassMatcher, QuestionsDuringUpdatesSeeOneWholeMode) {
    // Both modes bypass x.test; only a torn read (the kind of one with the list of the other) would not.
    const BypassMode a{BypassMode::Blacklist{{exact("x.test")}}};
    const BypassMode b{BypassMode::Whitelist{{exact("y.test")}}};
    BypassMatcher matcher(a);
    std::atomic<bool> reading{false};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // The updates start once the questions do, so that the two overlap even on a busy machine.
        while (!reading) {
            std::this_thread::yield();
        }
        for (int i = 0; i < 2000; ++i) {
            matcher.update_rules(i % 2 == 0 ? b : a);
        }
        stop = true;
    });
    int checked = 0;
    reading = true;
    do {
        const auto mode = matcher.get_mode();
        EXPECT_TRUE(mode == a || mode == b);
        EXPECT_TRUE(matcher.should_bypass("x.test"));
        ++checked;
    } while (!stop);
    writer.join();
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace kestrow::rules::bypass
