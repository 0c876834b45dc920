#include "kestrow/net/downstream_proxy.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>

#include "kestrow/net/host_port.hpp"
#include "kestrow/net/own_listener.hpp"
#include "kestrow/net/tcp_connect.hpp"
#include "kestrow/utils/base64.hpp"
#include "kestrow/utils/blocking.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/parse_int.hpp"
#include "kestrow/utils/utf8.hpp"
#include "kestrow/utils/with_timeout.hpp"

namespace kestrow::net {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using utils::HttpError;
using utils::Result;

constexpr std::size_t kReadPiece = 1024;
constexpr std::size_t kConnectResponseLimit = 8192;
constexpr std::size_t kSocks5ResponseLimit = 65536;
constexpr std::uint32_t kAttempts = 1;

HttpError proxy_failed(std::string text) {
    return HttpError::DownstreamProxyFailed(std::move(text));
}

// A code point below U+0020 or in U+007F–U+009F; the C1 range is two bytes in UTF-8 (C2 80–C2 9F).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return true;
        }
    }
    return false;
}

// The first line of a head: up to the first LF, without it and without one CR before it.
std::string first_line(std::string_view head) {
    std::string text = utils::utf8_lossy(head);
    if (const auto lf = text.find('\n'); lf != std::string::npos)
        text.resize(lf);
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    return text;
}

// A text in double quotes for debug output, with quotes, backslashes and control bytes escaped.
std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", byte);
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string_view trim_ascii(std::string_view text) {
    const auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
    };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// The status code of "HTTP/x.y NNN reason"; none when the line is not a status line.
