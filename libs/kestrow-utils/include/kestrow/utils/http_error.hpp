#pragma once

#include <fmt/format.h>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrow::utils {

// The one error type of the proxy road. A kind carries nothing, one owned message, or the
// numbers its factory names. Build values through the static factories, which carry the kind's
// name: `HttpError::ConnectionFailed("refused")`, `HttpError::PortInUse(8800)`.
class HttpError {
  public:
    enum class Kind : std::uint8_t {
        ConnectionFailed,
        ConnectionTimeout,
        ClientGone,
        TlsHandshakeFailed,
        DnsResolutionFailed,
        InvalidAddress,
        InvalidHttpRequest,
        InvalidHttpResponse,
        InvalidSocks5Request,
        UnsupportedProtocol,
        Http2FrameError,
        Http2StreamError,
        ProtocolDetectionFailed,
        CertificateGenerationFailed,
        CertificateRejected,
        CertificateNotFound,
        RootCANotInitialized,
        InvalidConfig,
        PortInUse,
        PortBindingFailed,
        DownstreamProxyFailed,
        DownstreamAuthFailed,
        DownstreamTimeout,
        CircularProxyChain,
        BodyTooLarge,
        SessionLimitReached,
        MemoryLimitExceeded,
        CacheFull,
        RuleMatchingFailed,
        RuleActionFailed,
        RuleRejected,
        MapLocalFileNotFound,
        InvalidRegex,
        SessionNotFound,
        InvalidSessionData,
        ConfigLoadFailed,
        ConfigSaveFailed,
        BodyFileReadFailed,
        BodyFileWriteFailed,
        DatabaseError,
        RuleNotFound,
        ShutdownTimeout,
        ProxyNotRunning,
        ProxyAlreadyRunning,
        Io,
        Internal,
        Other,
    };
    static constexpr std::size_t kind_count = static_cast<std::size_t>(Kind::Other) + 1;

    // What an input/output failure was, read from its error code where the error is made and
    // kept when the error is carried inside another. Callers test this, never the message text,
    // which changes with library versions and locales.
    enum class IoCause : std::uint8_t {
        None,
        ConnectionReset,
        BrokenPipe,
        ConnectionAborted,
        // The peer closed its side of the stream.
        EndOfStream,
        // A TLS stream ended without its closing alert.
        TlsTruncated,
        // The peer's TLS alert: it does not know the issuer of the certificate it was shown.
        TlsUnknownCa,
        // The peer's TLS alert: it could not accept the certificate it was shown.
        TlsCertificateUnknown,
        // The peer's TLS alert: the certificate it was shown is bad, unsupported, revoked or expired.
        TlsBadCertificate,
    };
    // The cause an error code stands for; `None` for any other failure.
    static IoCause io_cause_of(const std::error_code& error) noexcept;
    static IoCause io_cause_of(const boost::system::error_code& error) noexcept;

