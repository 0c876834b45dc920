#include "kestrow/utils/http_error.hpp"

#include <gtest/gtest.h>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include <cerrno>
#include <sstream>
#include <vector>

namespace kestrow::utils {
namespace {

using Kind = HttpError::Kind;

struct DisplayRow {
    HttpError error;
    std::string_view display;
    std::string_view debug;
};

// One row per kind, in declaration order, so a missing or misspelt text shows at once.
std::vector<DisplayRow> display_rows() {
    return {
        {HttpError::ConnectionFailed("m"), "Connection failed: m", R"(ConnectionFailed("m"))"},
        {HttpError::ConnectionTimeout(), "Connection timeout", "ConnectionTimeout"},
        {HttpError::ClientGone(), "Connection failed: Client closed the connection (connection aborted)",
         "ClientGone"},
        {HttpError::TlsHandshakeFailed("m"), "TLS handshake failed: m", R"(TlsHandshakeFailed("m"))"},
        {HttpError::DnsResolutionFailed("m"), "DNS resolution failed: m", R"(DnsResolutionFailed("m"))"},
        {HttpError::InvalidAddress("m"), "Invalid address: m", R"(InvalidAddress("m"))"},
        {HttpError::InvalidHttpRequest("m"), "Invalid HTTP request: m", R"(InvalidHttpRequest("m"))"},
        {HttpError::InvalidHttpResponse("m"), "Invalid HTTP response: m", R"(InvalidHttpResponse("m"))"},
        {HttpError::InvalidSocks5Request("m"), "Invalid SOCKS5 request: m", R"(InvalidSocks5Request("m"))"},
        {HttpError::UnsupportedProtocol(), "Unsupported protocol", "UnsupportedProtocol"},
        {HttpError::Http2FrameError("m"), "HTTP/2 frame error: m", R"(Http2FrameError("m"))"},
        {HttpError::Http2StreamError("m"), "HTTP/2 stream error: m", R"(Http2StreamError("m"))"},
        {HttpError::ProtocolDetectionFailed(), "Protocol detection failed", "ProtocolDetectionFailed"},
        {HttpError::CertificateGenerationFailed("m"), "Certificate generation failed: m",
         R"(CertificateGenerationFailed("m"))"},
        {HttpError::CertificateRejected(), "Certificate rejected by client", "CertificateRejected"},
        {HttpError::CertificateNotFound("m"), "Certificate not found: m", R"(CertificateNotFound("m"))"},
        {HttpError::RootCANotInitialized(), "Root CA not initialized", "RootCANotInitialized"},
        {HttpError::InvalidConfig("m"), "Invalid configuration: m", R"(InvalidConfig("m"))"},
        {HttpError::PortInUse(8800), "Port 8800 is already in use", "PortInUse(8800)"},
        {HttpError::PortBindingFailed(10), "Failed to bind to port after 10 attempts",
         "PortBindingFailed(10)"},
        {HttpError::DownstreamProxyFailed("m"), "Downstream proxy failed: m",
         R"(DownstreamProxyFailed("m"))"},
        {HttpError::DownstreamAuthFailed(), "Downstream authentication failed", "DownstreamAuthFailed"},
        {HttpError::DownstreamTimeout(), "Downstream proxy connection timeout", "DownstreamTimeout"},
        {HttpError::CircularProxyChain(), "Circular proxy chain detected", "CircularProxyChain"},
        {HttpError::BodyTooLarge(20, 10), "Body too large: 20 bytes exceeds limit of 10 bytes",
         "BodyTooLarge(20, 10)"},
        {HttpError::SessionLimitReached(5), "Session limit reached: 5 sessions", "SessionLimitReached(5)"},
        {HttpError::MemoryLimitExceeded(), "Memory limit exceeded", "MemoryLimitExceeded"},
        {HttpError::CacheFull(), "Cache full", "CacheFull"},
        {HttpError::RuleMatchingFailed("m"), "Rule matching failed: m", R"(RuleMatchingFailed("m"))"},
        {HttpError::RuleActionFailed("m"), "Rule action failed: m", R"(RuleActionFailed("m"))"},
        {HttpError::RuleRejected("m"), "Request rejected by rule: m", R"(RuleRejected("m"))"},
        {HttpError::MapLocalFileNotFound("m"), "File not found for mapLocal: m",
         R"(MapLocalFileNotFound("m"))"},
        {HttpError::InvalidRegex("m"), "Invalid regex pattern: m", R"(InvalidRegex("m"))"},
        {HttpError::SessionNotFound("m"), "Session not found: m", R"(SessionNotFound("m"))"},
        {HttpError::InvalidSessionData("m"), "Invalid session data: m", R"(InvalidSessionData("m"))"},
        {HttpError::ConfigLoadFailed("m"), "Failed to load configuration: m", R"(ConfigLoadFailed("m"))"},
        {HttpError::ConfigSaveFailed("m"), "Failed to save configuration: m", R"(ConfigSaveFailed("m"))"},
        {HttpError::BodyFileReadFailed("m"), "Failed to read body file: m", R"(BodyFileReadFailed("m"))"},
        {HttpError::BodyFileWriteFailed("m"), "Failed to write body file: m", R"(BodyFileWriteFailed("m"))"},
        {HttpError::DatabaseError("m"), "Database error: m", R"(DatabaseError("m"))"},
        {HttpError::RuleNotFound("m"), "Rule not found: m", R"(RuleNotFound("m"))"},
        {HttpError::ShutdownTimeout(30), "Shutdown timeout: failed to stop within 30 seconds",
         "ShutdownTimeout(30)"},
        {HttpError::ProxyNotRunning(), "Proxy not running", "ProxyNotRunning"},
        {HttpError::ProxyAlreadyRunning(), "Proxy already running", "ProxyAlreadyRunning"},
        {HttpError::Io("m"), "IO error: m", R"(Io("m"))"},
        {HttpError::Internal("m"), "Internal error: m", R"(Internal("m"))"},
        {HttpError::Other("m"), "m", R"(Other("m"))"},
    };
}

TEST(HttpError, EveryKindHasItsDisplayAndDebugText) {
    const auto rows = display_rows();
    ASSERT_EQ(rows.size(), HttpError::kind_count);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        EXPECT_EQ(static_cast<std::size_t>(row.error.kind()), i) << row.display;
        EXPECT_EQ(row.error.to_string(), row.display);
        EXPECT_EQ(row.error.debug_string(), row.debug);
        EXPECT_EQ(fmt::format("{}", row.error), row.display);
        EXPECT_EQ(HttpError::kind_name(row.error.kind()), row.debug.substr(0, row.debug.find('(')));
    }
}

TEST(HttpError, OtherWithEmptyMessageDisplaysEmpty) {
    EXPECT_EQ(HttpError::Other("").to_string(), "");
}

TEST(HttpError, DebugFormEscapesMessage) {
    EXPECT_EQ(HttpError::Io("a \"b\"\\\n\t\x01").debug_string(), R"(Io("a \"b\"\\\n\t\u{1}"))");
    std::ostringstream out;
    out << HttpError::PortInUse(1);
    EXPECT_EQ(out.str(), "PortInUse(1)");
}

