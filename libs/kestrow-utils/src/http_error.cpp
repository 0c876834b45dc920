#include "kestrow/utils/http_error.hpp"

#include "kestrow/utils/debug_quote.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include <array>
#include <cerrno>
#include <ostream>

namespace kestrow::utils {
namespace {

using Kind = HttpError::Kind;

constexpr std::array<std::string_view, HttpError::kind_count> kind_names{
    "ConnectionFailed",
    "ConnectionTimeout",
    "ClientGone",
    "TlsHandshakeFailed",
    "DnsResolutionFailed",
    "InvalidAddress",
    "InvalidHttpRequest",
    "InvalidHttpResponse",
    "InvalidSocks5Request",
    "UnsupportedProtocol",
    "Http2FrameError",
    "Http2StreamError",
    "ProtocolDetectionFailed",
    "CertificateGenerationFailed",
    "CertificateRejected",
    "CertificateNotFound",
    "RootCANotInitialized",
    "InvalidConfig",
    "PortInUse",
    "PortBindingFailed",
    "DownstreamProxyFailed",
    "DownstreamAuthFailed",
    "DownstreamTimeout",
    "CircularProxyChain",
    "BodyTooLarge",
    "SessionLimitReached",
    "MemoryLimitExceeded",
    "CacheFull",
    "RuleMatchingFailed",
    "RuleActionFailed",
    "RuleRejected",
    "MapLocalFileNotFound",
    "InvalidRegex",
    "SessionNotFound",
    "InvalidSessionData",
    "ConfigLoadFailed",
    "ConfigSaveFailed",
    "BodyFileReadFailed",
    "BodyFileWriteFailed",
    "DatabaseError",
    "RuleNotFound",
    "ShutdownTimeout",
    "ProxyNotRunning",
    "ProxyAlreadyRunning",
    "Io",
    "Internal",
    "Other",
};

enum class Payload { None, Message, Number, TwoNumbers };

Payload payload_of(Kind kind) {
    switch (kind) {
        case Kind::ConnectionTimeout:
        case Kind::ClientGone:
        case Kind::UnsupportedProtocol:
        case Kind::ProtocolDetectionFailed:
        case Kind::CertificateRejected:
        case Kind::RootCANotInitialized:
        case Kind::DownstreamAuthFailed:
        case Kind::DownstreamTimeout:
        case Kind::CircularProxyChain:
        case Kind::MemoryLimitExceeded:
        case Kind::CacheFull:
        case Kind::ProxyNotRunning:
        case Kind::ProxyAlreadyRunning:
            return Payload::None;
        case Kind::PortInUse:
        case Kind::PortBindingFailed:
        case Kind::SessionLimitReached:
        case Kind::ShutdownTimeout:
            return Payload::Number;
        case Kind::BodyTooLarge:
            return Payload::TwoNumbers;
        default:
            return Payload::Message;
    }
}

bool is_plain_message_kind(Kind kind) {
    return kind == Kind::ConnectionFailed || kind == Kind::InvalidHttpRequest ||
           kind == Kind::InvalidHttpResponse || kind == Kind::Internal || kind == Kind::Other;
}

bool is_http2_kind(Kind kind) {
    return kind == Kind::Http2FrameError || kind == Kind::Http2StreamError;
}

using IoCause = HttpError::IoCause;

IoCause io_cause_of_errno(int value) noexcept {
    switch (value) {
        case ECONNRESET:
            return IoCause::ConnectionReset;
        case EPIPE:
            return IoCause::BrokenPipe;
        case ECONNABORTED:
            return IoCause::ConnectionAborted;
        default:
            return IoCause::None;
    }
}

// An OpenSSL error as the TLS stream reports it: the packed error whose reason says what failed.
IoCause io_cause_of_openssl(int value) noexcept {
    switch (ERR_GET_REASON(static_cast<unsigned long>(value))) {
        case SSL_R_UNEXPECTED_EOF_WHILE_READING:
            return IoCause::TlsTruncated;
        case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
            return IoCause::TlsUnknownCa;
        case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
            return IoCause::TlsCertificateUnknown;
        case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
            return IoCause::TlsBadCertificate;
        default:
            return IoCause::None;
    }
}

bool is_peer_gone(IoCause cause) noexcept {
    return cause == IoCause::ConnectionReset || cause == IoCause::BrokenPipe ||
           cause == IoCause::ConnectionAborted;
}

constexpr std::string_view tls_close_notify_text = "peer closed connection without sending TLS close_notify";

std::string http_errno_text(int value, std::string description) {
    if (value == ECONNABORTED)
        return "Connection aborted";
    return description;
}

}  // namespace

bool HttpError::carries_message(Kind kind) noexcept {
    return payload_of(kind) == Payload::Message;
}

std::string_view HttpError::kind_name(Kind kind) noexcept {
    return kind_names[static_cast<std::size_t>(kind)];
}

std::string HttpError::to_string() const {
    switch (kind_) {
        case Kind::ConnectionFailed:
            return fmt::format("Connection failed: {}", message_);
        case Kind::ConnectionTimeout:
            return "Connection timeout";
        case Kind::ClientGone:
            return "Connection failed: Client closed the connection (connection aborted)";
        case Kind::TlsHandshakeFailed:
            return fmt::format("TLS handshake failed: {}", message_);
        case Kind::DnsResolutionFailed:
            return fmt::format("DNS resolution failed: {}", message_);
        case Kind::InvalidAddress:
            return fmt::format("Invalid address: {}", message_);
        case Kind::InvalidHttpRequest:
            return fmt::format("Invalid HTTP request: {}", message_);
        case Kind::InvalidHttpResponse:
            return fmt::format("Invalid HTTP response: {}", message_);
        case Kind::InvalidSocks5Request:
            return fmt::format("Invalid SOCKS5 request: {}", message_);
        case Kind::UnsupportedProtocol:
            return "Unsupported protocol";
        case Kind::Http2FrameError:
            return fmt::format("HTTP/2 frame error: {}", message_);
        case Kind::Http2StreamError:
            return fmt::format("HTTP/2 stream error: {}", message_);
        case Kind::ProtocolDetectionFailed:
            return "Protocol detection failed";
        case Kind::CertificateGenerationFailed:
            return fmt::format("Certificate generation failed: {}", message_);
        case Kind::CertificateRejected:
            return "Certificate rejected by client";
        case Kind::CertificateNotFound:
            return fmt::format("Certificate not found: {}", message_);
        case Kind::RootCANotInitialized:
            return "Root CA not initialized";
        case Kind::InvalidConfig:
            return fmt::format("Invalid configuration: {}", message_);
        case Kind::PortInUse:
            return fmt::format("Port {} is already in use", first_);
        case Kind::PortBindingFailed:
            return fmt::format("Failed to bind to port after {} attempts", first_);
        case Kind::DownstreamProxyFailed:
            return fmt::format("Downstream proxy failed: {}", message_);
        case Kind::DownstreamAuthFailed:
            return "Downstream authentication failed";
        case Kind::DownstreamTimeout:
            return "Downstream proxy connection timeout";
        case Kind::CircularProxyChain:
            return "Circular proxy chain detected";
        case Kind::BodyTooLarge:
            return fmt::format("Body too large: {} bytes exceeds limit of {} bytes", first_, second_);
        case Kind::SessionLimitReached:
            return fmt::format("Session limit reached: {} sessions", first_);
        case Kind::MemoryLimitExceeded:
            return "Memory limit exceeded";
        case Kind::CacheFull:
            return "Cache full";
        case Kind::RuleMatchingFailed:
            return fmt::format("Rule matching failed: {}", message_);
        case Kind::RuleActionFailed:
            return fmt::format("Rule action failed: {}", message_);
        case Kind::RuleRejected:
            return fmt::format("Request rejected by rule: {}", message_);
        case Kind::MapLocalFileNotFound:
            return fmt::format("File not found for mapLocal: {}", message_);
        case Kind::InvalidRegex:
            return fmt::format("Invalid regex pattern: {}", message_);
        case Kind::SessionNotFound:
            return fmt::format("Session not found: {}", message_);
        case Kind::InvalidSessionData:
            return fmt::format("Invalid session data: {}", message_);
        case Kind::ConfigLoadFailed:
            return fmt::format("Failed to load configuration: {}", message_);
        case Kind::ConfigSaveFailed:
            return fmt::format("Failed to save configuration: {}", message_);
        case Kind::BodyFileReadFailed:
            return fmt::format("Failed to read body file: {}", message_);
        case Kind::BodyFileWriteFailed:
            return fmt::format("Failed to write body file: {}", message_);
        case Kind::DatabaseError:
            return fmt::format("Database error: {}", message_);
        case Kind::RuleNotFound:
            return fmt::format("Rule not found: {}", message_);
        case Kind::ShutdownTimeout:
            return fmt::format("Shutdown timeout: failed to stop within {} seconds", first_);
        case Kind::ProxyNotRunning:
            return "Proxy not running";
        case Kind::ProxyAlreadyRunning:
            return "Proxy already running";
        case Kind::Io:
            return fmt::format("IO error: {}", message_);
        case Kind::Internal:
            return fmt::format("Internal error: {}", message_);
        case Kind::Other:
            return message_;
    }
    return message_;
}

std::string HttpError::debug_string() const {
    const auto name = kind_name(kind_);
    switch (payload_of(kind_)) {
        case Payload::None:
            return std::string(name);
        case Payload::Message:
            return fmt::format("{}({})", name, debug_quote(message_));
        case Payload::Number:
            return fmt::format("{}({})", name, first_);
        case Payload::TwoNumbers:
            return fmt::format("{}({}, {})", name, first_, second_);
    }
    return std::string(name);
}

bool HttpError::is_peer_disconnect() const {
    if (kind_ == Kind::ClientGone)
        return true;
    if (!is_plain_message_kind(kind_) && kind_ != Kind::Io)
        return false;
    return is_peer_gone(io_cause_);
}

bool HttpError::is_benign_tls_eof() const {
    if (is_plain_message_kind(kind_) || is_http2_kind(kind_))
        return io_cause_ == IoCause::TlsTruncated;
    if (kind_ == Kind::Io)
        return io_cause_ == IoCause::EndOfStream || io_cause_ == IoCause::TlsTruncated;
    return false;
}

bool HttpError::is_retryable_request_head_write() const {
    if (!is_plain_message_kind(kind_))
        return false;
    return request_head_write_;
}

std::string io_error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        return http_errno_text(error.value(), error.message());
    }
    return error.message();
}

