#pragma once

#include "engines/http2/h2_signal.hpp"
#include "kestrow/protocols/engines/http2/h2_session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <nghttp2/nghttp2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

// The machinery shared by both sides of an HTTP/2 connection: one nghttp2 session, a reader that feeds
// it from the byte stream, a writer that drains it into the stream, and the per-stream queues that
// turn nghttp2's callbacks into awaitable calls. Everything here runs on the connection's strand.
namespace kestrow::protocols::http2 {

// One stream's state, shared by the connection (while nghttp2 knows the stream) and the Stream
// object handed out.
struct H2StreamState {
    H2StreamState(const H2Strand& strand, std::int32_t stream_id) : changed(strand), id(stream_id) {}

    H2Signal changed;
    // Woken only when the stream closes, so that a watcher of its end is not woken by every other
    // change; made by the first wait for the end.
    std::optional<H2Signal> closing;
    std::int32_t id;

    // Header block being received, pseudo-headers included, and its size for the list limit.
    HeaderList block;
    std::size_t block_bytes = 0;
    // Server: the request head; client: response heads not yet read.
    RequestHead request;
    bool request_received = false;
    std::deque<ResponseHead> heads;
    bool final_head_received = false;

    // Received DATA not yet taken by the reader (and not yet acknowledged to the peer).
    std::deque<std::vector<std::uint8_t>> received;
    std::size_t received_bytes = 0;
    bool received_end = false;
    HeaderList trailers;

    // Outgoing body bytes waiting for the peer's window; `send_end` once our side is fully queued.
    std::deque<std::vector<std::uint8_t>> outgoing;
    std::size_t outgoing_offset = 0;
    std::size_t outgoing_bytes = 0;
    bool has_body_source = false;
    bool body_deferred = false;
    bool send_end = false;
    bool end_stream_sent = false;
    std::optional<HeaderList> outgoing_trailers;
    // Server: a response head (interim or final) was submitted / the final one was.
    bool answered = false;
    bool final_response_sent = false;

    // Payload bytes of the stream's HEADERS and DATA frames received and sent, not yet taken.
    std::uint64_t payload_received = 0;
    std::uint64_t payload_sent = 0;

    // Handed out by accept (server); dropped by its last owner while still open.
    bool taken = false;
    bool abandoned = false;
    bool closed = false;
    std::optional<utils::HttpError> error;
};

enum class H2Side : std::uint8_t { Server, Client };

class H2ConnectionCore : public std::enable_shared_from_this<H2ConnectionCore> {
  public:
    H2ConnectionCore(H2Strand strand, net::AnyByteStream stream, H2Side side, ConnectionSettings settings);
    ~H2ConnectionCore();
    H2ConnectionCore(const H2ConnectionCore&) = delete;
    H2ConnectionCore& operator=(const H2ConnectionCore&) = delete;

    const H2Strand& strand() const { return strand_; }
    const ConnectionSettings& settings() const { return settings_; }

    // Handshakes; both run on the strand and start the reader and writer when they succeed.
    boost::asio::awaitable<utils::Result<void>> server_handshake();
    boost::asio::awaitable<utils::Result<void>> client_handshake();

    // Server: the next stream whose request head arrived; none at the end of the connection.
    boost::asio::awaitable<utils::Result<std::shared_ptr<H2StreamState>>> accept();
    // Client: opens a request stream.
    utils::Result<std::shared_ptr<H2StreamState>> open(const RequestHead& head);
    bool usable() const;
    // GOAWAY(NO_ERROR); the connection ends once the open streams are done. `refuse_waiting` resets
    // the streams that arrived but were never taken (nobody will take them any more).
    void close(bool refuse_waiting);

    // Stream operations (callers on the strand).
    boost::asio::awaitable<utils::Result<std::optional<std::vector<std::uint8_t>>>> read_data(
        std::shared_ptr<H2StreamState> stream);
    boost::asio::awaitable<utils::Result<void>> send_data(std::shared_ptr<H2StreamState> stream,
                                                          std::span<const std::uint8_t> bytes,
                                                          bool end_stream);
    // The same, queueing `bytes` as they are.
    boost::asio::awaitable<utils::Result<void>> send_owned_data(std::shared_ptr<H2StreamState> stream,
                                                                std::vector<std::uint8_t> bytes,
                                                                bool end_stream);
    boost::asio::awaitable<utils::Result<void>> send_trailers(std::shared_ptr<H2StreamState> stream,
                                                              HeaderList trailers);
    boost::asio::awaitable<utils::Result<void>> send_response(std::shared_ptr<H2StreamState> stream,
                                                              ResponseHead head);
    boost::asio::awaitable<utils::Result<ResponseHead>> read_response(std::shared_ptr<H2StreamState> stream);
    boost::asio::awaitable<void> wait_closed(std::shared_ptr<H2StreamState> stream);
    boost::asio::awaitable<bool> wait_end_sent(std::shared_ptr<H2StreamState> stream);
    void reset(H2StreamState& stream, std::uint32_t error_code);
    // The stream's last owner let go of it, or will read nothing more of it.
    void abandon(H2StreamState& stream);

    // Observation for tests and diagnostics.
    std::size_t received_unconsumed_bytes() const;
    std::size_t queued_send_bytes() const;
    std::size_t open_streams() const { return streams_.size(); }
    bool ended() const { return ended_; }