std::optional<unsigned> status_code_of(std::string_view line) {
    if (!line.starts_with("HTTP/"))
        return std::nullopt;
    const auto space = line.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const std::string_view rest = line.substr(space + 1);
    if (rest.size() < 3 || (rest.size() > 3 && rest[3] != ' '))
        return std::nullopt;
    const std::string_view digits = rest.substr(0, 3);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return static_cast<unsigned>((digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0'));
}

// Reads the proxy's answer head without consuming anything after it: each piece is first peeked,
// and only the bytes up to the end of the head are taken off the socket. Whatever the proxy sends
// next (the target's first bytes) stays in the socket for the caller.
asio::awaitable<Result<std::string>> read_connect_head_exact(tcp::socket& socket) {
    std::string head;
    std::array<char, kReadPiece> piece{};
    while (true) {
        auto [peek_error, peeked] = co_await socket.async_receive(
            asio::buffer(piece), tcp::socket::message_peek, asio::as_tuple(asio::use_awaitable));
        if (peek_error == asio::error::eof || (!peek_error && peeked == 0)) {
            co_return std::unexpected(proxy_failed("Connection closed while reading CONNECT response"));
        }
        if (peek_error) {
            co_return std::unexpected(proxy_failed(
                fmt::format("Failed to read CONNECT response: {}", utils::io_error_text(peek_error))));
        }
        std::string combined = head;
        combined.append(piece.data(), peeked);
        const auto end = find_header_end(std::string_view(combined));
        const std::size_t take = end ? *end - head.size() : peeked;
        auto [read_error, taken] = co_await asio::async_read(socket, asio::buffer(piece.data(), take),
                                                             asio::as_tuple(asio::use_awaitable));
        if (read_error) {
            co_return std::unexpected(proxy_failed(
                fmt::format("Failed to read CONNECT response: {}", utils::io_error_text(read_error))));
        }
        head.append(piece.data(), taken);
        if (end)
            co_return head;
        if (head.size() > kConnectResponseLimit)
            co_return std::unexpected(proxy_failed("CONNECT response too large"));
    }
}

// Reads the answer head in pieces of up to 1024 bytes (for a TLS stream, which cannot peek; the
// stream is discarded afterwards, so bytes past the head do not matter).
template <class Stream>
asio::awaitable<Result<std::string>> read_connect_head(Stream& stream) {
    std::string head;
    std::array<char, kReadPiece> piece{};
    while (true) {
        auto [error, n] =
            co_await stream.async_read_some(asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
        if (error == asio::error::eof || (!error && n == 0)) {
            co_return std::unexpected(proxy_failed("Connection closed while reading CONNECT response"));
        }
        if (error) {
            co_return std::unexpected(proxy_failed(
                fmt::format("Failed to read CONNECT response: {}", utils::io_error_text(error))));
        }
        head.append(piece.data(), n);
        if (find_header_end(std::string_view(head)))
            co_return head;
        if (head.size() > kConnectResponseLimit)
            co_return std::unexpected(proxy_failed("CONNECT response too large"));
    }
}

// Writes a whole request; `what` names it in the failure texts ("CONNECT request", "SOCKS5 greeting").
template <class Stream>
asio::awaitable<Result<void>> send_all(Stream& stream, asio::const_buffer bytes, std::string_view what) {
    auto [error, written] = co_await asio::async_write(stream, bytes, asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (error) {
        co_return std::unexpected(
            proxy_failed(fmt::format("Failed to send {}: {}", what, utils::io_error_text(error))));
    }
    // TCP and the TLS stream send at once; there is nothing buffered to flush.
    co_return Result<void>{};
}

// Reads until `buffer` holds at least `length` bytes. Never asks for more than is still missing,
// so nothing the proxy sends after its reply is taken off the socket.
asio::awaitable<Result<void>> read_to_len(tcp::socket& socket, std::vector<std::uint8_t>& buffer,
                                          std::size_t length) {
    std::array<std::uint8_t, kReadPiece> piece{};
    while (buffer.size() < length) {
        const std::size_t want = std::min(kReadPiece, length - buffer.size());
        auto [error, n] = co_await socket.async_read_some(asio::buffer(piece.data(), want),
                                                          asio::as_tuple(asio::use_awaitable));
        if (error == asio::error::eof || (!error && n == 0)) {
            co_return std::unexpected(proxy_failed("Connection closed while reading from stream"));
        }
        if (error) {
            co_return std::unexpected(
                proxy_failed(fmt::format("Failed to read from stream: {}", utils::io_error_text(error))));
        }
        buffer.insert(buffer.end(), piece.data(), piece.data() + n);
        if (buffer.size() > kSocks5ResponseLimit)
            co_return std::unexpected(proxy_failed("SOCKS5 response too large"));
    }
    co_return Result<void>{};
}

asio::awaitable<Result<void>> connect_http(tcp::socket& socket, const DownstreamProxyConfig& config,
                                           std::string_view target_host, std::uint16_t target_port) {
    const std::string request = build_connect_request(target_host, target_port, config.auth);
    if (auto sent = co_await send_all(socket, asio::buffer(request), "CONNECT request"); !sent)
        co_return sent;
    auto head = co_await read_connect_head_exact(socket);
    if (!head)
        co_return std::unexpected(head.error());
    co_return check_connect_response(*head);
}

asio::awaitable<Result<void>> connect_https(tcp::socket& socket, const DownstreamProxyConfig& config,
                                            const std::shared_ptr<const TlsClientConfig>& connector,
                                            std::string_view target_host, std::uint16_t target_port) {
    if (!connector)
        co_return std::unexpected(HttpError::Internal("TLS connector not initialized for HTTPS proxy"));
    asio::ssl::stream<tcp::socket&> tls(socket, connector->context());
    if (connector->verifies_peer()) {
        // The proxy is addressed by IP literal: no server name indication, the certificate is
        // checked against the address.
        const auto address =
            parse_ip_literal(config.host.starts_with('[') && config.host.ends_with(']')
                                 ? std::string_view(config.host).substr(1, config.host.size() - 2)
                                 : std::string_view(config.host));
        if (!address || X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls.native_handle()),
                                                      address->to_string().c_str()) != 1) {
            co_return std::unexpected(
                HttpError::TlsHandshakeFailed(fmt::format("Invalid server name: {}", config.host)));
        }
    }
    auto [handshake_error] =
        co_await tls.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    if (handshake_error) {
        co_return std::unexpected(HttpError::TlsHandshakeFailed(fmt::format(
            "Failed to establish TLS connection to proxy: {}", utils::io_error_text(handshake_error))));
    }
    const std::string request = build_connect_request(target_host, target_port, config.auth);
    if (auto sent = co_await send_all(tls, asio::buffer(request), "CONNECT request"); !sent)
        co_return sent;
    auto head = co_await read_connect_head(tls);
    if (!head)
        co_return std::unexpected(head.error());
    if (auto checked = check_connect_response(*head); !checked)
        co_return checked;
    // The engines take plain TCP streams only, so a tunnel inside TLS cannot be handed on.
    co_return std::unexpected(
        HttpError::Internal("HTTPS proxy support requires architecture refactoring to return TLS stream"));
}

asio::awaitable<Result<void>> connect_socks5(tcp::socket& socket, const DownstreamProxyConfig& config,
                                             std::string_view target_host, std::uint16_t target_port) {
    // Greeting: no authentication, plus username/password when credentials are configured.
    const std::vector<std::uint8_t> greeting = config.auth ? std::vector<std::uint8_t>{0x05, 0x02, 0x00, 0x02}
                                                           : std::vector<std::uint8_t>{0x05, 0x01, 0x00};
    if (auto sent = co_await send_all(socket, asio::buffer(greeting), "SOCKS5 greeting"); !sent)
        co_return sent;

    std::vector<std::uint8_t> choice;
    if (auto read = co_await read_to_len(socket, choice, 2); !read)
        co_return read;
    if (choice[0] != 0x05) {
        co_return std::unexpected(proxy_failed(
            fmt::format("Invalid SOCKS5 version in response: expected 0x05, got 0x{:02x}", choice[0])));
    }
    switch (choice[1]) {
        case 0x00:
            break;
        case 0xFF:
            co_return std::unexpected(HttpError::DownstreamAuthFailed());
        case 0x02: {
            if (!config.auth) {
                co_return std::unexpected(
                    proxy_failed("Proxy requires authentication but no credentials provided"));
            }
            const auto& auth = *config.auth;
            if (auth.username.size() > 255 || auth.password.size() > 255) {
                co_return std::unexpected(
                    proxy_failed("SOCKS5 username and password are limited to 255 bytes each"));
            }
            std::vector<std::uint8_t> request{0x01, static_cast<std::uint8_t>(auth.username.size())};
            request.insert(request.end(), auth.username.begin(), auth.username.end());
            request.push_back(static_cast<std::uint8_t>(auth.password.size()));
            request.insert(request.end(), auth.password.begin(), auth.password.end());
            if (auto sent = co_await send_all(socket, asio::buffer(request), "SOCKS5 auth request"); !sent) {
                co_return sent;
            }
            std::vector<std::uint8_t> status;
            if (auto read = co_await read_to_len(socket, status, 2); !read)
                co_return read;
            if (status[0] != 0x01) {
                co_return std::unexpected(proxy_failed(fmt::format(
                    "Invalid SOCKS5 auth version in response: expected 0x01, got 0x{:02x}", status[0])));
            }
            if (status[1] != 0x00)
                co_return std::unexpected(HttpError::DownstreamAuthFailed());
            break;
        }
        default:
            co_return std::unexpected(
                proxy_failed(fmt::format("Unknown auth method selected: 0x{:02x}", choice[1])));
    }

    auto request = build_socks5_connect_request(target_host, target_port);
    if (!request)
        co_return std::unexpected(request.error());
    if (auto sent = co_await send_all(socket, asio::buffer(*request), "SOCKS5 CONNECT"); !sent)
        co_return sent;

    std::vector<std::uint8_t> reply;
    if (auto read = co_await read_to_len(socket, reply, 4); !read)
        co_return read;
    if (reply[0] != 0x05) {
        co_return std::unexpected(proxy_failed(fmt::format(
            "Invalid SOCKS5 version in CONNECT response: expected 0x05, got 0x{:02x}", reply[0])));
    }
    if (reply[1] != 0x00) {
        co_return std::unexpected(
            proxy_failed(fmt::format("SOCKS5 CONNECT failed with reply code: 0x{:02x}", reply[1])));
    }
    // The bound address and port follow; they are read (so the stream starts at the target's
    // bytes) but not interpreted.
    switch (reply[3]) {
        case 0x01:
            if (auto read = co_await read_to_len(socket, reply, 10); !read)
                co_return read;
            break;
        case 0x03: {
            if (auto read = co_await read_to_len(socket, reply, 5); !read)
                co_return read;
            const std::size_t n = reply[4];
            if (auto read = co_await read_to_len(socket, reply, 7 + n); !read)
                co_return read;
            break;
        }
        case 0x04:
            if (auto read = co_await read_to_len(socket, reply, 22); !read)
                co_return read;
            break;
        default:
            co_return std::unexpected(
                proxy_failed(fmt::format("Unknown address type in SOCKS5 response: 0x{:02x}", reply[3])));
    }
    co_return Result<void>{};
}

}  // namespace

std::string_view debug_name(DownstreamProxyType type) {
    switch (type) {
        case DownstreamProxyType::Http:
            return "Http";
        case DownstreamProxyType::Https:
            return "Https";
        case DownstreamProxyType::Socks5:
            return "Socks5";
    }
    return "Http";
}

Result<void> DownstreamProxyAuth::validate() const {
    if (username.empty())
        return std::unexpected(HttpError::InvalidConfig("Proxy username cannot be empty"));
    if (password.empty())
        return std::unexpected(HttpError::InvalidConfig("Proxy password cannot be empty"));
    if (has_control_character(username)) {
        return std::unexpected(
            HttpError::InvalidConfig("Proxy username contains invalid control characters"));
    }
    if (has_control_character(password)) {
        return std::unexpected(
            HttpError::InvalidConfig("Proxy password contains invalid control characters"));
    }
    return {};
}

DownstreamProxyConfig DownstreamProxyConfig::from_stored(const rules::proxy::DownstreamConfig& stored) {
    DownstreamProxyConfig config;
    config.host = stored.host;
    config.port = stored.port;
    switch (stored.proxy_type) {
        case rules::proxy::ProxyType::Http:
            config.proxy_type = DownstreamProxyType::Http;
            break;
        case rules::proxy::ProxyType::Https:
            config.proxy_type = DownstreamProxyType::Https;
            break;
        case rules::proxy::ProxyType::Socks5:
            config.proxy_type = DownstreamProxyType::Socks5;
            break;
    }
    if (stored.auth)
        config.auth = DownstreamProxyAuth{stored.auth->username, stored.auth->password};
    config.tls_insecure = stored.tls_insecure;
    config.force_downstream_dns = stored.force_downstream_dns;
    config.enabled = stored.enabled;
    return config;
}

Result<void> DownstreamProxyConfig::validate() const {
    if (host.empty())
        return std::unexpected(HttpError::InvalidConfig("Downstream proxy host cannot be empty"));
    if (port == 0)
        return std::unexpected(HttpError::InvalidConfig("Downstream proxy port cannot be 0"));
    if (auth)
        return auth->validate();
    return {};
}

Result<boost::asio::ip::tcp::endpoint> DownstreamProxyConfig::socket_addr() const {
    auto parsed = parse_socket_address(join_host_port(host, port));
    if (!parsed) {
        return std::unexpected(
            HttpError::InvalidConfig(fmt::format("Invalid downstream proxy address: {}", parsed.error())));
    }
    return *parsed;
}

std::string debug_text(const DownstreamProxyConfig& config) {
    const std::string auth =
        config.auth ? fmt::format("Some(DownstreamProxyAuth {{ username: {}, password: \"****\" }})",
                                  debug_quote(config.auth->username))
                    : std::string("None");
    return fmt::format(
        "DownstreamProxyConfig {{ host: {}, port: {}, proxy_type: {}, auth: {}, tls_insecure: {}, "
        "force_downstream_dns: {}, enabled: {} }}",
        debug_quote(config.host), config.port, debug_name(config.proxy_type), auth, config.tls_insecure,
        config.force_downstream_dns, config.enabled);
}

std::shared_ptr<const TlsClientConfig> DownstreamProxy::create_tls_connector(bool tls_insecure) {
    // The system's trusted roots (on Debian, the Mozilla list from ca-certificates), or none at
    // all when the proxy's settings ask to accept any certificate. No ALPN, no client certificate.
    auto connector = TlsClientConfigBuilder().with_accept_any_certificate(tls_insecure).build();
    if (tls_insecure)
        utils::logger()->warn("TLS certificate verification disabled for downstream proxy");
    return connector;
}

Result<DownstreamProxy> DownstreamProxy::create(DownstreamProxyConfig config) {
    if (auto valid = config.validate(); !valid)
        return std::unexpected(valid.error());
    // Said once per proxy put in place, not at each of the checks an update passes through.
    if (const auto& host = config.host;
        host == "::1" || host == "0.0.0.0" || host == "localhost" || host == "127.0.0.1") {
        utils::logger()->warn(
            "Downstream proxy points to localhost:{}. Ensure this doesn't create a circular chain",
            config.port);
    }
    DownstreamProxy proxy(std::move(config));
    if (proxy.config_.proxy_type == DownstreamProxyType::Https) {
        proxy.tls_connector_ = create_tls_connector(proxy.config_.tls_insecure);
    }
    utils::logger()->info("Downstream proxy initialized: type={}, host={}",
                          debug_name(proxy.config_.proxy_type),
                          join_host_port(proxy.config_.host, proxy.config_.port));
    return proxy;
}

DownstreamProxy DownstreamProxy::clone() const {
    DownstreamProxy copy(config_);
    if (config_.proxy_type == DownstreamProxyType::Https)
        copy.tls_connector_ = create_tls_connector(config_.tls_insecure);
    return copy;
}

bool DownstreamProxy::is_circular_chain(std::string_view target_host, std::uint16_t target_port) const {
    if (target_host == config_.host && target_port == config_.port) {
        utils::logger()->warn("Circular proxy chain detected: target {} is the same as downstream proxy",
                              join_host_port(target_host, target_port));
        return true;
    }
    const bool loopback_name =
        target_host == "::1" || target_host == "localhost" || target_host == "127.0.0.1";
    if (loopback_name && (target_port == 8080 || target_port == 8800)) {
        utils::logger()->warn("Potential circular proxy chain: target {} points to localhost",
                              join_host_port(target_host, target_port));
    }
    return false;
}

boost::asio::awaitable<Result<tcp::socket>> DownstreamProxy::connect(std::string target_host,
                                                                     std::uint16_t target_port,
                                                                     ProxyConnectLimits limits) const {
    utils::logger()->debug("Connecting to downstream proxy: type={}, proxy={}, target={}",
                           debug_name(config_.proxy_type), join_host_port(config_.host, config_.port),
                           join_host_port(target_host, target_port));
    std::optional<HttpError> last_error;
    for (std::uint32_t attempt = 1; attempt <= kAttempts; ++attempt) {
        auto stream = co_await connect_internal(target_host, target_port, limits);
        if (stream) {
            utils::logger()->info("Successfully connected to downstream proxy on attempt {}", attempt);
            co_return std::move(*stream);
        }
        // Asking again cannot change where the proxy address leads, nor give a silent proxy time.
        if (is_own_listener_refusal(stream.error()) ||
            stream.error().kind() == HttpError::Kind::DownstreamTimeout)
            co_return std::unexpected(std::move(stream.error()));
        utils::logger()->error("Downstream proxy connection failed (attempt {}): {}", attempt,
                               stream.error());
        last_error = std::move(stream.error());
        if (attempt < kAttempts) {
            asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        }
    }
    co_return std::unexpected(proxy_failed(
        fmt::format("Failed after {} attempts: {}", kAttempts, last_error ? last_error->to_string() : "")));
}

boost::asio::awaitable<Result<std::vector<tcp::endpoint>>> DownstreamProxy::proxy_addresses(
    std::chrono::steady_clock::duration dns_limit) const {
    if (auto literal = config_.socket_addr())
        co_return std::vector<tcp::endpoint>{*literal};
    // getaddrinfo blocks: it runs on the blocking pool, and only the wait for it is limited.
    // A named callable: g++ 12 corrupts temporaries that live across a co_await.
    auto work = [host = config_.host, port = config_.port]() { return system_lookup(host, port); };
    auto looked_up = co_await utils::run_blocking(std::move(work), dns_limit);
    const std::string proxy = join_host_port(config_.host, config_.port);
    if (!looked_up) {
        if (looked_up.error().kind == utils::BlockingError::Kind::TimedOut)
            co_return std::unexpected(proxy_failed(fmt::format("Lookup of proxy host {} timed out", proxy)));
        co_return std::unexpected(proxy_failed(
            fmt::format("Failed to look up proxy host {}: {}", proxy, looked_up.error().message)));
    }
    if (!*looked_up) {
        co_return std::unexpected(
            proxy_failed(fmt::format("Failed to look up proxy host {}: {}", proxy, looked_up->error())));
    }
    if ((*looked_up)->empty())
        co_return std::unexpected(proxy_failed(fmt::format("Proxy host {} has no address", proxy)));
    co_return std::move(**looked_up);
}

boost::asio::awaitable<Result<tcp::socket>> DownstreamProxy::open_through(
    std::vector<tcp::endpoint> addresses, std::string target_host, std::uint16_t target_port,
    ProxyConnectLimits limits) const {
    auto connected = co_await connect_in_order(std::move(addresses), limits.connect);
    if (!connected) {
        if (connected.error().timed_out)
            co_return std::unexpected(HttpError::DownstreamTimeout());
        co_return std::unexpected(
            proxy_failed(fmt::format("Failed to connect to proxy: {}", connected.error().error_text)));
    }
    auto socket = std::move(connected->first);
    boost::system::error_code no_delay_error;
    socket.set_option(tcp::no_delay(true), no_delay_error);
    if (!limits.tunnel && config_.proxy_type == DownstreamProxyType::Http)
        co_return std::move(socket);
    Result<void> handshake;
    switch (config_.proxy_type) {
        case DownstreamProxyType::Http:
            handshake = co_await connect_http(socket, config_, target_host, target_port);
            break;
        case DownstreamProxyType::Https:
            handshake = co_await connect_https(socket, config_, tls_connector_, target_host, target_port);
            break;
        case DownstreamProxyType::Socks5:
            handshake = co_await connect_socks5(socket, config_, target_host, target_port);
            break;
    }
    if (!handshake) {
        boost::system::error_code ignored;
        socket.close(ignored);
        co_return std::unexpected(handshake.error());
    }
    co_return std::move(socket);
}

boost::asio::awaitable<Result<tcp::socket>> DownstreamProxy::connect_internal(
    std::string target_host, std::uint16_t target_port, ProxyConnectLimits limits) const {
    if (is_circular_chain(target_host, target_port))
        co_return std::unexpected(HttpError::CircularProxyChain());
    auto addresses = co_await proxy_addresses(limits.dns);
    if (!addresses)
        co_return std::unexpected(std::move(addresses.error()));
    // Addresses that lead back into this proxy are never tried.
    const auto first_own = std::find_if(addresses->begin(), addresses->end(), is_own_listener);
    if (first_own != addresses->end()) {
        const tcp::endpoint refused = *first_own;
        std::erase_if(*addresses, is_own_listener);
        if (addresses->empty())
            co_return std::unexpected(own_listener_refusal(refused));
    }
    // The connect and the handshake share one time limit: a proxy that accepts and never answers
    // holds nothing past it.
    auto opened = co_await utils::with_timeout(
        open_through(std::move(*addresses), std::move(target_host), target_port, limits), limits.connect);
    if (!opened)
        co_return std::unexpected(HttpError::DownstreamTimeout());
    co_return std::move(*opened);
}

std::optional<std::size_t> find_header_end(std::string_view bytes) {
    const auto crlf = bytes.find("\r\n\r\n");
    const auto lf = bytes.find("\n\n");
    std::optional<std::size_t> end;
    if (crlf != std::string_view::npos)
        end = crlf + 4;
    if (lf != std::string_view::npos && (!end || lf + 2 < *end))
        end = lf + 2;
    return end;
}

std::optional<std::size_t> find_header_end(std::span<const std::uint8_t> bytes) {
    return find_header_end(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string build_connect_request(std::string_view target_host, std::uint16_t target_port,
                                  const std::optional<DownstreamProxyAuth>& auth) {
    const std::string authority = join_host_port(target_host, target_port);
    std::string request = fmt::format("CONNECT {} HTTP/1.1\r\nHost: {}\r\n", authority, authority);
    if (auth) {
        request += fmt::format("Proxy-Authorization: Basic {}\r\n",
                               utils::vec_to_base64(fmt::format("{}:{}", auth->username, auth->password)));
    }
    request += "\r\n";
    return request;
}

Result<void> check_connect_response(std::string_view head) {
    const std::string line = first_line(head);
    const auto status = status_code_of(line);
    if (status && *status >= 200 && *status < 300)
        return {};
    if (status && *status == 407)
        return std::unexpected(HttpError::DownstreamAuthFailed());
    return std::unexpected(proxy_failed(fmt::format("CONNECT request failed: {}", trim_ascii(line))));
}

Result<std::vector<std::uint8_t>> build_socks5_connect_request(std::string_view target_host,
                                                               std::uint16_t target_port) {
    std::vector<std::uint8_t> request{0x05, 0x01, 0x00};
    auto address = parse_ip_literal(target_host);
    // An override address may come bracketed ("[::1]"); it is still an IPv6 address, not a name.
    if (!address && target_host.size() >= 2 && target_host.front() == '[' && target_host.back() == ']') {
        address = parse_ip_literal(target_host.substr(1, target_host.size() - 2));
        if (address && !address->is_v6())
            address.reset();
    }
    if (address && address->is_v4()) {
        request.push_back(0x01);
        const auto bytes = address->to_v4().to_bytes();
        request.insert(request.end(), bytes.begin(), bytes.end());
    } else if (address && address->is_v6()) {
        request.push_back(0x04);
        const auto bytes = address->to_v6().to_bytes();
        request.insert(request.end(), bytes.begin(), bytes.end());
    } else {
        if (target_host.size() > 255) {
            return std::unexpected(proxy_failed("SOCKS5 target host name is longer than 255 bytes"));
        }
        request.push_back(0x03);
        request.push_back(static_cast<std::uint8_t>(target_host.size()));
        // Byte by byte: g++ 12 takes a range insert here for a write past the end.
        for (const char c : target_host)
            request.push_back(static_cast<std::uint8_t>(c));
    }
    request.push_back(static_cast<std::uint8_t>(target_port >> 8));
    request.push_back(static_cast<std::uint8_t>(target_port & 0xFF));
    return request;
}

}  // namespace kestrow::net
