#include "engines/http2/h2_client_connection.hpp"

#include "engines/http2/h2_stream_handles.hpp"

#include <boost/asio/dispatch.hpp>

namespace kestrow::protocols::http2 {

namespace asio = boost::asio;

namespace {

asio::awaitable<utils::Result<std::shared_ptr<ClientStream>>> h2_open_on_strand(
    std::shared_ptr<H2ConnectionCore> core, RequestHead head) {
    auto opened = core->open(head);
    if (!opened)
        co_return std::unexpected(std::move(opened.error()));
    co_return std::make_shared<H2ClientStream>(core, std::move(*opened));
}

}  // namespace

H2ClientConnection::~H2ClientConnection() {
    asio::dispatch(core_->strand(), [core = core_] { core->close(false); });
}

asio::awaitable<utils::Result<std::shared_ptr<ClientStream>>> H2ClientConnection::open(RequestHead head) {
    return h2_on_strand(core_->strand(), h2_open_on_strand(core_, std::move(head)));
}

void H2ClientConnection::close() {
    asio::dispatch(core_->strand(), [core = core_] { core->close(false); });
}

asio::awaitable<utils::Result<std::shared_ptr<ClientConnection>>> ClientConnection::handshake(
    net::AnyByteStream stream, asio::strand<asio::any_io_executor> executor, ConnectionSettings settings) {
    const auto core =
        std::make_shared<H2ConnectionCore>(executor, std::move(stream), H2Side::Client, settings);
    auto shaken = co_await h2_on_strand(executor, core->client_handshake());
    if (!shaken)
        co_return std::unexpected(std::move(shaken.error()));
    co_return std::make_shared<H2ClientConnection>(core);
}

}  // namespace kestrow::protocols::http2