TEST(HttpError, CarriedValuesAreReadable) {
    const auto body = HttpError::BodyTooLarge(20, 10);
    EXPECT_EQ(body.number(), 20u);
    EXPECT_EQ(body.limit(), 10u);
    EXPECT_EQ(HttpError::ConnectionFailed("x").message(), "x");
    EXPECT_TRUE(HttpError::carries_message(Kind::Other));
    EXPECT_FALSE(HttpError::carries_message(Kind::PortInUse));
    EXPECT_EQ(HttpError::Io("x"), HttpError::Io("x"));
    EXPECT_NE(HttpError::Io("x"), HttpError::Internal("x"));
}

struct ClassifierRow {
    std::string_view name;
    HttpError error;
    bool peer_disconnect;
    bool benign_tls_eof;
    bool retryable_head_write;
};

constexpr std::string_view kCloseNotify = "peer closed connection without sending TLS close_notify";

TEST(HttpError, Classifiers) {
    const std::vector<ClassifierRow> rows{
        {"io broken pipe capitalised", HttpError::Io("Broken pipe (os error 32)"), true, false, false},
        {"reset in mixed case", HttpError::ConnectionFailed("CoNNection RESET by peer"), true, false, false},
        {"aborted", HttpError::Internal("connection aborted"), true, false, false},
        {"invalid request reset", HttpError::InvalidHttpRequest("connection reset"), true, false, false},
        {"other broken pipe", HttpError::Other("broken pipe"), true, false, false},
        {"h2 stream reset is not a disconnect", HttpError::Http2StreamError("connection reset"), false, false,
         false},
        {"h2 stream close_notify", HttpError::Http2StreamError(std::string(kCloseNotify)), false, true,
         false},
        {"h2 frame close_notify", HttpError::Http2FrameError(std::string(kCloseNotify)), false, true, false},
        {"io unexpected eof", HttpError::Io("unexpected eof"), false, true, false},
        {"io unexpected eof upper", HttpError::Io("Unexpected EOF"), false, false, false},
        {"io close_notify", HttpError::Io(std::string(kCloseNotify)), false, true, false},
        {"io close_notify other case",
         HttpError::Io("Peer closed connection without sending TLS close_notify"), false, false, false},
        {"connection failed unexpected eof", HttpError::ConnectionFailed("unexpected eof"), false, false,
         false},
        {"connection failed close_notify", HttpError::ConnectionFailed(std::string(kCloseNotify)), false,
         true, false},
        {"header terminator", HttpError::ConnectionFailed("Failed to write header terminator"), false, false,
         true},
        {"request line", HttpError::Other("Failed to write request line: Broken pipe"), true, false, true},
        {"io header write", HttpError::Io("Failed to write header terminator"), false, false, false},
        {"h2 header write", HttpError::Http2StreamError("Failed to write header"), false, false, false},
        {"lower-case header write", HttpError::Internal("failed to write header"), false, false, false},
        {"tls kind ignored", HttpError::TlsHandshakeFailed("broken pipe unexpected eof"), false, false,
         false},
        {"timeout kind", HttpError::ConnectionTimeout(), false, false, false},
        {"client gone", HttpError::ClientGone(), true, false, false},
        {"port kind", HttpError::PortInUse(80), false, false, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.error.is_peer_disconnect(), row.peer_disconnect) << row.name;
        EXPECT_EQ(row.error.is_benign_tls_eof(), row.benign_tls_eof) << row.name;
        EXPECT_EQ(row.error.is_retryable_request_head_write(), row.retryable_head_write) << row.name;
    }
}