std::string io_error_text(const boost::system::error_code& error) {
    namespace asio_error = boost::asio::error;
    if (error == asio_error::eof)
        return "unexpected eof";
    if (error == boost::asio::ssl::error::stream_truncated)
        return std::string(tls_close_notify_text);
    if (error.category() == boost::system::system_category() ||
        error.category() == boost::system::generic_category()) {
        return http_errno_text(error.value(), error.message());
    }
    return error.message();
}

HttpError::IoCause HttpError::io_cause_of(const std::error_code& error) noexcept {
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return io_cause_of_errno(error.value());
    // A code of another category (one of the stream's own, carried as a standard code) is read
    // through the category it came from.
    return io_cause_of(boost::system::error_code(error));
}

HttpError::IoCause HttpError::io_cause_of(const boost::system::error_code& error) noexcept {
    if (!error)
        return IoCause::None;
    if (error == boost::asio::error::eof)
        return IoCause::EndOfStream;
    if (error == boost::asio::ssl::error::stream_truncated)
        return IoCause::TlsTruncated;
    if (error.category() == boost::asio::error::get_ssl_category())
        return io_cause_of_openssl(error.value());
    if (error.category() == boost::system::system_category() ||
        error.category() == boost::system::generic_category()) {
        return io_cause_of_errno(error.value());
    }
    return IoCause::None;
}

HttpError HttpError::from_io(const std::error_code& error) {
    return Io(io_error_text(error)).with_cause(io_cause_of(error));
}

HttpError HttpError::from_io(const boost::system::error_code& error) {
    return Io(io_error_text(error)).with_cause(io_cause_of(error));
}

std::ostream& operator<<(std::ostream& out, const HttpError& error) {
    return out << error.debug_string();
}

}  // namespace kestrow::utils