    // nghttp2 callbacks (static trampolines call these).
    int on_begin_headers(const nghttp2_frame& frame);
    int on_header(const nghttp2_frame& frame, std::string_view name, std::string_view value);
    int on_frame_recv(const nghttp2_frame& frame);
    int on_frame_send(const nghttp2_frame& frame);
    int on_data_chunk(std::int32_t stream_id, const std::uint8_t* data, std::size_t length);
    int on_stream_close(std::int32_t stream_id, std::uint32_t error_code);
    ssize_t read_body(std::int32_t stream_id, std::size_t length, std::uint32_t* flags);
    // Writes a DATA frame read_body sized: its header and the payload, taken from the stream's queue,
    // straight into the batch being flushed.
    int write_data_frame(const nghttp2_frame& frame, const std::uint8_t* header, std::size_t length);

  private:
    struct SessionDeleter {
        void operator()(nghttp2_session* session) const { nghttp2_session_del(session); }
    };

    utils::Result<void> create_session();
    // One read from the stream fed to nghttp2; an error ends the reading.
    boost::asio::awaitable<utils::Result<void>> read_and_feed();
    boost::asio::awaitable<void> reader_loop();
    boost::asio::awaitable<void> writer_loop();
    // Writes whatever nghttp2 has to send in one write; false when the write failed.
    boost::asio::awaitable<bool> flush_once(std::vector<std::uint8_t>& out);
    void start_driver();
    void wake_writer() { writer_wake_.notify(); }
    // Ends the connection: every open stream fails (or ends, when it had received everything).
    void finish(std::optional<utils::HttpError> failure);
    void close_transport();
    void close_socket();
    // Reads into `read_buffer_` / writes `bytes` on the transport strand; both complete on the caller's.
    boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> transport_read();
    boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> transport_write(
        boost::asio::const_buffer bytes);
    // Waits for room in the stream's send queue; an error when the stream cannot take more.
    boost::asio::awaitable<utils::Result<void>> await_send_room(H2StreamState& stream);
    void resume_body(H2StreamState& stream);
    void discard_received(H2StreamState& stream);
    void fail_stream(H2StreamState& stream, utils::HttpError error);
    // Wakes the waiters of a stream that has just closed.
    static void notify_closed(H2StreamState& stream);
    std::shared_ptr<H2StreamState> find(std::int32_t stream_id) const;
    void note_rapid_reset();
    // Our side of `stream` is out while the peer still sends: the rest of its body is declined.
    void decline_rest(const H2StreamState& stream);
    void ping_for_declines();
    void send_declines();
    void drop_from_accept_queue(std::int32_t stream_id);

    H2Strand strand_;
    // The byte stream is used only on this strand of its own, so that its work (a TLS session's
    // encryption, decryption and system calls) runs beside the connection's HTTP/2 work rather than
    // between its steps; nghttp2 stays on `strand_`.
    H2Strand transport_;
    net::AnyByteStream stream_;
    H2Side side_;
    ConnectionSettings settings_;
    H2Signal writer_wake_;
    H2Signal accept_wake_;
    std::unordered_map<std::int32_t, std::shared_ptr<H2StreamState>> streams_;
    std::deque<std::shared_ptr<H2StreamState>> accept_queue_;
    std::deque<std::chrono::steady_clock::time_point> early_resets_;
    std::vector<std::uint8_t> read_buffer_;
    // Streams whose RST_STREAM(NO_ERROR) waits for the acknowledgement of the PING sent after their
    // answers, and those whose answers went out after that PING (they wait for the next one).
    std::vector<std::int32_t> declines_pinged_;
    std::vector<std::int32_t> declines_next_;
    bool decline_ping_out_ = false;
    // The batch flush_once is filling, while it asks nghttp2 for frames.
    std::vector<std::uint8_t>* flush_out_ = nullptr;
    bool settings_received_ = false;
    bool goaway_received_ = false;
    bool goaway_sent_ = false;
    bool transport_closed_ = false;
    bool last_flush_wrote_ = false;
    std::string write_error_;
    utils::HttpError::IoCause write_cause_ = utils::HttpError::IoCause::None;
    bool ended_ = false;
    // Why the connection failed (protocol error, GOAWAY with an error, lost transport).
    std::optional<utils::HttpError> failure_;
    // Declared last: the session goes first, while everything its callbacks could touch still exists.
    std::unique_ptr<nghttp2_session, SessionDeleter> session_;
};

// Runs `operation` on `strand`: in the calling coroutine when that coroutine belongs to the strand,
// otherwise spawned there and awaited. The coroutine's executor decides, not the thread: a thread may be
// inside the strand while running a coroutine of another executor, whose waits would resume elsewhere.
template <class T>
boost::asio::awaitable<T> h2_on_strand(const H2Strand& strand, boost::asio::awaitable<T> operation) {
    const auto caller = co_await boost::asio::this_coro::executor;
    if (const auto* own = caller.template target<H2Strand>(); own != nullptr && *own == strand)
        co_return co_await std::move(operation);
    auto spawned = boost::asio::co_spawn(strand, std::move(operation), boost::asio::use_awaitable);
    co_return co_await std::move(spawned);
}

}  // namespace kestrow::protocols::http2
