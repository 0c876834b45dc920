#pragma once

#include "kestrow/net/tls_stream_adapter.hpp"
#include "kestrow/protocols/engines/http1/http1_response.hpp"
#include "kestrow/protocols/engines/pipeline/rule_context.hpp"
#include "kestrow/utils/http_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>

// Where an answer the proxy makes up itself goes: whatever carries the client's side of one
// request (an HTTP/1 connection today, one stream of a multiplexed connection later).
namespace kestrow::protocols::shared {

class ClientResponder {
  public:
    virtual ~ClientResponder() = default;

    // Runs the context's buffered response rules on `response` and writes it through the response
    // limiter; `response` then holds the answer as it went out.
    virtual boost::asio::awaitable<utils::Result<void>> send(http1::Http1Response& response,
                                                             const pipeline::ForwardRuleContext& context) = 0;

    // Ends the writing side so the client sees its request end without an answer.
    virtual boost::asio::awaitable<utils::Result<void>> shutdown() = 0;

    // The stream whose end tells that the client went away, watched while a response breakpoint
    // holds the answer; none when there is no such stream.
    virtual net::AnyByteStream* client_watch() = 0;

  protected:
    ClientResponder() = default;
    ClientResponder(const ClientResponder&) = default;
    ClientResponder& operator=(const ClientResponder&) = default;
};

// The answer written on an HTTP/1 client stream (the proxy port's TCP stream or the decrypted
// stream of an intercepted connection). Borrows the stream.
class Http1StreamResponder final : public ClientResponder {
  public:
    explicit Http1StreamResponder(net::AnyByteStream& stream) : stream_(stream) {}

    boost::asio::awaitable<utils::Result<void>> send(http1::Http1Response& response,
                                                     const pipeline::ForwardRuleContext& context) override;
    boost::asio::awaitable<utils::Result<void>> shutdown() override;
    net::AnyByteStream* client_watch() override { return &stream_; }

  private:
    net::AnyByteStream& stream_;
};

}  // namespace kestrow::protocols::shared
