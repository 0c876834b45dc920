#include "kestrow/utils/redact.hpp"
#include "kestrow/utils/url_credentials.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace kestrow::utils {
namespace {

struct HeaderRow {
    std::string_view name;
    std::string_view value;
    std::string_view expected;
};

TEST(RedactHeaderValue, HidesCredentialsAndKeepsTheRest) {
    static constexpr HeaderRow kRows[] = {
        {"Authorization", "Basic dXNlcjpwYXNz", "Basic [REDACTED]"},
        {"authorization", "Bearer eyJhbGciOi.x.y", "Bearer [REDACTED]"},
        {"Proxy-Authorization", "Basic Zm9vOmJhcg==", "Basic [REDACTED]"},
        {"AUTHORIZATION", "rawtoken", "[REDACTED]"},
        {"Authorization", "", ""},
        {"Cookie", "sid=abc123; theme=dark", "sid=[REDACTED]; theme=[REDACTED]"},
        {"cookie", "lonely", "[REDACTED]"},
        {"Cookie", "a=1;;b=2;", "a=[REDACTED]; b=[REDACTED]"},
        {"Set-Cookie", "sid=abc123; Path=/; HttpOnly", "sid=[REDACTED]; Path=/; HttpOnly"},
        {"set-cookie", "sid=abc123", "sid=[REDACTED]"},
        {"Content-Type", "text/html", "text/html"},
        {"X-Authorization-Hint", "visible", "visible"},
    };
    for (const auto& row : kRows) {
        EXPECT_EQ(redact_header_value(row.name, row.value), row.expected) << row.name << ": " << row.value;
    }
}

TEST(RedactHeaderValue, SensitiveNamesIgnoreCase) {
    EXPECT_TRUE(is_sensitive_header("PROXY-AUTHORIZATION"));
    EXPECT_TRUE(is_sensitive_header("set-Cookie"));
    EXPECT_FALSE(is_sensitive_header("Cookie2x"));
    EXPECT_FALSE(is_sensitive_header("Host"));
}

TEST(RedactUrlUserinfo, HidesUserinfoOnly) {
    static constexpr std::pair<std::string_view, std::string_view> kRows[] = {
        {"http://user:secret@proxy.local:8080/path", "http://[REDACTED]@proxy.local:8080/path"},
        {"socks5://token@10.0.0.1:1080", "socks5://[REDACTED]@10.0.0.1:1080"},
        {"http://us:p@ss@host/", "http://[REDACTED]@host/"},
        {"https://example.com/a@b", "https://example.com/a@b"},
        {"https://example.com/?mail=a@b", "https://example.com/?mail=a@b"},
        {"http://host:80", "http://host:80"},
        {"/path?mail=a@b", "/path?mail=a@b"},
        {"example.com:443", "example.com:443"},
        // Without a scheme the text is still read as an address.
        {"user:pw@127.0.0.1:1", "[REDACTED]@127.0.0.1:1"},
        {"not a url user:pw@host", "[REDACTED]@host"},
        // The authority of a CONNECT request.
        {"carol:secret@localhost:443", "[REDACTED]@localhost:443"},
        {"localhost:443", "localhost:443"},
        {"/path@x", "/path@x"},
    };
    for (const auto& [input, expected] : kRows)
        EXPECT_EQ(redact_url_userinfo(input), expected) << input;
}

TEST(MaskUrlCredentials, HidesUserAndPasswordWhateverTheForm) {
    static constexpr std::pair<std::string_view, std::string_view> kRows[] = {
        {"http://user:secret@proxy.local:8080/path", "http://****:****@proxy.local:8080/path"},
        {"socks5h://only@h:1/", "socks5h://****@h:1/"},
        {"http://:secret@h:1/", "http://:****@h:1/"},
        {"http://us:p@ss@host/", "http://****:****@host/"},
        {"u:PASSWORD@127.0.0.1:1", "****:****@127.0.0.1:1"},
        {"u:PASS WORD@127.0.0.1:1", "****:****@127.0.0.1:1"},
        {"http://host:80/a@b", "http://host:80/a@b"},
        {"127.0.0.1:8800", "127.0.0.1:8800"},
        {"", ""},
    };
    for (const auto& [input, expected] : kRows)
        EXPECT_EQ(mask_url_credentials(input), expected) << input;
}

TEST(RedactSecret, NeverShowsTheSecret) {
    EXPECT_EQ(redact_secret("hunter2"), "[REDACTED]");
    EXPECT_EQ(redact_secret(""), "");
}

}  // namespace
}  // namespace kestrow::utils
