// The chunked relay checked against the strict chunked reader: whatever the relay lets through to
// the peer, the strict reader must accept.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "http1_test_support.hpp"
#include "kestrow/protocols/engines/http1/body_relay.hpp"
#include "kestrow/protocols/engines/http1/parser.hpp"

namespace http1 = kestrow::protocols::http1;
using http1::testing::ScriptedStream;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    std::string relayed;
    {
        boost::asio::io_context io;
        ScriptedStream reader(io.get_executor(), {body});
        ScriptedStream writer(io.get_executor(), {});
        http1::testing::RecordingLimiter limiter;
        http1::ReadBuffer buffer;
        const auto relay = http1::testing::run(
            io, http1::stream_http_body(std::nullopt, reader, writer, buffer, limiter, nullptr, nullptr, true,
                                        http1::MessageSide::Response));
        if (!relay)
            return 0;
        relayed = writer.written();
    }
    boost::asio::io_context io;
    ScriptedStream reader(io.get_executor(), {relayed});
    http1::ReadBuffer buffer;
    const auto strict = http1::testing::run(
        io, http1::Http1Parser::parse_chunked_body(reader, buffer, std::uint64_t{1} << 40));
    if (!strict)
        __builtin_trap();  // the relay passed on framing the strict reader refuses
    return 0;
}
