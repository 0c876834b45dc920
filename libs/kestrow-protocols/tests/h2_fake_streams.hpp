#pragma once

// In-memory HTTP/2 streams and an upstream connection for the stream channel tests: they keep what
// is sent on them and hand out what a test scripts, on one io_context, without any network.

#include "kestrow/protocols/engines/http2/h2_session.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrow::protocols::http2::testing {

namespace asio = boost::asio;

// Wakes every coroutine waiting for a change.
class FakeChange {
  public:
    explicit FakeChange(asio::any_io_executor executor) : executor_(std::move(executor)) {}
    asio::awaitable<void> wait() {
        asio::steady_timer timer(executor_, asio::steady_timer::time_point::max());
        auto place = waiting_.insert(waiting_.end(), &timer);
        (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        waiting_.erase(place);
    }
    void notify() {
        for (auto* timer : waiting_)
            timer->cancel();
    }

  private:
    asio::any_io_executor executor_;
    std::list<asio::steady_timer*> waiting_;
};

// What one side sent on a stream, in order.
struct SentData {
    std::string bytes;
    bool end_stream = false;
};
struct SentTrailers {
    HeaderList fields;
};
using SentEvent = std::variant<ResponseHead, SentData, SentTrailers>;

inline std::string describe_fields(const HeaderList& fields) {
    std::string text;
    for (const auto& field : fields)
        text += " [" + field.name + ": " + field.value + "]";
    return text;
}

// One line per sent frame group, e.g. "HEAD 200 end=0 [content-length: 5]" or "DATA 'hello' end=1".
inline std::vector<std::string> describe_sent(const std::vector<SentEvent>& events) {
    std::vector<std::string> lines;
    for (const auto& event : events) {
        if (const auto* head = std::get_if<ResponseHead>(&event))
            lines.push_back("HEAD " + std::to_string(head->status) +
                            " end=" + std::to_string(head->end_stream) + describe_fields(head->headers));
        else if (const auto* data = std::get_if<SentData>(&event))
            lines.push_back("DATA '" + data->bytes + "' end=" + std::to_string(data->end_stream));
        else
            lines.push_back("TRAILERS" + describe_fields(std::get<SentTrailers>(event).fields));
    }
    return lines;
}

// The peer's body: pieces, then an end (with trailers) or a reset.
struct PeerEnd {
    HeaderList trailers;
};
struct PeerReset {};
using PeerPiece = std::variant<std::string, PeerEnd, PeerReset>;

template <class Base>
class FakeStreamOf : public Base {
  public:
    explicit FakeStreamOf(asio::any_io_executor executor) : change_(executor) {}

    // Test side.
    void peer_sends(PeerPiece piece) {
        if (std::holds_alternative<PeerReset>(piece))
            peer_reset();
        else
            incoming_.push_back(std::move(piece));
        change_.notify();
    }
    void peer_reset() {
        reset_by_peer_ = true;
        closed_ = true;
        change_.notify();
    }
    void release_sends() {
        block_sends = false;
        change_.notify();
    }
    bool block_sends = false;
    std::vector<SentEvent> sent;
    std::optional<std::uint32_t> reset_code;

    // The stream.
    asio::awaitable<utils::Result<std::optional<std::vector<std::uint8_t>>>> read_data() override {
        for (;;) {
            // Pieces that came before a reset are still handed out.
            if (reset_code || (reset_by_peer_ && incoming_.empty()))
                co_return std::unexpected(utils::HttpError::Http2StreamError("stream reset"));
            if (!incoming_.empty()) {
                PeerPiece piece = std::move(incoming_.front());
                incoming_.pop_front();
                if (auto* text = std::get_if<std::string>(&piece))
                    co_return std::optional<std::vector<std::uint8_t>>(
                        std::vector<std::uint8_t>(text->begin(), text->end()));
                trailers_ = std::get<PeerEnd>(piece).trailers;
                peer_ended_ = true;
                close_if_done();
                co_return std::optional<std::vector<std::uint8_t>>();
            }
            co_await change_.wait();
        }
    }
    const HeaderList& trailers() const override { return trailers_; }

