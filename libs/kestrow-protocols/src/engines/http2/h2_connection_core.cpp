#include "engines/http2/h2_connection_core.hpp"

#include "engines/http2/h2_header_fields.hpp"
#include "kestrow/utils/log.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>
#include <variant>

namespace kestrow::protocols::http2 {

namespace asio = boost::asio;

namespace {

// nghttp2 hands over one frame per mem_send call; up to this many bytes go out in one write. Each
// write costs a turn through the writer, the transport and a system call, all on the connection's
// thread: a large download goes in few, large writes.
constexpr std::size_t kH2WriteBatchBytes = 256 * 1024;
// A read takes what has arrived, up to the first size; a read that filled it switches the connection
// to the second, so a bulk transfer is read and fed to nghttp2 in few large steps while a quiet
// connection keeps a small buffer.
constexpr std::size_t kH2ReadBufferBytes = 64 * 1024;
constexpr std::size_t kH2BulkReadBufferBytes = 256 * 1024;
// DATA payloads of this size make frames of exactly one TLS record's plaintext (16 KiB with the
// 9-byte frame header), so a batch of frames leaves in whole records instead of each frame
// spilling a few bytes into a record of their own.
constexpr std::size_t kH2DataPayloadBytes = 16384 - 9;
// The most received bytes of one stream handed to its reader at once: a relay moves a large body in
// pieces of this size, which the default send queue takes whole.
constexpr std::size_t kH2ReadMergeBytes = 256 * 1024;
constexpr std::size_t kH2ReadMergeFirstBytes = 64 * 1024;
// The payload of the PINGs that clear the way for declining the rest of an upload.
constexpr std::array<std::uint8_t, 8> kH2DeclinePing{'d', 'e', 'c', 'l', 'i', 'n', 'e', 's'};

H2ConnectionCore& h2_core_of(void* user_data) {
    return *static_cast<H2ConnectionCore*>(user_data);
}

// The callbacks must not let an exception cross nghttp2's C frames.
template <class Call>
auto h2_guarded(Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (...) {
        return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
}

int h2_on_begin_headers_cb(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    return h2_guarded([&] { return h2_core_of(user_data).on_begin_headers(*frame); });
}

int h2_on_header_cb(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                    std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                    std::uint8_t, void* user_data) {
    return h2_guarded([&] {
        return h2_core_of(user_data).on_header(
            *frame, std::string_view(reinterpret_cast<const char*>(name), name_length),
            std::string_view(reinterpret_cast<const char*>(value), value_length));
    });
}

int h2_on_frame_recv_cb(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    return h2_guarded([&] { return h2_core_of(user_data).on_frame_recv(*frame); });
}

int h2_on_frame_send_cb(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    return h2_guarded([&] { return h2_core_of(user_data).on_frame_send(*frame); });
}

int h2_on_data_chunk_cb(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                        std::size_t length, void* user_data) {
    return h2_guarded([&] { return h2_core_of(user_data).on_data_chunk(stream_id, data, length); });
}

int h2_on_stream_close_cb(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code,
                          void* user_data) {
    return h2_guarded([&] { return h2_core_of(user_data).on_stream_close(stream_id, error_code); });
}

ssize_t h2_read_body_cb(nghttp2_session*, std::int32_t stream_id, std::uint8_t*, std::size_t length,
                        std::uint32_t* flags, nghttp2_data_source*, void* user_data) {
    return h2_guarded([&] { return h2_core_of(user_data).read_body(stream_id, length, flags); });
}

int h2_send_data_cb(nghttp2_session*, nghttp2_frame* frame, const std::uint8_t* framehd, std::size_t length,
                    nghttp2_data_source*, void* user_data) {
    return h2_guarded([&] { return h2_core_of(user_data).write_data_frame(*frame, framehd, length); });
}

ssize_t h2_data_length_cb(nghttp2_session*, std::uint8_t, std::int32_t, std::int32_t session_window,
                          std::int32_t stream_window, std::uint32_t max_frame_size, void*) {
    const auto windows = std::min(session_window, stream_window);
    const auto length = std::min<std::int64_t>(
        {static_cast<std::int64_t>(kH2DataPayloadBytes), windows, static_cast<std::int64_t>(max_frame_size)});
    return static_cast<ssize_t>(std::max<std::int64_t>(length, 1));
}

nghttp2_data_provider h2_body_provider() {
    nghttp2_data_provider provider{};
    provider.read_callback = h2_read_body_cb;
    return provider;
}

utils::HttpError h2_stream_error(std::string text) {
    return utils::HttpError::Http2StreamError(std::move(text));
}

bool h2_clean_end_of_stream(const boost::system::error_code& error) {
    return error == asio::error::eof || error == asio::ssl::error::stream_truncated;
}

// The read failed because the transport ended (see read_and_feed).
bool h2_stream_ended(const utils::HttpError& error) {
    return error.kind() == utils::HttpError::Kind::Io &&
           error.io_cause() == utils::HttpError::IoCause::EndOfStream;
}

// Awaits one coroutine holding the core, so the core lives as long as its driver.
asio::awaitable<void> h2_run_holding(std::shared_ptr<H2ConnectionCore> core, asio::awaitable<void> loop) {
    co_await std::move(loop);
    core.reset();
}

}  // namespace

H2ConnectionCore::H2ConnectionCore(H2Strand strand, net::AnyByteStream stream, H2Side side,
                                   ConnectionSettings settings)
    : strand_(std::move(strand)),
      transport_(asio::make_strand(strand_.get_inner_executor())),
      stream_(std::move(stream)),
      side_(side),
      settings_(settings),
      writer_wake_(strand_),
      accept_wake_(strand_),
      read_buffer_(kH2ReadBufferBytes) {}

H2ConnectionCore::~H2ConnectionCore() = default;

utils::Result<void> H2ConnectionCore::create_session() {
    nghttp2_session_callbacks* raw_callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&raw_callbacks) != 0)
        return std::unexpected(utils::HttpError::Http2FrameError("out of memory"));
    const std::unique_ptr<nghttp2_session_callbacks, decltype(&nghttp2_session_callbacks_del)> callbacks(
        raw_callbacks, &nghttp2_session_callbacks_del);
    nghttp2_session_callbacks_set_on_begin_headers_callback(raw_callbacks, h2_on_begin_headers_cb);
    nghttp2_session_callbacks_set_on_header_callback(raw_callbacks, h2_on_header_cb);
    nghttp2_session_callbacks_set_on_frame_recv_callback(raw_callbacks, h2_on_frame_recv_cb);
    nghttp2_session_callbacks_set_on_frame_send_callback(raw_callbacks, h2_on_frame_send_cb);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(raw_callbacks, h2_on_data_chunk_cb);
    nghttp2_session_callbacks_set_on_stream_close_callback(raw_callbacks, h2_on_stream_close_cb);
    nghttp2_session_callbacks_set_data_source_read_length_callback(raw_callbacks, h2_data_length_cb);
    nghttp2_session_callbacks_set_send_data_callback(raw_callbacks, h2_send_data_cb);