TEST(HttpError, AnEarlyCloseIsMarkedWhereItIsMadeAndKeepsItsText) {
    const auto plain = HttpError::ConnectionFailed("Connection closed before body complete");
    const auto early = HttpError::ConnectionFailed("Connection closed before body complete").closed_early();
    EXPECT_FALSE(plain.is_closed_early());
    EXPECT_TRUE(early.is_closed_early());
    EXPECT_EQ(early.to_string(), plain.to_string());
    EXPECT_EQ(early.kind(), plain.kind());
    EXPECT_FALSE(early.is_peer_disconnect());
}

TEST(HttpError, OperatingSystemErrorsKeepTheirTextAndClassify) {
    const auto pipe = HttpError::from_io(std::error_code(EPIPE, std::system_category()));
    EXPECT_EQ(pipe, HttpError::Io("Broken pipe"));
    EXPECT_TRUE(pipe.is_peer_disconnect());

    const auto reset = HttpError::from_io(boost::asio::error::connection_reset);
    EXPECT_EQ(reset.message(), "Connection reset by peer");
    EXPECT_TRUE(reset.is_peer_disconnect());

    const auto aborted_std = HttpError::from_io(std::make_error_code(std::errc::connection_aborted));
    const auto aborted_asio = HttpError::from_io(boost::asio::error::connection_aborted);
    EXPECT_TRUE(aborted_std.is_peer_disconnect()) << aborted_std;
    EXPECT_TRUE(aborted_asio.is_peer_disconnect()) << aborted_asio;

    const auto refused = HttpError::from_io(boost::asio::error::connection_refused);
    EXPECT_EQ(refused.message(), "Connection refused");
    EXPECT_FALSE(refused.is_peer_disconnect());

    const auto timed_out = HttpError::from_io(boost::asio::error::timed_out);
    EXPECT_EQ(timed_out.message(), "Connection timed out");
}

TEST(HttpError, StreamEndsAreBenignTlsEnds) {
    const auto eof = HttpError::from_io(boost::asio::error::eof);
    EXPECT_EQ(eof.kind(), Kind::Io);
    EXPECT_TRUE(eof.is_benign_tls_eof()) << eof;
    EXPECT_FALSE(eof.is_peer_disconnect());

    const boost::system::error_code truncated = boost::asio::ssl::error::stream_truncated;
    const auto tls = HttpError::from_io(truncated);
    EXPECT_TRUE(tls.is_benign_tls_eof()) << tls;

    const auto other_ssl =
        HttpError::from_io(boost::system::error_code(1, boost::asio::error::get_ssl_category()));
    EXPECT_FALSE(other_ssl.is_benign_tls_eof());
}

TEST(HttpError, ResultCarriesValueOrError) {
    const Result<int> ok = 3;
    const Result<int> failed = std::unexpected(HttpError::ProxyNotRunning());
    EXPECT_EQ(*ok, 3);
    EXPECT_EQ(failed.error().to_string(), "Proxy not running");
    const Result<void> done{};
    EXPECT_TRUE(done.has_value());
}

}  // namespace
}  // namespace kestrow::utils