    asio::awaitable<utils::Result<void>> send_data(std::span<const std::uint8_t> bytes,
                                                   bool end_stream) override {
        std::string copy(bytes.begin(), bytes.end());
        while (block_sends && !closed_)
            co_await change_.wait();
        if (closed_)
            co_return std::unexpected(utils::HttpError::Http2StreamError("stream closed"));
        sent.emplace_back(SentData{std::move(copy), end_stream});
        if (end_stream)
            end_ours();
        co_return utils::Result<void>();
    }
    asio::awaitable<utils::Result<void>> send_trailers(HeaderList fields) override {
        if (closed_)
            co_return std::unexpected(utils::HttpError::Http2StreamError("stream closed"));
        sent.emplace_back(SentTrailers{std::move(fields)});
        end_ours();
        co_return utils::Result<void>();
    }
    void reset(std::uint32_t error_code) override {
        if (!reset_code)
            reset_code = error_code;
        closed_ = true;
        change_.notify();
    }
    void stop_reading() override { stopped_reading = true; }
    bool stopped_reading = false;
    asio::awaitable<void> wait_closed() override {
        while (!closed_)
            co_await change_.wait();
    }
    // What is sent goes out at once.
    asio::awaitable<bool> wait_end_sent() override {
        while (!we_ended_ && !closed_)
            co_await change_.wait();
        co_return we_ended_;
    }
    bool closed() const override { return closed_; }
    // No frames: nothing to count.
    net::TransferredBytes take_transferred() override { return {}; }

  protected:
    void end_ours() {
        we_ended_ = true;
        change_.notify();
        close_if_done();
    }
    void close_if_done() {
        if (we_ended_ && peer_ended_) {
            closed_ = true;
            change_.notify();
        }
    }
    bool peer_ended_ = false;
    FakeChange change_;

  private:
    std::deque<PeerPiece> incoming_;
    HeaderList trailers_;
    bool reset_by_peer_ = false;
    bool we_ended_ = false;
    bool closed_ = false;
};

class FakeServerStream final : public FakeStreamOf<ServerStream> {
  public:
    FakeServerStream(asio::any_io_executor executor, RequestHead head)
        : FakeStreamOf(std::move(executor)), request_(std::move(head)) {
        peer_ended_ = request_.end_stream;
    }
    const RequestHead& request() const override { return request_; }
    asio::awaitable<utils::Result<void>> send_response(ResponseHead head) override {
        if (closed())
            co_return std::unexpected(utils::HttpError::Http2StreamError("stream closed"));
        const bool end = head.end_stream;
        sent.emplace_back(std::move(head));
        if (end)
            end_ours();
        co_return utils::Result<void>();
    }

  private:
    RequestHead request_;
};

class FakeClientStream final : public FakeStreamOf<ClientStream> {
  public:
    FakeClientStream(asio::any_io_executor executor, RequestHead head)
        : FakeStreamOf(std::move(executor)), request(std::move(head)) {
        if (request.end_stream)
            end_ours();
    }
    // Test side: the origin's heads.
    void peer_answers(ResponseHead head) {
        if (head.end_stream)
            peer_ends_with_head();
        final_received_ = final_received_ || head.status >= 200;
        heads_.push_back(std::move(head));
        change_.notify();
    }
    asio::awaitable<utils::Result<ResponseHead>> read_response() override {
        for (;;) {
            if (!heads_.empty()) {
                ResponseHead head = std::move(heads_.front());
                heads_.pop_front();
                co_return head;
            }
            if (closed())
                co_return std::unexpected(utils::HttpError::Http2StreamError("stream reset"));
            co_await change_.wait();
        }
    }
    bool final_response_received() const override { return final_received_; }
    RequestHead request;

  private:
    bool final_received_ = false;
    void peer_ends_with_head() {
        peer_ended_ = true;
        close_if_done();
    }
    std::deque<ResponseHead> heads_;
};

class FakeClientConnection final : public ClientConnection {
  public:
    explicit FakeClientConnection(asio::any_io_executor executor) : executor_(std::move(executor)) {}
    asio::awaitable<utils::Result<std::shared_ptr<ClientStream>>> open(RequestHead head) override {
        if (refuse)
            co_return std::unexpected(utils::HttpError::Http2StreamError("connection is going away"));
        auto stream = std::make_shared<FakeClientStream>(executor_, std::move(head));
        opened.push_back(stream);
        co_return std::shared_ptr<ClientStream>(stream);
    }
    bool usable() const override { return !refuse; }
    void close() override { refuse = true; }

    bool refuse = false;
    std::vector<std::shared_ptr<FakeClientStream>> opened;

  private:
    asio::any_io_executor executor_;
};

}  // namespace kestrow::protocols::http2::testing