    nghttp2_option* raw_option = nullptr;
    if (nghttp2_option_new(&raw_option) != 0)
        return std::unexpected(utils::HttpError::Http2FrameError("out of memory"));
    const std::unique_ptr<nghttp2_option, decltype(&nghttp2_option_del)> option(raw_option,
                                                                                &nghttp2_option_del);
    // Received DATA is acknowledged only when the reader takes it.
    nghttp2_option_set_no_auto_window_update(raw_option, 1);

    nghttp2_session* raw_session = nullptr;
    const int created = side_ == H2Side::Server
                            ? nghttp2_session_server_new2(&raw_session, raw_callbacks, this, raw_option)
                            : nghttp2_session_client_new2(&raw_session, raw_callbacks, this, raw_option);
    if (created != 0)
        return std::unexpected(utils::HttpError::Http2FrameError(nghttp2_strerror(created)));
    session_.reset(raw_session);

    std::vector<nghttp2_settings_entry> entries{
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, settings_.stream_receive_window},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, settings_.max_header_list_size},
    };
    if (side_ == H2Side::Server)
        entries.push_back({NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, settings_.max_concurrent_streams});
    else
        entries.push_back({NGHTTP2_SETTINGS_ENABLE_PUSH, 0});
    if (const int rv =
            nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, entries.data(), entries.size());
        rv != 0)
        return std::unexpected(utils::HttpError::Http2FrameError(nghttp2_strerror(rv)));
    const auto connection_window = static_cast<std::int32_t>(
        std::min<std::uint32_t>(settings_.connection_receive_window, NGHTTP2_MAX_WINDOW_SIZE));
    if (connection_window > NGHTTP2_INITIAL_CONNECTION_WINDOW_SIZE)
        nghttp2_session_set_local_window_size(session_.get(), NGHTTP2_FLAG_NONE, 0, connection_window);
    return {};
}

// ---- driving the connection -------------------------------------------------------------------

asio::awaitable<utils::Result<void>> H2ConnectionCore::read_and_feed() {
    const auto [error, length] = co_await transport_read();
    if (error) {
        if (h2_clean_end_of_stream(error))
            co_return std::unexpected(
                utils::HttpError::Io("unexpected eof").with_cause(utils::HttpError::IoCause::EndOfStream));
        co_return std::unexpected(utils::HttpError::from_io(error));
    }
    if (ended_)
        co_return std::unexpected(utils::HttpError::Io("connection already ended"));
    const auto consumed = nghttp2_session_mem_recv(session_.get(), read_buffer_.data(), length);
    if (consumed < 0) {
        const auto code = static_cast<int>(consumed);
        if (code != NGHTTP2_ERR_BAD_CLIENT_MAGIC)
            nghttp2_session_terminate_session(session_.get(), NGHTTP2_PROTOCOL_ERROR);
        wake_writer();
        co_return std::unexpected(utils::HttpError::Http2FrameError(nghttp2_strerror(code)));
    }
    // nghttp2 has taken every byte: the buffer may grow before the next read.
    if (length == read_buffer_.size() && read_buffer_.size() < kH2BulkReadBufferBytes)
        read_buffer_.resize(kH2BulkReadBufferBytes);
    wake_writer();
    co_return utils::Result<void>{};
}

