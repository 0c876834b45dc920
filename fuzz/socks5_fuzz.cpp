// The SOCKS5 message layer read the way the engine reads it: greeting, the username/password
// sub-negotiation, then the request, from one client stream whose bytes are the input.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "kestrow/protocols/engines/socks5/protocol.hpp"
#include "kestrow/utils/log.hpp"

namespace asio = boost::asio;
namespace socks5 = kestrow::protocols::socks5;

namespace {

asio::awaitable<void> read_like_the_engine(asio::ip::tcp::socket& client) {
    const socks5::Socks5Parser parser(std::chrono::milliseconds(200));
    auto greeting = co_await parser.parse_greeting(client);
    if (!greeting)
        co_return;
    if (greeting->methods.size() > 255)
        __builtin_trap();  // one count byte
    auto auth = co_await parser.parse_auth_request(client);
    if (auth && (auth->username.size() > 255 || auth->password.size() > 255))
        __builtin_trap();  // one length byte each
    auto request = co_await parser.parse_request(client);
    if (request && request->address_type == socks5::AddressType::DomainName && request->address.size() > 255)
        __builtin_trap();
    if (request) {
        // The reply for the address the client asked for must encode.
        (void)socks5::encode_reply(socks5::ReplyCode::Succeeded, request->address, request->port);
    }
}

}  // namespace

// Every step of the parser logs; millions of runs would only fill the fuzzer's output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kestrow::utils::logger()->inner()->set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A local socket pair stands for the client's connection: the input is everything it sends
    // before it closes its side.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        return 0;
    std::size_t sent = 0;
    while (sent < size) {
        const auto n = ::send(ends[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(ends[1], SHUT_WR);
    asio::io_context io;
    asio::ip::tcp::socket client(io);
    client.assign(asio::ip::tcp::v4(), ends[0]);
    asio::co_spawn(io, read_like_the_engine(client), asio::detached);
    io.run();
    ::close(ends[1]);
    return 0;
}
