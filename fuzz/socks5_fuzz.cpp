// The SOCKS5 message layer read the way the engine reads it: greeting, the username/password
// sub-negotiation, then the request, from the bytes a client sends. The parser is fed from memory:
// the socket reader runs the same parser over what it reads.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kestrow/protocols/engines/socks5/protocol.hpp"
#include "kestrow/utils/log.hpp"

namespace socks5 = kestrow::protocols::socks5;

// Every step of the parser logs; millions of runs would only fill the fuzzer's output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kestrow::utils::logger()->inner()->set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> sent(data, size);
    const auto greeting = socks5::Socks5Parser::parse_greeting(sent);
    if (!greeting)
        return 0;
    if (greeting->methods.size() > 255)
        __builtin_trap();  // one count byte
    // A failed sub-negotiation leaves the bytes where they were, so the request is then read from
    // them as on the road without authentication.
    const auto auth = socks5::Socks5Parser::parse_auth_request(sent);
    if (auth && (auth->username.size() > 255 || auth->password.size() > 255))
        __builtin_trap();  // one length byte each
    const auto request = socks5::Socks5Parser::parse_request(sent);
    if (request && request->address_type == socks5::AddressType::DomainName && request->address.size() > 255)
        __builtin_trap();
    if (request) {
        // The reply for the address the client asked for must encode.
        (void)socks5::encode_reply(socks5::ReplyCode::Succeeded, request->address, request->port);
    }
    return 0;
}
