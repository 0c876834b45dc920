#include "kestrow/protocols/engines/http2/stream_channels.hpp"

#include "engines/http2/stream_channel_base.hpp"
#include "kestrow/protocols/engines/http1/ascii.hpp"
#include "kestrow/protocols/engines/http1/message_framing.hpp"
#include "kestrow/protocols/engines/http2/stream_heads.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fmt/format.h>

#include <iterator>
#include <utility>

namespace kestrow::protocols::http2 {

namespace {

namespace asio = boost::asio;

constexpr std::uint32_t channel_reset_no_error = 0x0;

// The client's request body as HTTP/1 bytes; the response written to it goes out on the stream.
class ClientStreamChannel final : public detail::StreamChannelBase {
  public:
    ClientStreamChannel(std::shared_ptr<ServerStream> stream, std::string request_method,
                        asio::any_io_executor executor)
        : StreamChannelBase(std::move(executor)),
          stream_(std::move(stream)),
          written_(http1::MessageSide::Response, std::move(request_method)) {
        const auto framing = http1::request_body_framing(http1_request_from(stream_->request()));
        body_chunked_ = framing.mode == http1::BodyMode::Chunked;
        body_absent_ = framing.mode == http1::BodyMode::None;
    }

    ~ClientStreamChannel() override {
        // A response left unfinished must not keep the client waiting.
        if (!response_complete_ && !stream_->closed())
            stream_->reset(detail::channel_reset_internal_error);
    }

    asio::awaitable<boost::system::error_code> shutdown() override {
        if (written_.complete() || response_complete_) {
            // The exchange is over: a client still uploading is asked to stop once the answer is out.
            stream_->stop_reading();
            co_return boost::system::error_code();
        }
        if (!written_any_) {
            // Ended on purpose before any answer (a rule's network error): no fault of ours.
            if (!stream_->closed())
                stream_->reset(channel_reset_no_error);
            co_return boost::system::error_code();
        }
        std::vector<WrittenPart> parts;
        if (!written_.head_complete() || !written_.finish(parts)) {
            abandon();
            co_return boost::system::error_code();
        }
        co_return co_await send_now(std::move(parts));
    }

    bool has_spoken() const override { return gone_.raised() || (!response_complete_ && stream_->closed()); }

    void stream_closed() override {
        if (!response_complete_)
            gone_.raise();
    }

  protected:
    asio::awaitable<boost::system::error_code> produce(std::vector<std::uint8_t>& out, bool& ended) override {
        if (body_absent_) {
            ended = true;
            co_return boost::system::error_code();
        }
        auto piece = co_await stream_->read_data();
        if (!piece) {
            gone_.raise();
            co_return detail::client_stream_lost_error();
        }
        if (!append_http1_body_piece(out, std::move(*piece), body_chunked_, stream_->trailers()))
            co_return boost::system::error_code();
        ended = true;
        co_return boost::system::error_code();
    }

    // The request body as the client sent it: its pieces, then the end with the trailers.
    asio::awaitable<message::ReceivedPart> next_part() override {
        if (body_absent_ || body_read_)
            co_return message::ReceivedPart{asio::error::make_error_code(asio::error::eof), {}};
        for (;;) {
            auto piece = co_await stream_->read_data();
            if (!piece) {
                gone_.raise();
                co_return message::ReceivedPart{detail::client_stream_lost_error(), {}};
            }
            if (*piece) {
                if ((*piece)->empty())
                    continue;
                co_return message::ReceivedPart{{}, WrittenPart(WrittenBody{std::move(**piece)})};
            }
            body_read_ = true;
            co_return message::ReceivedPart{
                {}, WrittenPart(WrittenEnd{http1_trailer_fields(stream_->trailers())})};
        }
    }

    utils::Result<void> take_written(std::span<const std::uint8_t> bytes,
                                     std::vector<WrittenPart>& parts) override {
        written_any_ = written_any_ || !bytes.empty();
        return written_.feed(bytes, parts);
    }

    bool receives_parts() const override { return true; }

    utils::Result<void> take_part(WrittenPart part, std::vector<WrittenPart>& parts) override {
        written_any_ = true;
        return written_.take_part(std::move(part), parts);
    }

    asio::awaitable<detail::SentPart> send_part(WrittenPart& part, const WrittenPart* next) override {
        detail::SentPart sent;
        utils::Result<void> outcome;
        if (auto* response = std::get_if<http1::Http1Response>(&part)) {
            const bool interim = response->status >= 100 && response->status < 200;
            ResponseHead head = h2_response_from_http1(*response);
            if (!interim && ends_without_trailers(next)) {
                head.end_stream = true;
                sent.took_next = true;
                response_complete_ = true;
            }
            outcome = co_await stream_->send_response(std::move(head));
        } else if (auto* body = std::get_if<WrittenBody>(&part)) {
            const bool last = ends_without_trailers(next);
            if (last) {
                sent.took_next = true;
                response_complete_ = true;
            }
            outcome = co_await stream_->send_owned_data(std::move(body->bytes), last);
        } else if (auto* end = std::get_if<WrittenEnd>(&part)) {
            response_complete_ = true;
            if (end->trailers.empty())
                outcome = co_await stream_->send_data({}, true);
            else
                outcome = co_await stream_->send_trailers(h2_trailers_from_http1(end->trailers));
        } else {
            outcome = std::unexpected(utils::HttpError::Internal("a request written as a response"));
        }
        if (!outcome) {
            response_complete_ = false;
            gone_.raise();
            sent.error = detail::client_stream_lost_error();
        } else if (response_complete_) {
            // The write that ends the answer completes once the answer is out, as a socket write
            // completes once the socket took it: what the stream carried is then all counted. A
            // stream closed before its end went out (reset, or its connection gone) did not carry
            // the answer whole: the write fails as for a client that went away.
            if (!co_await stream_->wait_end_sent()) {
                response_complete_ = false;
                gone_.raise();
                sent.error = detail::client_stream_lost_error();
            }
        }
        co_return sent;
    }

    std::optional<net::TransferredBytes> take_transferred() override { return stream_->take_transferred(); }

    boost::system::error_code lost_error() const override { return detail::client_stream_lost_error(); }

    void watch_close() override {
        if (std::exchange(watching_, true))
            return;
        asio::co_spawn(executor_, detail::watch_stream_close(stream_, weak_from_this()), asio::detached);
    }

    void abandon() override {
        if (!stream_->closed())
            stream_->reset(detail::channel_reset_internal_error);
    }

  private:
    std::shared_ptr<ServerStream> stream_;
    WrittenMessage written_;
    bool body_chunked_ = false;
    bool body_absent_ = false;
    // The end of the request body was handed over as a part.
    bool body_read_ = false;
    bool written_any_ = false;
    // Our side of the stream has ended (or is ending) with the whole response.
    bool response_complete_ = false;
    bool watching_ = false;
};

}  // namespace

std::shared_ptr<net::ByteChannel> client_stream_channel(std::shared_ptr<ServerStream> stream,
                                                        std::string request_method,
                                                        boost::asio::any_io_executor executor) {
    return std::make_shared<ClientStreamChannel>(std::move(stream), std::move(request_method),
                                                 std::move(executor));
}

}  // namespace kestrow::protocols::http2
