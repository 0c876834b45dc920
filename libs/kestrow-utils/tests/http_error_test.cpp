#include "kestrow/utils/http_error.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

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

using Cause = HttpError::IoCause;

struct ClassifierRow {
    std::string_view name;
    HttpError error;
    bool peer_disconnect;
    bool benign_tls_eof;
    bool retryable_head_write;
};

constexpr std::string_view kCloseNotify = "peer closed connection without sending TLS close_notify";

TEST(HttpError, ClassifiersReadTheCauseAndTheKind) {
    const std::vector<ClassifierRow> rows{
        {"io broken pipe", HttpError::Io("Broken pipe").with_cause(Cause::BrokenPipe), true, false, false},
        {"io reset", HttpError::Io("x").with_cause(Cause::ConnectionReset), true, false, false},
        {"wrapped reset",
         HttpError::ConnectionFailed("Failed to read body: x").with_cause(Cause::ConnectionReset), true,
         false, false},
        {"aborted", HttpError::Internal("x").with_cause(Cause::ConnectionAborted), true, false, false},
        {"invalid request reset", HttpError::InvalidHttpRequest("x").with_cause(Cause::ConnectionReset), true,
         false, false},
        {"invalid response pipe", HttpError::InvalidHttpResponse("x").with_cause(Cause::BrokenPipe), true,
         false, false},
        {"other broken pipe", HttpError::Other("x").with_cause(Cause::BrokenPipe), true, false, false},
        {"h2 stream reset is not a disconnect",
         HttpError::Http2StreamError("x").with_cause(Cause::ConnectionReset), false, false, false},
        {"h2 stream truncated", HttpError::Http2StreamError("x").with_cause(Cause::TlsTruncated), false, true,
         false},
        {"h2 frame truncated", HttpError::Http2FrameError("x").with_cause(Cause::TlsTruncated), false, true,
         false},
        {"h2 frame end of stream", HttpError::Http2FrameError("x").with_cause(Cause::EndOfStream), false,
         false, false},
        {"io end of stream", HttpError::Io("unexpected eof").with_cause(Cause::EndOfStream), false, true,
         false},
        {"io truncated", HttpError::Io(std::string(kCloseNotify)).with_cause(Cause::TlsTruncated), false,
         true, false},
        {"connection failed end of stream", HttpError::ConnectionFailed("x").with_cause(Cause::EndOfStream),
         false, false, false},
        {"connection failed truncated", HttpError::ConnectionFailed("x").with_cause(Cause::TlsTruncated),
         false, true, false},
        {"tls kind ignored", HttpError::TlsHandshakeFailed("x").with_cause(Cause::BrokenPipe), false, false,
         false},
        {"tls alert is no disconnect", HttpError::Io("x").with_cause(Cause::TlsUnknownCa), false, false,
         false},
        // The text alone says nothing: only the cause read from the error code counts.
        {"text of a pipe", HttpError::Io("Broken pipe (os error 32)"), false, false, false},
        {"text of a reset", HttpError::ConnectionFailed("Connection reset by peer"), false, false, false},
        {"text of an abort", HttpError::Internal("connection aborted"), false, false, false},
        {"text of an eof", HttpError::Io("unexpected eof"), false, false, false},
        {"text of a truncation", HttpError::Io(std::string(kCloseNotify)), false, false, false},
        {"text of a head write", HttpError::ConnectionFailed("Failed to write request line: Broken pipe"),
         false, false, false},
        {"request head write",
         HttpError::ConnectionFailed("x").with_cause(Cause::BrokenPipe).during_request_head_write(), true,
         false, true},
        {"marked message kind", HttpError::Other("x").during_request_head_write(), false, false, true},
        {"io header write", HttpError::Io("Failed to write header terminator"), false, false, false},
        {"h2 header write", HttpError::Http2StreamError("Failed to write header"), false, false, false},
        {"lower-case header write", HttpError::Internal("failed to write header"), false, false, false},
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

TEST(HttpError, ACauseKeepsTheTextAndTheKind) {
    const auto plain = HttpError::ConnectionFailed("Failed to write body data: Broken pipe");
    const auto caused =
        HttpError::ConnectionFailed("Failed to write body data: Broken pipe").with_cause(Cause::BrokenPipe);
    EXPECT_EQ(plain.io_cause(), Cause::None);
    EXPECT_EQ(caused.io_cause(), Cause::BrokenPipe);
    EXPECT_EQ(caused.to_string(), plain.to_string());
    EXPECT_EQ(caused.debug_string(), plain.debug_string());
    EXPECT_EQ(caused.kind(), plain.kind());
    EXPECT_NE(caused, plain);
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

// An OpenSSL error as the TLS stream reports it, in the stream's ssl category.
boost::system::error_code openssl_error(int reason) {
    return {static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, reason)), boost::asio::error::get_ssl_category()};
}

struct IoCodeRow {
    std::string_view name;
    boost::system::error_code code;
    Cause cause;
    // The text the error is reported with; empty where it is the library's own.
    std::string_view text;
    bool peer_disconnect;
    bool benign_tls_eof;
};

TEST(HttpError, AnErrorCodeGivesItsCauseAndKeepsItsText) {
    namespace asio_error = boost::asio::error;
    const std::vector<IoCodeRow> rows{
        {"errno pipe",
         {EPIPE, boost::system::system_category()},
         Cause::BrokenPipe,
         "Broken pipe",
         true,
         false},
        {"asio broken pipe", asio_error::broken_pipe, Cause::BrokenPipe, "Broken pipe", true, false},
        {"asio reset", asio_error::connection_reset, Cause::ConnectionReset, "Connection reset by peer", true,
         false},
        {"generic reset",
         {ECONNRESET, boost::system::generic_category()},
         Cause::ConnectionReset,
         "",
         true,
         false},
        {"asio aborted", asio_error::connection_aborted, Cause::ConnectionAborted, "Connection aborted", true,
         false},
        {"asio eof", asio_error::eof, Cause::EndOfStream, "unexpected eof", false, true},
        {"tls truncated", boost::asio::ssl::error::stream_truncated, Cause::TlsTruncated, kCloseNotify, false,
         true},
        {"openssl unexpected eof", openssl_error(SSL_R_UNEXPECTED_EOF_WHILE_READING), Cause::TlsTruncated, "",
         false, true},
        {"openssl unknown ca", openssl_error(SSL_R_TLSV1_ALERT_UNKNOWN_CA), Cause::TlsUnknownCa, "", false,
         false},
        {"openssl certificate unknown", openssl_error(SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN),
         Cause::TlsCertificateUnknown, "", false, false},
        {"openssl bad certificate", openssl_error(SSL_R_SSLV3_ALERT_BAD_CERTIFICATE),
         Cause::TlsBadCertificate, "", false, false},
        {"openssl expired certificate", openssl_error(SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED),
         Cause::TlsBadCertificate, "", false, false},
        {"openssl other", openssl_error(SSL_R_WRONG_VERSION_NUMBER), Cause::None, "", false, false},
        {"ssl value one", {1, boost::asio::error::get_ssl_category()}, Cause::None, "", false, false},
        {"refused", asio_error::connection_refused, Cause::None, "Connection refused", false, false},
        {"timed out", asio_error::timed_out, Cause::None, "Connection timed out", false, false},
        {"operation aborted", asio_error::operation_aborted, Cause::None, "", false, false},
        {"no error", {}, Cause::None, "", false, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(HttpError::io_cause_of(row.code), row.cause) << row.name;
        const auto error = HttpError::from_io(row.code);
        EXPECT_EQ(error.kind(), Kind::Io) << row.name;
        EXPECT_EQ(error.io_cause(), row.cause) << row.name;
        EXPECT_EQ(error.message(), io_error_text(row.code)) << row.name;
        if (!row.text.empty()) {
            EXPECT_EQ(error.message(), row.text) << row.name;
        }
        EXPECT_EQ(error.is_peer_disconnect(), row.peer_disconnect) << row.name;
        EXPECT_EQ(error.is_benign_tls_eof(), row.benign_tls_eof) << row.name;
    }
}

struct StdCodeRow {
    std::string_view name;
    std::error_code code;
    Cause cause;
    std::string_view text;
};

TEST(HttpError, AStandardErrorCodeGivesItsCause) {
    const std::vector<StdCodeRow> rows{
        {"system pipe", {EPIPE, std::system_category()}, Cause::BrokenPipe, "Broken pipe"},
        {"generic reset", std::make_error_code(std::errc::connection_reset), Cause::ConnectionReset,
         "Connection reset by peer"},
        {"generic aborted", std::make_error_code(std::errc::connection_aborted), Cause::ConnectionAborted,
         "Connection aborted"},
        {"stream end carried as a standard code",
         boost::asio::error::make_error_code(boost::asio::error::eof), Cause::EndOfStream, ""},
        {"tls truncation carried as a standard code",
         boost::system::error_code(boost::asio::ssl::error::stream_truncated), Cause::TlsTruncated, ""},
        {"refused", std::make_error_code(std::errc::connection_refused), Cause::None, "Connection refused"},
        {"no file", std::make_error_code(std::errc::no_such_file_or_directory), Cause::None, ""},
    };
    for (const auto& row : rows) {
        const auto error = HttpError::from_io(row.code);
        EXPECT_EQ(error.io_cause(), row.cause) << row.name;
        EXPECT_EQ(error.message(), io_error_text(row.code)) << row.name;
        if (!row.text.empty()) {
            EXPECT_EQ(error.message(), row.text) << row.name;
        }
    }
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