    // --- factories, one per kind -------------------------------------------------------------
    static HttpError ConnectionFailed(std::string message) {
        return {Kind::ConnectionFailed, std::move(message)};
    }
    static HttpError ConnectionTimeout() { return HttpError{Kind::ConnectionTimeout}; }
    // The client went away while its request was still being answered.
    static HttpError ClientGone() { return HttpError{Kind::ClientGone}; }
    static HttpError TlsHandshakeFailed(std::string message) {
        return {Kind::TlsHandshakeFailed, std::move(message)};
    }
    static HttpError DnsResolutionFailed(std::string message) {
        return {Kind::DnsResolutionFailed, std::move(message)};
    }
    static HttpError InvalidAddress(std::string message) {
        return {Kind::InvalidAddress, std::move(message)};
    }
    static HttpError InvalidHttpRequest(std::string message) {
        return {Kind::InvalidHttpRequest, std::move(message)};
    }
    static HttpError InvalidHttpResponse(std::string message) {
        return {Kind::InvalidHttpResponse, std::move(message)};
    }
    static HttpError InvalidSocks5Request(std::string message) {
        return {Kind::InvalidSocks5Request, std::move(message)};
    }
    static HttpError UnsupportedProtocol() { return HttpError{Kind::UnsupportedProtocol}; }
    static HttpError Http2FrameError(std::string message) {
        return {Kind::Http2FrameError, std::move(message)};
    }
    static HttpError Http2StreamError(std::string message) {
        return {Kind::Http2StreamError, std::move(message)};
    }
    static HttpError ProtocolDetectionFailed() { return HttpError{Kind::ProtocolDetectionFailed}; }
    static HttpError CertificateGenerationFailed(std::string message) {
        return {Kind::CertificateGenerationFailed, std::move(message)};
    }
    static HttpError CertificateRejected() { return HttpError{Kind::CertificateRejected}; }
    static HttpError CertificateNotFound(std::string message) {
        return {Kind::CertificateNotFound, std::move(message)};
    }
    static HttpError RootCANotInitialized() { return HttpError{Kind::RootCANotInitialized}; }
    static HttpError InvalidConfig(std::string message) { return {Kind::InvalidConfig, std::move(message)}; }
    static HttpError PortInUse(std::uint16_t port) { return {Kind::PortInUse, port, 0}; }
    static HttpError PortBindingFailed(std::uint32_t attempts) {
        return {Kind::PortBindingFailed, attempts, 0};
    }
    static HttpError DownstreamProxyFailed(std::string message) {
        return {Kind::DownstreamProxyFailed, std::move(message)};
    }
    static HttpError DownstreamAuthFailed() { return HttpError{Kind::DownstreamAuthFailed}; }
    static HttpError DownstreamTimeout() { return HttpError{Kind::DownstreamTimeout}; }
    static HttpError CircularProxyChain() { return HttpError{Kind::CircularProxyChain}; }
    static HttpError BodyTooLarge(std::uint64_t size, std::uint64_t limit) {
        return {Kind::BodyTooLarge, size, limit};
    }
    static HttpError SessionLimitReached(std::uint64_t sessions) {
        return {Kind::SessionLimitReached, sessions, 0};
    }
    static HttpError MemoryLimitExceeded() { return HttpError{Kind::MemoryLimitExceeded}; }
    static HttpError CacheFull() { return HttpError{Kind::CacheFull}; }
    static HttpError RuleMatchingFailed(std::string message) {
        return {Kind::RuleMatchingFailed, std::move(message)};
    }
    static HttpError RuleActionFailed(std::string message) {
        return {Kind::RuleActionFailed, std::move(message)};
    }
    static HttpError RuleRejected(std::string message) { return {Kind::RuleRejected, std::move(message)}; }
    static HttpError MapLocalFileNotFound(std::string message) {
        return {Kind::MapLocalFileNotFound, std::move(message)};
    }
    static HttpError InvalidRegex(std::string message) { return {Kind::InvalidRegex, std::move(message)}; }
    static HttpError SessionNotFound(std::string message) {
        return {Kind::SessionNotFound, std::move(message)};
    }
    static HttpError InvalidSessionData(std::string message) {
        return {Kind::InvalidSessionData, std::move(message)};
    }
    static HttpError ConfigLoadFailed(std::string message) {
        return {Kind::ConfigLoadFailed, std::move(message)};
    }
    static HttpError ConfigSaveFailed(std::string message) {
        return {Kind::ConfigSaveFailed, std::move(message)};
    }
    static HttpError BodyFileReadFailed(std::string message) {
        return {Kind::BodyFileReadFailed, std::move(message)};
    }
    static HttpError BodyFileWriteFailed(std::string message) {
        return {Kind::BodyFileWriteFailed, std::move(message)};
    }
    static HttpError DatabaseError(std::string message) { return {Kind::DatabaseError, std::move(message)}; }
    static HttpError RuleNotFound(std::string message) { return {Kind::RuleNotFound, std::move(message)}; }
    static HttpError ShutdownTimeout(std::uint64_t seconds) { return {Kind::ShutdownTimeout, seconds, 0}; }
    static HttpError ProxyNotRunning() { return HttpError{Kind::ProxyNotRunning}; }
    static HttpError ProxyAlreadyRunning() { return HttpError{Kind::ProxyAlreadyRunning}; }
    static HttpError Io(std::string message) { return {Kind::Io, std::move(message)}; }
    static HttpError Internal(std::string message) { return {Kind::Internal, std::move(message)}; }
    static HttpError Other(std::string message) { return {Kind::Other, std::move(message)}; }

