#include "kestrow/utils/url.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrow::utils {
namespace {

struct ParseRow {
    std::string_view input;
    std::string_view serialized;
    std::string_view host;
    std::optional<std::uint16_t> port;
    std::string_view path;
};

TEST(Url, NormalisesAbsoluteUrls) {
    const std::vector<ParseRow> rows{
        {"https://Example.COM:443/x?q=a+b&&q=%41", "https://example.com/x?q=a+b&&q=%41", "example.com",
         std::nullopt, "/x"},
        {"http://example.com:8080", "http://example.com:8080/", "example.com", 8080, "/"},
        {"HTTP://h:80/", "http://h/", "h", std::nullopt, "/"},
        {"ws://h:80/chat", "ws://h/chat", "h", std::nullopt, "/chat"},
        {"wss://h:443", "wss://h/", "h", std::nullopt, "/"},
        {"wss://h:80", "wss://h:80/", "h", 80, "/"},
        {"http://h:/p", "http://h/p", "h", std::nullopt, "/p"},
        {"http://h/a/./b/../c", "http://h/a/c", "h", std::nullopt, "/a/c"},
        {"http://h/a/b/..", "http://h/a/", "h", std::nullopt, "/a/"},
        {"http://h/../../x", "http://h/x", "h", std::nullopt, "/x"},
        {"http://h/a/%2E%2e/b/%2e", "http://h/b/", "h", std::nullopt, "/b/"},
        {"http://h/a b/\"q\"", "http://h/a%20b/%22q%22", "h", std::nullopt, "/a%20b/%22q%22"},
        {"http://h/%7e%zz", "http://h/%7e%zz", "h", std::nullopt, "/%7e%zz"},
        {"http://h/caf\xC3\xA9", "http://h/caf%C3%A9", "h", std::nullopt, "/caf%C3%A9"},
        {"http://[::1]:8080/", "http://[::1]:8080/", "[::1]", 8080, "/"},
        {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", "[2001:db8::1:0:0:1]", std::nullopt,
         "/"},
        {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/", "[::ffff:102:304]", std::nullopt, "/"},
        {"http://[1:0:2:3:4:5:6:7]/", "http://[1:0:2:3:4:5:6:7]/", "[1:0:2:3:4:5:6:7]", std::nullopt, "/"},
        {"http://127.0.0.1:8800/", "http://127.0.0.1:8800/", "127.0.0.1", 8800, "/"},
        {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1", std::nullopt, "/"},
        {"http://2130706433/", "http://127.0.0.1/", "127.0.0.1", std::nullopt, "/"},
        {"http://010.0.0.1./", "http://8.0.0.1/", "8.0.0.1", std::nullopt, "/"},
        {"http:///path", "http://path/", "path", std::nullopt, "/"},
        {"http:example.com/p", "http://example.com/p", "example.com", std::nullopt, "/p"},
        {"http:\\\\h\\a\\b", "http://h/a/b", "h", std::nullopt, "/a/b"},
        {"  \thttp://h/\na\n  ", "http://h/a", "h", std::nullopt, "/a"},
        {"http://user:pa ss@h/", "http://user:pa%20ss@h/", "h", std::nullopt, "/"},
        {"http://h/p?a='b c'#f g", "http://h/p?a=%27b%20c%27#f%20g", "h", std::nullopt, "/p"},
        {"http://h?", "http://h/?", "h", std::nullopt, "/"},
        {"http://B\xC3\xBC"
         "cher.example/",
         "http://xn--bcher-kva.example/", "xn--bcher-kva.example", std::nullopt, "/"},
        {"http://%41.com/", "http://a.com/", "a.com", std::nullopt, "/"},
        {"file:///etc/hosts", "file:///etc/hosts", "", std::nullopt, "/etc/hosts"},
        {"file://localhost/etc", "file:///etc", "", std::nullopt, "/etc"},
        {"file:/tmp/x", "file:///tmp/x", "", std::nullopt, "/tmp/x"},
        {"mailto:Someone@Example.com", "mailto:Someone@Example.com", "", std::nullopt, "Someone@Example.com"},
        {"Foo://Host/a/../b", "foo://Host/b", "Host", std::nullopt, "/b"},
        {"foo://h:99", "foo://h:99", "h", 99, ""},
    };
    for (const auto& row : rows) {
        const auto url = Url::parse(row.input);
        ASSERT_TRUE(url.has_value()) << row.input << ": " << url.error();
        EXPECT_EQ(url->serialize(), row.serialized) << row.input;
        EXPECT_EQ(url->host(), row.host) << row.input;
        EXPECT_EQ(url->port(), row.port) << row.input;
        EXPECT_EQ(url->path(), row.path) << row.input;
        // The normal form is stable: parsing it again changes nothing.
        const auto again = Url::parse(url->serialize());
        ASSERT_TRUE(again.has_value()) << row.serialized;
        EXPECT_EQ(again->serialize(), row.serialized);
    }
}

TEST(Url, Accessors) {
    const auto url = Url::parse("HTTPS://u:p@[::1]/a/b?x=1#frag").value();
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_TRUE(url.is_special());
    EXPECT_EQ(url.username(), "u");
    EXPECT_EQ(url.password(), "p");
    EXPECT_EQ(url.host(), "[::1]");
    EXPECT_EQ(url.host_for_connect(), "::1");
    EXPECT_EQ(url.port(), std::nullopt);
    EXPECT_EQ(url.port_or_default(), 443);
    EXPECT_EQ(url.query(), "x=1");
    EXPECT_EQ(url.fragment(), "frag");
    EXPECT_EQ(url.path_and_query(), "/a/b?x=1");

    const auto plain = Url::parse("http://h:8080/p").value();
    EXPECT_EQ(plain.port_or_default(), 8080);
    EXPECT_EQ(plain.query(), std::nullopt);
    EXPECT_EQ(plain.path_and_query(), "/p");
    EXPECT_EQ(Url::parse("mailto:x").value().port_or_default(), std::nullopt);
    EXPECT_FALSE(Url::parse("mailto:x").value().has_host());
}

TEST(Url, Failures) {
    const std::vector<std::pair<std::string_view, std::string_view>> rows{
        {"example.com/path", "relative URL without a base"},
        {"/just/a/path", "relative URL without a base"},
        {"", "relative URL without a base"},
        {"1http://h/", "relative URL without a base"},
        {"://h", "relative URL without a base"},
        {"http://", "empty host"},
        {"https://user@/x", "empty host"},
        {"http://h:65536/", "invalid port number"},
        {"http://h:8o/", "invalid port number"},
        {"http://h:-1/", "invalid port number"},
        {"http://[::1]x/", "invalid port number"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://[::g]/", "invalid IPv6 address"},
        {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
        {"http://1.2.3.256/", "invalid IPv4 address"},
        {"http://1.2.3.4.5/", "invalid IPv4 address"},
        {"http://256.1.1.1/", "invalid IPv4 address"},
        {"http://a.09/", "invalid IPv4 address"},
        {"http://a<b/", "invalid domain character"},
        {"http://a%20b/", "invalid domain character"},
        {"http://a^b/", "invalid domain character"},
        {"http://\xFF.com/", "invalid international domain name"},
        {"foo://a b/", "invalid domain character"},
    };
    for (const auto& [input, error] : rows) {
        const auto url = Url::parse(input);
        ASSERT_FALSE(url.has_value()) << input << " parsed as " << url->serialize();
        EXPECT_EQ(url.error(), error) << input;
    }
}

TEST(Url, DefaultPorts) {
    EXPECT_EQ(default_port_for_scheme("http"), 80);
    EXPECT_EQ(default_port_for_scheme("ws"), 80);
    EXPECT_EQ(default_port_for_scheme("https"), 443);
    EXPECT_EQ(default_port_for_scheme("wss"), 443);
    EXPECT_EQ(default_port_for_scheme("ftp"), 21);
    EXPECT_EQ(default_port_for_scheme("file"), std::nullopt);
}

TEST(Url, HttpAbsoluteFormAuthority) {
    const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> rows{
        {"http://example.com/a?b", "example.com"},
        {"HTTP://Example.com:8080", "Example.com:8080"},
        {"http://127.0.0.1:81?q", "127.0.0.1:81"},
        {"http://[::1]:8080/x", "[::1]:8080"},
        {"http://user:secret@host.test/#f", "host.test"},
        {"http:///path", std::nullopt},
        {"https://example.com/", std::nullopt},
        {"/origin/form", std::nullopt},
        {"example.com:443", std::nullopt},
    };
    for (const auto& [target, authority] : rows)
        EXPECT_EQ(http_absolute_form_authority(target), authority) << target;
}

TEST(Url, PercentDecodeAndFormUrlencoded) {
    EXPECT_EQ(percent_decode("a%20b%2Fc%zz%4"), "a b/c%zz%4");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(parse_form_urlencoded("q=a+b&&q=%41"), (Pairs{{"q", "a b"}, {"q", "A"}}));
    EXPECT_EQ(parse_form_urlencoded("a&=v&k=v=w&"), (Pairs{{"a", ""}, {"", "v"}, {"k", "v=w"}}));
    EXPECT_EQ(parse_form_urlencoded("x=%FF"), (Pairs{{"x", "\xEF\xBF\xBD"}}));
    EXPECT_EQ(parse_form_urlencoded(""), Pairs{});
}

}  // namespace
}  // namespace kestrow::utils