asio::awaitable<utils::Result<void>> H2ConnectionCore::server_handshake() {
    if (auto created = create_session(); !created)
        co_return std::unexpected(utils::HttpError::Http2FrameError(
            fmt::format("Client HTTP/2 handshake failed: {}", created.error().message())));
    start_driver();

    // Our SETTINGS go out while we wait for the client's preface and SETTINGS, within a time limit.
    const auto timed_out = std::make_shared<bool>(false);
    asio::steady_timer deadline(strand_, settings_.handshake_timeout);
    deadline.async_wait([weak = weak_from_this(), timed_out](const boost::system::error_code& error) {
        if (error)
            return;
        if (const auto core = weak.lock(); core && !core->settings_received_) {
            *timed_out = true;
            core->close_transport();
        }
    });
    std::string failure;
    while (!settings_received_ && failure.empty()) {
        auto fed = co_await read_and_feed();
        if (*timed_out)
            failure = "timed out waiting for the client preface";
        else if (!fed)
            failure = h2_stream_ended(fed.error()) ? "connection closed before the client preface"
                                                   : fed.error().message();
        else if (!nghttp2_session_want_read(session_.get()))
            failure = failure_ ? failure_->message() : "protocol error in the client preface";
    }
    deadline.cancel();
    if (!failure.empty()) {
        auto error =
            utils::HttpError::Http2FrameError(fmt::format("Client HTTP/2 handshake failed: {}", failure));
        finish(error);
        co_return std::unexpected(std::move(error));
    }
    co_spawn(strand_, h2_run_holding(shared_from_this(), reader_loop()), asio::detached);
    co_return utils::Result<void>{};
}

asio::awaitable<utils::Result<void>> H2ConnectionCore::client_handshake() {
    if (auto created = create_session(); !created)
        co_return std::unexpected(utils::HttpError::Http2FrameError(
            fmt::format("Server HTTP/2 handshake failed: {}", created.error().message())));
    // The preface and our SETTINGS are written before the connection is handed out.
    std::vector<std::uint8_t> out;
    if (!co_await flush_once(out)) {
        auto error = utils::HttpError::Http2FrameError(fmt::format(
            "Server HTTP/2 handshake failed: {}", write_error_.empty() ? "write failed" : write_error_));
        finish(error);
        close_transport();
        co_return std::unexpected(std::move(error));
    }
    start_driver();
    co_spawn(strand_, h2_run_holding(shared_from_this(), reader_loop()), asio::detached);
    co_return utils::Result<void>{};
}

void H2ConnectionCore::start_driver() {
    co_spawn(strand_, h2_run_holding(shared_from_this(), writer_loop()), asio::detached);
}

asio::awaitable<void> H2ConnectionCore::reader_loop() {
    while (!ended_) {
        auto fed = co_await read_and_feed();
        if (!fed) {
            const bool clean = h2_stream_ended(fed.error());
            if (clean && (side_ == H2Side::Server || streams_.empty()))
                finish(std::nullopt);
            else if (clean)
                finish(utils::HttpError::Http2FrameError("connection closed by the peer with streams open"));
            else if (fed.error().kind() == utils::HttpError::Kind::Http2FrameError)
                finish(failure_ ? *failure_ : fed.error());
            else
                finish(utils::HttpError::Http2FrameError(fed.error().message())
                           .with_cause(fed.error().io_cause()));
            break;
        }
        if (!nghttp2_session_want_read(session_.get()) && !nghttp2_session_want_write(session_.get())) {
            finish(std::nullopt);
            break;
        }
    }
    wake_writer();
}

asio::awaitable<bool> H2ConnectionCore::flush_once(std::vector<std::uint8_t>& out) {
    out.clear();
    // DATA frames are written into `out` by write_data_frame, from within mem_send.
    flush_out_ = &out;
    while (out.size() < kH2WriteBatchBytes) {
        const std::uint8_t* data = nullptr;
        const auto length = nghttp2_session_mem_send(session_.get(), &data);
        if (length < 0) {
            flush_out_ = nullptr;
            write_error_ = nghttp2_strerror(static_cast<int>(length));
            co_return false;
        }
        if (length == 0)
            break;
        out.insert(out.end(), data, data + length);
    }
    flush_out_ = nullptr;
    last_flush_wrote_ = !out.empty();
    if (out.empty())
        co_return true;
    // Over TLS the batch leaves as several records in one corked write.
    const auto [error, written] = co_await transport_write(asio::buffer(out));
    (void)written;
    if (error) {
        write_error_ = utils::io_error_text(error);
        write_cause_ = utils::HttpError::io_cause_of(error);
        co_return false;
    }
    co_return true;
}

asio::awaitable<void> H2ConnectionCore::writer_loop() {
    std::vector<std::uint8_t> out;
    for (;;) {
        if (transport_closed_)
            break;
        if (!co_await flush_once(out)) {
            finish(utils::HttpError::Http2FrameError(write_error_).with_cause(write_cause_));
            break;
        }
        if (!nghttp2_session_want_read(session_.get()) && !nghttp2_session_want_write(session_.get())) {
            finish(std::nullopt);
            break;
        }
        if (!last_flush_wrote_) {
            if (ended_)
                break;
            co_await writer_wake_.wait();
        }
    }
    // A clean end says goodbye on the stream (close_notify, FIN) before closing it.
    if (!transport_closed_ && !failure_ && write_error_.empty())
        co_await h2_on_strand(transport_, stream_.shutdown());
    close_transport();
}

void H2ConnectionCore::close_transport() {
    if (transport_closed_)
        return;
    transport_closed_ = true;
    // The socket belongs to the transport strand, where an operation may be running right now.
    if (auto self = weak_from_this().lock())
        asio::dispatch(transport_, [self] { self->close_socket(); });
    else
        close_socket();
}

void H2ConnectionCore::close_socket() {
    boost::system::error_code ignored;
    try {
        stream_.socket().close(ignored);
    } catch (const std::bad_variant_access&) {
        // A byte channel has no socket of its own: nothing more to close here.
    }
}

