#pragma once

#include "kestrow/utils/http_error.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The message layer of the SOCKS5 server on the proxy port (SOCKS version 5 with the
// username/password sub-negotiation). What is answered and when is the engine's decision.
namespace kestrow::protocols::socks5 {

// Each value is the byte that goes on the wire.
enum class AuthMethod : std::uint8_t { NoAuth = 0x00, UsernamePassword = 0x02, NoAcceptable = 0xFF };
enum class Command : std::uint8_t { Connect = 0x01, Bind = 0x02, UdpAssociate = 0x03 };
enum class AddressType : std::uint8_t { IPv4 = 0x01, DomainName = 0x03, IPv6 = 0x04 };
enum class ReplyCode : std::uint8_t {
    Succeeded = 0x00,
    GeneralFailure = 0x01,
    NotAllowed = 0x02,
    NetworkUnreachable = 0x03,
    HostUnreachable = 0x04,
    ConnectionRefused = 0x05,
    TtlExpired = 0x06,
    CommandNotSupported = 0x07,
    AddressTypeNotSupported = 0x08,
};

// The value names ("NoAuth", "Connect", "IPv6", "CommandNotSupported" ...), as the log shows them.
std::string_view debug_text(AuthMethod method);
std::string_view debug_text(Command command);
std::string_view debug_text(AddressType type);
std::string_view debug_text(ReplyCode reply);

// InvalidSocks5Request "Unknown address type: 0x{:02x}" / "Unknown command: 0x{:02x}" for other bytes.
utils::Result<AddressType> address_type_from_byte(std::uint8_t byte);
utils::Result<Command> command_from_byte(std::uint8_t byte);

struct Socks5Greeting {
    std::uint8_t version{5};
    // The offered methods this server knows, in the client's order; others are left out.
    std::vector<AuthMethod> methods;
};

struct Socks5AuthRequest {
    std::string username;
    std::string password;
};

struct Socks5Request {
    Command command{Command::Connect};
    AddressType address_type{AddressType::IPv4};
    // Dotted IPv4; the domain as sent; IPv6 as eight four-digit lower-case groups, no brackets.
    std::string address;
    std::uint16_t port{0};
};

// A reply message: version, reply byte, reserved byte, the bind address (as IPv4 or IPv6 when it
// parses as one, else as a domain) and the bind port in network order. InvalidSocks5Request for a
// domain longer than 255 bytes.
utils::Result<std::vector<std::uint8_t>> encode_reply(ReplyCode reply, std::string_view bind_address,
                                                      std::uint16_t bind_port);

// Reads or writes exactly one SOCKS5 message; nothing is read ahead. Every failure is
// InvalidSocks5Request with a fixed text naming the step. Each read must complete within
// `read_limit`, so a client that stops sending mid-handshake is dropped instead of holding its
// task (the limit's text then stands where the system's error text would).
//
// The forms over a byte span parse the same messages, step for step, from bytes already received:
// each takes its message off the front of `bytes`, and where the bytes end inside the message it
// fails as a stream that ends there does. On failure `bytes` is left as it was.
class Socks5Parser {
  public:
    static constexpr std::chrono::milliseconds default_read_limit{30'000};

    explicit Socks5Parser(std::chrono::milliseconds read_limit = default_read_limit)
        : read_limit_(read_limit) {}

    boost::asio::awaitable<utils::Result<Socks5Greeting>> parse_greeting(
        boost::asio::ip::tcp::socket& stream) const;
    boost::asio::awaitable<utils::Result<void>> send_greeting_response(boost::asio::ip::tcp::socket& stream,
                                                                       AuthMethod method) const;
    boost::asio::awaitable<utils::Result<Socks5AuthRequest>> parse_auth_request(
        boost::asio::ip::tcp::socket& stream) const;
    boost::asio::awaitable<utils::Result<void>> send_auth_response(boost::asio::ip::tcp::socket& stream,
                                                                   bool success) const;
    boost::asio::awaitable<utils::Result<Socks5Request>> parse_request(
        boost::asio::ip::tcp::socket& stream) const;
    boost::asio::awaitable<utils::Result<void>> send_response(boost::asio::ip::tcp::socket& stream,
                                                              ReplyCode reply, std::string bind_address,
                                                              std::uint16_t bind_port) const;

    static utils::Result<Socks5Greeting> parse_greeting(std::span<const std::uint8_t>& bytes);
    static utils::Result<Socks5AuthRequest> parse_auth_request(std::span<const std::uint8_t>& bytes);
    static utils::Result<Socks5Request> parse_request(std::span<const std::uint8_t>& bytes);

  private:
    std::chrono::milliseconds read_limit_;
};

}  // namespace kestrow::protocols::socks5