    // Conversion from an input/output error: always `Io`, whose message is the error's text
    // (see io_error_text) and whose cause is read from the code.
    static HttpError from_io(const std::error_code& error);
    static HttpError from_io(const boost::system::error_code& error);

    // --- reading -------------------------------------------------------------------------------
    Kind kind() const noexcept { return kind_; }
    // The carried message; empty for kinds that carry none.
    const std::string& message() const noexcept { return message_; }
    // The first carried number: port, attempts, body size, sessions or seconds; 0 otherwise.
    std::uint64_t number() const noexcept { return first_; }
    // The second carried number: the limit of `BodyTooLarge`; 0 otherwise.
    std::uint64_t limit() const noexcept { return second_; }
    // Whether this kind carries a message (and so whether message() is meaningful).
    static bool carries_message(Kind kind) noexcept;

    // The kind's name as written in code, e.g. "PortInUse".
    static std::string_view kind_name(Kind kind) noexcept;

    // The fixed display text, e.g. "Port 8800 is already in use". This is the description shown
    // to people (log lines, command replies).
    std::string to_string() const;
    // Debug form: the kind's name and its data, e.g. `PortInUse(8800)`, `Io("Broken pipe")`.
    std::string debug_string() const;

    // What the input/output failure behind this error was; `None` when there was none.
    IoCause io_cause() const noexcept { return io_cause_; }
    // Carries `cause` on: an error made from an input/output failure (its text in the message)
    // keeps what that failure was.
    HttpError with_cause(IoCause cause) && {
        io_cause_ = cause;
        return std::move(*this);
    }

    // The other side went away (broken pipe, reset or aborted connection, a client gone).
    bool is_peer_disconnect() const;
    // Only a TLS stream that ended without its closing alert: a normal close in practice.
    bool is_benign_tls_eof() const;
    // Marks the failure as one of writing the request head upstream.
    HttpError during_request_head_write() && {
        request_head_write_ = true;
        return std::move(*this);
    }
    // The failure happened while the request head was written upstream; combined with
    // is_peer_disconnect it marks a write to a stale pooled connection that may be repeated.
    bool is_retryable_request_head_write() const;

    // Marks the failure as the peer's orderly close before its message was complete (no error on
    // the wire): on a reused connection, the sign that the server had already given it up.
    HttpError closed_early() && {
        closed_early_ = true;
        return std::move(*this);
    }
    bool is_closed_early() const noexcept { return closed_early_; }

    friend bool operator==(const HttpError&, const HttpError&) = default;

  private:
    explicit HttpError(Kind kind) : kind_(kind) {}
    HttpError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    HttpError(Kind kind, std::uint64_t first, std::uint64_t second)
        : kind_(kind), first_(first), second_(second) {}

    Kind kind_;
    std::string message_;
    std::uint64_t first_{0};
    std::uint64_t second_{0};
    bool closed_early_{false};
    bool request_head_write_{false};
    IoCause io_cause_{IoCause::None};
};

// The text an input/output error is reported with. The operating system's own description is
// kept (capitalised, "Broken pipe", "Connection reset by peer", "Connection refused",
// "Connection timed out"), except where the bare description would hide what happened from the
// reader:
//   ECONNABORTED     -> "Connection aborted"
//   end of stream    -> "unexpected eof"
//   TLS truncation   -> "peer closed connection without sending TLS close_notify"
std::string io_error_text(const std::error_code& error);
std::string io_error_text(const boost::system::error_code& error);

std::ostream& operator<<(std::ostream& out, const HttpError& error);

template <class T>
using Result = std::expected<T, HttpError>;

}  // namespace kestrow::utils

// fmt::format("{}", error) writes the display text.
template <>
struct fmt::formatter<kestrow::utils::HttpError> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const kestrow::utils::HttpError& error, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(error.to_string(), ctx);
    }
};