namespace {

// Completes an operation of the transport strand back on the strand of the coroutine that awaits it.
template <class Handler>
auto h2_back_to_caller(Handler handler) {
    return [handler = std::move(handler)](boost::system::error_code error, std::size_t count) mutable {
        const auto executor = asio::get_associated_executor(handler);
        asio::post(executor, asio::append(std::move(handler), error, count));
    };
}

}  // namespace

asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> H2ConnectionCore::transport_read() {
    return asio::async_initiate<const asio::as_tuple_t<asio::use_awaitable_t<>>,
                                void(boost::system::error_code, std::size_t)>(
        [this](auto handler) {
            asio::dispatch(transport_, [this, handler = std::move(handler)]() mutable {
                stream_.async_read_some(
                    asio::buffer(read_buffer_),
                    asio::bind_executor(transport_, h2_back_to_caller(std::move(handler))));
            });
        },
        asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> H2ConnectionCore::transport_write(
    asio::const_buffer bytes) {
    return asio::async_initiate<const asio::as_tuple_t<asio::use_awaitable_t<>>,
                                void(boost::system::error_code, std::size_t)>(
        [this, bytes](auto handler) {
            asio::dispatch(transport_, [this, bytes, handler = std::move(handler)]() mutable {
                asio::async_write(stream_, bytes,
                                  asio::bind_executor(transport_, h2_back_to_caller(std::move(handler))));
            });
        },
        asio::as_tuple(asio::use_awaitable));
}

void H2ConnectionCore::finish(std::optional<utils::HttpError> failure) {
    if (ended_)
        return;
    ended_ = true;
    if (failure && !failure_)
        failure_ = std::move(failure);
    const std::string reason = failure_ ? failure_->message() : "connection closed";
    if (failure_ && side_ == H2Side::Client)
        utils::logger()->error("Server HTTP/2 connection error: {}", failure_->message());
    else if (failure_)
        utils::logger()->debug("Client HTTP/2 connection error: {}", failure_->message());
    auto streams = std::move(streams_);
    streams_.clear();
    for (auto& [id, stream] : streams) {
        if (stream->closed)
            continue;
        stream->closed = true;
        if (!stream->error)
            stream->error = h2_stream_error(fmt::format("HTTP/2 connection lost: {}", reason));
        notify_closed(*stream);
    }
    accept_queue_.clear();
    accept_wake_.notify();
    wake_writer();
}

// ---- nghttp2 callbacks -------------------------------------------------------------------------

std::shared_ptr<H2StreamState> H2ConnectionCore::find(std::int32_t stream_id) const {
    const auto found = streams_.find(stream_id);
    return found == streams_.end() ? nullptr : found->second;
}

int H2ConnectionCore::on_begin_headers(const nghttp2_frame& frame) {
    const auto id = frame.hd.stream_id;
    if (side_ == H2Side::Server && frame.headers.cat == NGHTTP2_HCAT_REQUEST)
        streams_.insert_or_assign(id, std::make_shared<H2StreamState>(strand_, id));
    if (const auto stream = find(id)) {
        stream->block.clear();
        stream->block_bytes = 0;
    }
    return 0;
}

int H2ConnectionCore::on_header(const nghttp2_frame& frame, std::string_view name, std::string_view value) {
    const auto stream = find(frame.hd.stream_id);
    if (!stream || stream->closed || stream->abandoned)
        return 0;
    // The size HTTP/2 counts for the header list limit.
    stream->block_bytes += name.size() + value.size() + 32;
    if (stream->block_bytes > settings_.max_header_list_size)
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    stream->block.push_back({std::string(name), std::string(value)});
    return 0;
}

namespace {

HeaderList h2_regular_fields(HeaderList& block) {
    HeaderList regular;
    regular.reserve(block.size());
    for (auto& field : block)
        if (!field.name.starts_with(':'))
            regular.push_back(std::move(field));
    return regular;
}

RequestHead h2_request_from_block(HeaderList& block, bool end_stream) {
    RequestHead head;
    for (const auto& field : block) {
        if (field.name == ":method")
            head.method = field.value;
        else if (field.name == ":scheme")
            head.scheme = field.value;
        else if (field.name == ":authority")
            head.authority = field.value;
        else if (field.name == ":path")
            head.path = field.value;
        else if (field.name == ":protocol")
            head.protocol = field.value;
    }
    head.headers = h2_regular_fields(block);
    head.end_stream = end_stream;
    return head;
}

std::optional<std::uint16_t> h2_status_of(const HeaderList& block) {
    for (const auto& field : block) {
        if (field.name != ":status")
            continue;
        std::uint16_t status = 0;
        const auto* end = field.value.data() + field.value.size();
        if (std::from_chars(field.value.data(), end, status).ptr != end)
            return std::nullopt;
        return status;
    }
    return std::nullopt;
}

}  // namespace

int H2ConnectionCore::on_frame_recv(const nghttp2_frame& frame) {
    const auto id = frame.hd.stream_id;
    const bool end_stream = (frame.hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    // A HEADERS frame's length is that of its whole header block, CONTINUATION frames included.
    if (frame.hd.type == NGHTTP2_HEADERS || frame.hd.type == NGHTTP2_DATA)
        if (const auto stream = find(id))
            stream->payload_received += frame.hd.length;
    switch (frame.hd.type) {
        case NGHTTP2_SETTINGS:
            if ((frame.hd.flags & NGHTTP2_FLAG_ACK) == 0)
                settings_received_ = true;
            break;
        case NGHTTP2_HEADERS: {
            const auto stream = find(id);
            if (!stream || stream->closed)
                break;
            if (stream->abandoned) {
                stream->block.clear();
                break;
            }
            if (side_ == H2Side::Server && !stream->request_received) {
                stream->request = h2_request_from_block(stream->block, end_stream);
                stream->request_received = true;
                stream->received_end = end_stream;
                // Streams not yet taken are bounded like open streams: beyond the limit, refused.
                if (goaway_sent_ || accept_queue_.size() >= settings_.max_concurrent_streams) {
                    stream->abandoned = true;
                    nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
                } else {
                    accept_queue_.push_back(stream);
                    accept_wake_.notify();
                }
            } else if (side_ == H2Side::Client && !stream->final_head_received &&
                       h2_status_of(stream->block)) {
                ResponseHead head;
                head.status = *h2_status_of(stream->block);
                head.headers = h2_regular_fields(stream->block);
                head.end_stream = end_stream;
                stream->final_head_received = head.status >= 200;
                stream->heads.push_back(std::move(head));
                if (end_stream)
                    stream->received_end = true;
            } else {
                stream->trailers = h2_regular_fields(stream->block);
                if (end_stream)
                    stream->received_end = true;
            }
            stream->block.clear();
            stream->changed.notify();
            break;
        }
        case NGHTTP2_DATA:
            if (end_stream)
                if (const auto stream = find(id)) {
                    stream->received_end = true;
                    stream->changed.notify();
                }
            break;
        case NGHTTP2_GOAWAY:
            goaway_received_ = true;
            if (frame.goaway.error_code != NGHTTP2_NO_ERROR && !failure_)
                failure_ = utils::HttpError::Http2FrameError(
                    fmt::format("peer sent GOAWAY ({})", nghttp2_http2_strerror(frame.goaway.error_code)));
            accept_wake_.notify();
            break;
        case NGHTTP2_RST_STREAM:
            if (side_ == H2Side::Server)
                if (const auto stream = find(id); stream && !stream->answered)
                    note_rapid_reset();
            break;
        case NGHTTP2_PING:
            if ((frame.hd.flags & NGHTTP2_FLAG_ACK) != 0 &&
                std::ranges::equal(frame.ping.opaque_data, kH2DeclinePing))
                send_declines();
            break;
        default:
            break;
    }
    return 0;
}

int H2ConnectionCore::on_frame_send(const nghttp2_frame& frame) {
    const auto id = frame.hd.stream_id;
    if (frame.hd.type == NGHTTP2_HEADERS || frame.hd.type == NGHTTP2_DATA) {
        const auto stream = find(id);
        if (stream)
            stream->payload_sent += frame.hd.length;
        if (stream && (frame.hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
            stream->end_stream_sent = true;
            stream->changed.notify();
            // Dropped after answering while the peer still sends: stop its body now that ours is out.
            if (stream->abandoned && !stream->received_end && !stream->closed)
                decline_rest(*stream);
        }
    }
    if (frame.hd.type == NGHTTP2_GOAWAY) {
        goaway_sent_ = true;
        if (frame.goaway.error_code != NGHTTP2_NO_ERROR && !failure_)
            failure_ = utils::HttpError::Http2FrameError(
                fmt::format("sent GOAWAY ({})", nghttp2_http2_strerror(frame.goaway.error_code)));
        accept_wake_.notify();
    }
    return 0;
}

int H2ConnectionCore::on_data_chunk(std::int32_t stream_id, const std::uint8_t* data, std::size_t length) {
    const auto stream = find(stream_id);
    if (!stream || stream->closed || stream->abandoned) {
        // Nobody will read it: give the window back at once.
        nghttp2_session_consume(session_.get(), stream_id, length);
        return 0;
    }
    // DATA arriving while the reader is busy joins the piece queued last, so the reader takes it
    // in one step rather than one per frame.
    if (auto& queued = stream->received;
        !queued.empty() && queued.back().size() + length <= kH2ReadMergeBytes) {
        auto& last = queued.back();
        // Room for a few frames first, for the whole piece once they fill it: a short body that came
        // in two frames does not take a large piece's memory.
        if (last.capacity() < last.size() + length)
            last.reserve(last.size() + length <= kH2ReadMergeFirstBytes ? kH2ReadMergeFirstBytes
                                                                        : kH2ReadMergeBytes);
        last.insert(last.end(), data, data + length);
    } else {
        queued.emplace_back(data, data + length);
    }
    stream->received_bytes += length;
    stream->changed.notify();
    return 0;
}

int H2ConnectionCore::on_stream_close(std::int32_t stream_id, std::uint32_t error_code) {
    const auto stream = find(stream_id);
    if (!stream)
        return 0;
    streams_.erase(stream_id);
    if (!stream->taken)
        drop_from_accept_queue(stream_id);
    if (!stream->closed) {
        stream->closed = true;
        if (!stream->error) {
            if (error_code != NGHTTP2_NO_ERROR)
                stream->error = h2_stream_error(
                    fmt::format("Stream reset by peer: {}", nghttp2_http2_strerror(error_code)));
            else if (!stream->received_end)
                stream->error = h2_stream_error("Stream closed before its end");
        }
        if (stream->error && !stream->received_end)
            discard_received(*stream);
        stream->outgoing.clear();
        stream->outgoing_bytes = 0;
    }
    notify_closed(*stream);
    return 0;
}

ssize_t H2ConnectionCore::read_body(std::int32_t stream_id, std::size_t length, std::uint32_t* flags) {
    const auto stream = find(stream_id);
    if (!stream || stream->closed)
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    // The payload is not copied here: write_data_frame takes it from the queue into the batch.
    const std::size_t take = std::min(length, stream->outgoing_bytes);
    *flags |= NGHTTP2_DATA_FLAG_NO_COPY;
    if (take == stream->outgoing_bytes && stream->send_end) {
        *flags |= NGHTTP2_DATA_FLAG_EOF;
        if (stream->outgoing_trailers && !stream->outgoing_trailers->empty()) {
            const auto block = H2OutgoingBlock::trailers(*stream->outgoing_trailers);
            if (block.size() > 0 &&
                nghttp2_submit_trailer(session_.get(), stream_id, block.data(), block.size()) == 0)
                *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
        }
        return static_cast<ssize_t>(take);
    }
    if (take == 0) {
        stream->body_deferred = true;
        return NGHTTP2_ERR_DEFERRED;
    }
    return static_cast<ssize_t>(take);
}

int H2ConnectionCore::write_data_frame(const nghttp2_frame& frame, const std::uint8_t* header,
                                       std::size_t length) {
    if (flush_out_ == nullptr)
        return NGHTTP2_ERR_CALLBACK_FAILURE;
    const auto stream = find(frame.hd.stream_id);
    if (!stream || stream->outgoing_bytes < length)
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    auto& out = *flush_out_;
    constexpr std::size_t header_bytes = 9;
    out.insert(out.end(), header, header + header_bytes);
    const std::size_t padding = frame.data.padlen;
    if (padding > 0)
        out.push_back(static_cast<std::uint8_t>(padding - 1));
    std::size_t copied = 0;
    while (copied < length) {
        auto& front = stream->outgoing.front();
        const std::size_t take = std::min(front.size() - stream->outgoing_offset, length - copied);
        const auto* from = front.data() + stream->outgoing_offset;
        out.insert(out.end(), from, from + take);
        copied += take;
        stream->outgoing_offset += take;
        if (stream->outgoing_offset == front.size()) {
            stream->outgoing.pop_front();
            stream->outgoing_offset = 0;
        }
    }
    if (padding > 1)
        out.insert(out.end(), padding - 1, std::uint8_t{0});
    stream->outgoing_bytes -= copied;
    if (copied > 0)
        stream->changed.notify();
    // A full batch goes out before nghttp2 makes more frames.
    return out.size() >= kH2WriteBatchBytes ? NGHTTP2_ERR_PAUSE : 0;
}

void H2ConnectionCore::note_rapid_reset() {
    const auto now = std::chrono::steady_clock::now();
    early_resets_.push_back(now);
    while (!early_resets_.empty() && now - early_resets_.front() > settings_.rapid_reset_period)
        early_resets_.pop_front();
    if (early_resets_.size() <= settings_.rapid_reset_limit || goaway_sent_)
        return;
    goaway_sent_ = true;
    if (!failure_)
        failure_ = utils::HttpError::Http2FrameError("too many streams reset by the client before an answer");
    nghttp2_session_terminate_session(session_.get(), NGHTTP2_ENHANCE_YOUR_CALM);
    accept_wake_.notify();
    wake_writer();
}

void H2ConnectionCore::drop_from_accept_queue(std::int32_t stream_id) {
    std::erase_if(accept_queue_, [stream_id](const auto& queued) { return queued->id == stream_id; });
}

// ---- stream operations -------------------------------------------------------------------------

void H2ConnectionCore::discard_received(H2StreamState& stream) {
    if (stream.received_bytes > 0 && !ended_) {
        nghttp2_session_consume(session_.get(), stream.id, stream.received_bytes);
        wake_writer();
    }
    stream.received.clear();
    stream.received_bytes = 0;
}

void H2ConnectionCore::resume_body(H2StreamState& stream) {
    if (stream.body_deferred && !ended_) {
        stream.body_deferred = false;
        nghttp2_session_resume_data(session_.get(), stream.id);
    }
    wake_writer();
}

void H2ConnectionCore::reset(H2StreamState& stream, std::uint32_t error_code) {
    if (stream.closed)
        return;
    if (!ended_) {
        nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream.id, error_code);
        wake_writer();
    }
    if (!stream.error)
        stream.error = h2_stream_error(fmt::format("Stream reset: {}", nghttp2_http2_strerror(error_code)));
    discard_received(stream);
    stream.closed = true;
    stream.outgoing.clear();
    stream.outgoing_bytes = 0;
    if (!stream.taken)
        drop_from_accept_queue(stream.id);
    notify_closed(stream);
}

void H2ConnectionCore::notify_closed(H2StreamState& stream) {
    stream.changed.notify();
    if (stream.closing)
        stream.closing->notify();
}

void H2ConnectionCore::abandon(H2StreamState& stream) {
    if (stream.closed || ended_ || stream.abandoned)
        return;
    stream.abandoned = true;
    discard_received(stream);
    const bool our_side_done =
        stream.send_end && (side_ == H2Side::Server ? stream.final_response_sent : true);
    if (!our_side_done || (side_ == H2Side::Client && !stream.received_end)) {
        reset(stream, NGHTTP2_CANCEL);
        return;
    }
    // Our side is complete: let it go out; a peer still sending is stopped once our end is sent.
    if (!stream.received_end && stream.end_stream_sent)
        decline_rest(stream);
}

// RST_STREAM(NO_ERROR) declines the rest of an upload the answer did not need. It follows the answer
// only once a PING sent after it comes back, which tells that the peer has read the answer: a
// client that reads the reset together with the answer may take the stream's end first and lose
// the answer with it (curl fails the transfer so).
void H2ConnectionCore::decline_rest(const H2StreamState& stream) {
    if (decline_ping_out_) {
        declines_next_.push_back(stream.id);
        return;
    }
    declines_pinged_.push_back(stream.id);
    ping_for_declines();
}

void H2ConnectionCore::ping_for_declines() {
    if (nghttp2_submit_ping(session_.get(), NGHTTP2_FLAG_NONE, kH2DeclinePing.data()) == 0) {
        decline_ping_out_ = true;
        wake_writer();
        return;
    }
    send_declines();
}

void H2ConnectionCore::send_declines() {
    decline_ping_out_ = false;
    for (const auto id : std::exchange(declines_pinged_, {}))
        if (const auto stream = find(id); stream && !stream->received_end && !stream->closed)
            nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR);
    wake_writer();
    if (!declines_next_.empty()) {
        declines_pinged_ = std::exchange(declines_next_, {});
        ping_for_declines();
    }
}

asio::awaitable<utils::Result<std::shared_ptr<H2StreamState>>> H2ConnectionCore::accept() {
    for (;;) {
        if (!accept_queue_.empty()) {
            auto stream = std::move(accept_queue_.front());
            accept_queue_.pop_front();
            stream->taken = true;
            co_return stream;
        }
        if (ended_ || goaway_sent_ || goaway_received_) {
            if (failure_)
                co_return std::unexpected(*failure_);
            co_return std::shared_ptr<H2StreamState>{};
        }
        co_await accept_wake_.wait();
    }
}

utils::Result<std::shared_ptr<H2StreamState>> H2ConnectionCore::open(const RequestHead& head) {
    if (!usable())
        return std::unexpected(
            h2_stream_error(failure_ ? fmt::format("HTTP/2 connection is not usable: {}", failure_->message())
                                     : std::string("HTTP/2 connection is not usable")));
    const auto block = H2OutgoingBlock::request(head);
    const auto provider = h2_body_provider();
    const auto id = nghttp2_submit_request(session_.get(), nullptr, block.data(), block.size(),
                                           head.end_stream ? nullptr : &provider, nullptr);
    if (id < 0)
        return std::unexpected(h2_stream_error(nghttp2_strerror(id)));
    auto stream = std::make_shared<H2StreamState>(strand_, id);
    stream->has_body_source = !head.end_stream;
    stream->send_end = head.end_stream;
    stream->taken = true;
    streams_.insert_or_assign(id, stream);
    wake_writer();
    return stream;
}

bool H2ConnectionCore::usable() const {
    return !ended_ && !goaway_sent_ && !goaway_received_ && !failure_;
}

void H2ConnectionCore::close(bool refuse_waiting) {
    if (ended_)
        return;
    if (refuse_waiting) {
        // Nobody will take these any more: tell the client to retry them elsewhere.
        auto waiting = std::move(accept_queue_);
        accept_queue_.clear();
        for (const auto& stream : waiting)
            reset(*stream, NGHTTP2_REFUSED_STREAM);
    }
    if (goaway_sent_)
        return;
    goaway_sent_ = true;
    const auto last = side_ == H2Side::Server ? nghttp2_session_get_last_proc_stream_id(session_.get()) : 0;
    nghttp2_submit_goaway(session_.get(), NGHTTP2_FLAG_NONE, last, NGHTTP2_NO_ERROR, nullptr, 0);
    accept_wake_.notify();
    wake_writer();
}

asio::awaitable<utils::Result<std::optional<std::vector<std::uint8_t>>>> H2ConnectionCore::read_data(
    std::shared_ptr<H2StreamState> stream) {
    for (;;) {
        if (!stream->received.empty() && (stream->received_end || !stream->error)) {
            auto piece = std::move(stream->received.front());
            stream->received.pop_front();
            // Pieces that arrived together (a peer's small DATA frames) go to the reader as one, so
            // the relay behind it moves them in one step instead of one write per frame.
            while (!stream->received.empty() &&
                   piece.size() + stream->received.front().size() <= kH2ReadMergeBytes) {
                const auto& next = stream->received.front();
                piece.insert(piece.end(), next.begin(), next.end());
                stream->received.pop_front();
            }
            stream->received_bytes -= piece.size();
            if (!ended_) {
                nghttp2_session_consume(session_.get(), stream->id, piece.size());
                wake_writer();
            }
            co_return std::optional<std::vector<std::uint8_t>>(std::move(piece));
        }
        if (stream->received_end)
            co_return std::optional<std::vector<std::uint8_t>>{};
        if (stream->error)
            co_return std::unexpected(*stream->error);
        if (stream->closed)
            co_return std::unexpected(h2_stream_error("Stream closed"));
        co_await stream->changed.wait();
    }
}

asio::awaitable<utils::Result<void>> H2ConnectionCore::await_send_room(H2StreamState& stream) {
    if (stream.error)
        co_return std::unexpected(*stream.error);
    if (!stream.has_body_source || stream.send_end)
        co_return std::unexpected(h2_stream_error("Stream is not open for sending"));
    const std::size_t limit = std::max<std::size_t>(settings_.stream_send_queue_bytes, 1);
    while (!stream.closed && stream.outgoing_bytes >= limit)
        co_await stream.changed.wait();
    if (stream.error)
        co_return std::unexpected(*stream.error);
    if (stream.closed)
        co_return std::unexpected(h2_stream_error("Stream closed"));
    co_return utils::Result<void>{};
}

asio::awaitable<utils::Result<void>> H2ConnectionCore::send_data(std::shared_ptr<H2StreamState> stream,
                                                                 std::span<const std::uint8_t> bytes,
                                                                 bool end_stream) {
    const std::size_t limit = std::max<std::size_t>(settings_.stream_send_queue_bytes, 1);
    do {
        if (auto room = co_await await_send_room(*stream); !room)
            co_return room;
        const std::size_t take = std::min(bytes.size(), limit);
        if (take > 0) {
            stream->outgoing.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
            stream->outgoing_bytes += take;
            bytes = bytes.subspan(take);
        }
        if (bytes.empty() && end_stream)
            stream->send_end = true;
        resume_body(*stream);
    } while (!bytes.empty());
    co_return utils::Result<void>{};
}

asio::awaitable<utils::Result<void>> H2ConnectionCore::send_owned_data(std::shared_ptr<H2StreamState> stream,
                                                                       std::vector<std::uint8_t> bytes,
                                                                       bool end_stream) {
    // More than one queue's worth goes in pieces, as any other write.
    if (bytes.size() > std::max<std::size_t>(settings_.stream_send_queue_bytes, 1))
        co_return co_await send_data(std::move(stream), bytes, end_stream);
    if (auto room = co_await await_send_room(*stream); !room)
        co_return room;
    if (!bytes.empty()) {
        stream->outgoing_bytes += bytes.size();
        stream->outgoing.push_back(std::move(bytes));
    }
    if (end_stream)
        stream->send_end = true;
    resume_body(*stream);
    co_return utils::Result<void>{};
}

asio::awaitable<utils::Result<void>> H2ConnectionCore::send_trailers(std::shared_ptr<H2StreamState> stream,
                                                                     HeaderList trailers) {
    if (stream->error)
        co_return std::unexpected(*stream->error);
    if (!stream->has_body_source || stream->send_end || stream->closed)
        co_return std::unexpected(h2_stream_error("Stream is not open for sending"));
    stream->outgoing_trailers = std::move(trailers);
    stream->send_end = true;
    resume_body(*stream);
    co_return utils::Result<void>{};
}

asio::awaitable<utils::Result<void>> H2ConnectionCore::send_response(std::shared_ptr<H2StreamState> stream,
                                                                     ResponseHead head) {
    if (stream->error)
        co_return std::unexpected(*stream->error);
    if (stream->closed)
        co_return std::unexpected(h2_stream_error("Stream closed"));
    if (stream->final_response_sent)
        co_return std::unexpected(h2_stream_error("Response already sent"));
    const auto block = H2OutgoingBlock::response(head);
    stream->answered = true;
    int rv = 0;
    if (head.status < 200) {
        rv = nghttp2_submit_headers(session_.get(), NGHTTP2_FLAG_NONE, stream->id, nullptr, block.data(),
                                    block.size(), nullptr);
    } else {
        stream->final_response_sent = true;
        const auto provider = h2_body_provider();
        stream->has_body_source = !head.end_stream;
        stream->send_end = head.end_stream;
        rv = nghttp2_submit_response(session_.get(), stream->id, block.data(), block.size(),
                                     head.end_stream ? nullptr : &provider);
    }
    if (rv != 0)
        co_return std::unexpected(h2_stream_error(nghttp2_strerror(rv)));
    wake_writer();
    co_return utils::Result<void>{};
}

asio::awaitable<utils::Result<ResponseHead>> H2ConnectionCore::read_response(
    std::shared_ptr<H2StreamState> stream) {
    for (;;) {
        if (!stream->heads.empty()) {
            auto head = std::move(stream->heads.front());
            stream->heads.pop_front();
            co_return head;
        }
        if (stream->error)
            co_return std::unexpected(*stream->error);
        if (stream->closed || stream->received_end)
            co_return std::unexpected(h2_stream_error("Stream ended without a response"));
        co_await stream->changed.wait();
    }
}

asio::awaitable<void> H2ConnectionCore::wait_closed(std::shared_ptr<H2StreamState> stream) {
    if (!stream->closed && !stream->closing)
        stream->closing.emplace(strand_);
    while (!stream->closed)
        co_await stream->closing->wait();
}

asio::awaitable<bool> H2ConnectionCore::wait_end_sent(std::shared_ptr<H2StreamState> stream) {
    while (!stream->end_stream_sent && !stream->closed)
        co_await stream->changed.wait();
    co_return stream->end_stream_sent;
}

std::size_t H2ConnectionCore::received_unconsumed_bytes() const {
    std::size_t total = 0;
    for (const auto& [id, stream] : streams_)
        total += stream->received_bytes;
    return total;
}

std::size_t H2ConnectionCore::queued_send_bytes() const {
    std::size_t total = 0;
    for (const auto& [id, stream] : streams_)
        total += stream->outgoing_bytes;
    return total;
}

}  // namespace kestrow::protocols::http2
