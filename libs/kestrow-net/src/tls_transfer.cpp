// How an established TLS session moves its bytes. The session reads from and writes to two BIOs of
// our own: received bytes are put in by socket reads as large as the kernel has ready, and the
// session takes them from that very buffer; what it seals is appended to one buffer and sent in one
// write. A buffer of several records thus costs one send and one receive instead of one of each per
// record, and no byte is copied through a memory BIO on its way between the socket and the session.
#include "tls_transfer.hpp"

#include <openssl/err.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>

namespace kestrow::net {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// The socket read of a session that moves single records, of one that moves many at once, and of one
// whose peer keeps the stream full (a large download): a read that filled its space switches to the
// next size, so a bulk transfer costs few system calls while a quiet session keeps a small buffer.
constexpr std::size_t kRecordInputBytes = 17 * 1024;
constexpr std::size_t kBulkInputBytes = 72 * 1024;
constexpr std::size_t kStreamInputBytes = 264 * 1024;
// Plaintext sealed before the records are sent: a send's worth, and a bound on what waits in memory.
constexpr std::size_t kSealBytes = 64 * 1024;
// A rest shorter than one record's plaintext is sealed with the piece before it rather than sent on
// its own: one send instead of a second, tiny one that costs both ends a wake-up.
constexpr std::size_t kSealTailBytes = 16 * 1024;

// Asks a socket write for everything that is left each time; Asio's own condition asks for at most
// 64 KiB at a time, which sends the last bytes of a sealed piece (its records' overhead) on their own.
std::size_t tls_transfer_whole_output(const error_code& error, std::size_t) {
    return error ? 0 : std::numeric_limits<std::size_t>::max();
}

struct TlsCallOutcome {
    std::size_t bytes = 0;
    int code = SSL_ERROR_NONE;
    error_code error;
};

// One call into the session, with its failure told as Asio's TLS stream tells it.
template <class Call>
TlsCallOutcome tls_transfer_call(SSL* ssl, Call&& call) {
    ::ERR_clear_error();
    TlsCallOutcome outcome;
    const int result = call(&outcome.bytes);
    outcome.code = result == 1 ? SSL_ERROR_NONE : ::SSL_get_error(ssl, result);
    const auto queued = static_cast<int>(::ERR_get_error());
    switch (outcome.code) {
        case SSL_ERROR_NONE:
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            break;
        case SSL_ERROR_ZERO_RETURN:
            outcome.error = asio::error::eof;
            break;
        case SSL_ERROR_SSL:
            outcome.error = error_code(queued, asio::error::get_ssl_category());
            break;
        case SSL_ERROR_SYSCALL:
            outcome.error = queued == 0 ? error_code(asio::ssl::error::unspecified_system_error)
                                        : error_code(queued, asio::error::get_ssl_category());
            break;
        default:
            outcome.error = asio::ssl::error::unexpected_result;
            break;
    }
    return outcome;
}

// The BIOs of a transfer: reads take the received bytes, writes append to the sealed ones. Both
// hold the transfer as their data, cleared when it goes (the session may outlive it).
TlsConnection::Transfer* tls_transfer_of(BIO* bio) {
    return static_cast<TlsConnection::Transfer*>(::BIO_get_data(bio));
}

int tls_transfer_bio_write(BIO* bio, const char* data, int length) {
    ::BIO_clear_retry_flags(bio);
    auto* const transfer = tls_transfer_of(bio);
    if (transfer == nullptr || length < 0)
        return -1;
    const auto* const from = reinterpret_cast<const unsigned char*>(data);
    transfer->sealed.insert(transfer->sealed.end(), from, from + length);
    return length;
}

int tls_transfer_bio_read(BIO* bio, char* data, int length) {
    ::BIO_clear_retry_flags(bio);
    auto* const transfer = tls_transfer_of(bio);
    if (transfer == nullptr || length <= 0)
        return transfer == nullptr ? -1 : 0;
    const std::size_t ready = transfer->input_end - transfer->input_start;
    if (ready == 0) {
        // Empty means "try again later", never the end of the stream.
        ::BIO_set_retry_read(bio);
        return -1;
    }
    const std::size_t count = std::min(ready, static_cast<std::size_t>(length));
    std::memcpy(data, transfer->input.data() + transfer->input_start, count);
    transfer->input_start += count;
    return static_cast<int>(count);
}

long tls_transfer_bio_ctrl(BIO* bio, int command, long, void*) {
    auto* const transfer = tls_transfer_of(bio);
    switch (command) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_PENDING:
            // Received bytes not yet taken (the write side never holds any back).
            if (transfer == nullptr || transfer->rbio != bio)
                return 0;
            return static_cast<long>(transfer->input_end - transfer->input_start);
        default:
            return 0;
    }
}

int tls_transfer_bio_create(BIO* bio) {
    ::BIO_set_init(bio, 1);
    return 1;
}

int tls_transfer_bio_destroy(BIO* bio) {
    ::BIO_set_data(bio, nullptr);
    return 1;
}

const BIO_METHOD* tls_transfer_bio_method() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = ::BIO_meth_new(::BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kestrow transfer");
        if (made == nullptr)
            throw std::bad_alloc();
        ::BIO_meth_set_write(made, tls_transfer_bio_write);
        ::BIO_meth_set_read(made, tls_transfer_bio_read);
        ::BIO_meth_set_ctrl(made, tls_transfer_bio_ctrl);
        ::BIO_meth_set_create(made, tls_transfer_bio_create);
        ::BIO_meth_set_destroy(made, tls_transfer_bio_destroy);
        return made;
    }();
    return method;
}

BIO* tls_transfer_bio(TlsConnection::Transfer& transfer) {
    BIO* bio = ::BIO_new(tls_transfer_bio_method());
    if (bio == nullptr)
        throw std::bad_alloc();
    ::BIO_set_data(bio, &transfer);
    return bio;
}

}  // namespace

TlsConnection::Transfer::Transfer(TlsStream& stream)
    : ssl(stream.native_handle()),
      socket(stream.next_layer()),
      input_done(socket.get_executor(), asio::steady_timer::time_point::max()),
      output_done(socket.get_executor(), asio::steady_timer::time_point::max()) {
    BIO* const received = tls_transfer_bio(*this);
    BIO* const sealed_bio = tls_transfer_bio(*this);
    // Bytes the handshake received beyond its own (a request sent right behind it) move along.
    // Nothing sealed is left behind: the stream sent it all before the handshake completed.
    BIO* const previous = ::SSL_get_rbio(ssl);
    std::array<char, 4096> carried{};
    while (previous != nullptr && ::BIO_ctrl_pending(previous) > 0) {
        const int n = ::BIO_read(previous, carried.data(), static_cast<int>(carried.size()));
        if (n <= 0)
            break;
        input.insert(input.end(), carried.data(), carried.data() + n);
    }
    input_end = input.size();
    ::SSL_set_bio(ssl, received, sealed_bio);
    rbio = received;
    wbio = sealed_bio;
    // Seal a whole piece in one call (the sealed buffer never refuses bytes), and keep the session's
    // record buffers between records instead of freeing them after each one.
    ::SSL_clear_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_RELEASE_BUFFERS);
}

TlsConnection::Transfer::~Transfer() {
    ::BIO_set_data(rbio, nullptr);
    ::BIO_set_data(wbio, nullptr);
}

asio::mutable_buffer TlsConnection::Transfer::prepare_input() {
    if (input_start == input_end) {
        input_start = 0;
        input_end = 0;
    } else if (input_start > 0) {
        std::memmove(input.data(), input.data() + input_start, input_end - input_start);
        input_end -= input_start;
        input_start = 0;
    }
    if (input.size() < input_end + kRecordInputBytes)
        input.resize(input_end + kRecordInputBytes);
    return asio::buffer(input.data() + input_end, input.size() - input_end);
}

void TlsConnection::Transfer::take_input(std::size_t count) {
    const bool filled = input_end + count == input.size();
    input_end += count;
    // A read that filled the space switches to the next size: the peer sends faster than we read.
    if (filled && input.size() < kBulkInputBytes)
        input.resize(kBulkInputBytes);
    else if (filled && input.size() < kStreamInputBytes)
        input.resize(kStreamInputBytes);
}

std::size_t TlsConnection::Transfer::take_output() {
    output.clear();
    std::swap(output, sealed);
    return output.size();
}

error_code TlsConnection::Transfer::read_end_error(error_code error) const {
    // The peer's TCP stream ended: a clean end only after its close_notify.
    if (error == asio::error::eof && (::SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) == 0)
        return asio::ssl::error::stream_truncated;
    return error;
}

namespace {

using Transfer = TlsConnection::Transfer;

// Sends everything the session has sealed, waiting first for a send another operation has under
// way (it takes what was sealed before it finishes).
struct TlsFlushOp {
    Transfer* transfer;
    std::uint64_t round = 0;

    template <class Self>
    void operator()(Self& self) {
        if (transfer->writing) {
            round = transfer->output_rounds;
            transfer->output_done.async_wait(std::move(self));
            return;
        }
        if (!transfer->has_output() || transfer->take_output() == 0) {
            self.complete(error_code());
            return;
        }
        transfer->writing = true;
        asio::async_write(transfer->socket, asio::buffer(transfer->output), tls_transfer_whole_output,
                          std::move(self));
    }

    // A wait for another send: ended by that send, or cancelled.
    template <class Self>
    void operator()(Self& self, error_code error) {
        if (error && transfer->output_rounds == round) {
            self.complete(error);
            return;
        }
        (*this)(self);
    }

    template <class Self>
    void operator()(Self& self, error_code error, std::size_t) {
        transfer->writing = false;
        ++transfer->output_rounds;
        transfer->output_done.cancel();
        if (error) {
            self.complete(error);
            return;
        }
        (*this)(self);
    }
};

template <class Token>
auto tls_transfer_flush(Transfer& transfer, Token&& token) {
    return asio::async_compose<Token, void(error_code)>(TlsFlushOp{&transfer}, token, transfer.socket);
}

// The steps reads and writes share: bytes the session needs from the peer. One socket read at a time:
// an operation that finds one under way waits for it.
enum class TlsStep : std::uint8_t { None, SocketRead, InputWait, Flush, FlushThenRetry };

template <class Self>
void tls_transfer_need_input(Transfer& transfer, TlsStep& step, std::uint64_t& round, Self& self) {
    // What the session said first (a handshake message) must reach the peer before it can answer.
    if (transfer.has_output() && !transfer.writing) {
        step = TlsStep::FlushThenRetry;
        tls_transfer_flush(transfer, std::move(self));
        return;
    }
    if (transfer.reading) {
        step = TlsStep::InputWait;
        round = transfer.input_rounds;
        transfer.input_done.async_wait(std::move(self));
        return;
    }
    const auto space = transfer.prepare_input();
    transfer.reading = true;
    step = TlsStep::SocketRead;
    transfer.socket.async_read_some(space, std::move(self));
}

// Ends a socket read: its bytes go to the session, and whoever waited for it goes on.
inline void tls_transfer_input_arrived(Transfer& transfer, std::size_t count) {
    transfer.reading = false;
    ++transfer.input_rounds;
    transfer.input_done.cancel();
    transfer.take_input(count);
}

// The end of the socket read an operation started: its bytes go to the session and the operation
// goes on, or the read's failure ends it.
template <class Op, class Self>
void tls_transfer_socket_read_ended(Op& op, Self& self, error_code error, std::size_t count) {
    tls_transfer_input_arrived(*op.transfer, count);
    if (error) {
        self.complete(op.transfer->read_end_error(error), 0);
        return;
    }
    op(self);
}

// Goes on after the flush a retry needed first, or after a wait for another operation's socket read
// (which ends it only when that read has not ended: the wait was cancelled).
template <class Op, class Self>
void tls_transfer_resume(Op& op, Self& self, error_code error) {
    if (op.step == TlsStep::FlushThenRetry) {
        op.step = TlsStep::None;
        if (error) {
            self.complete(error, 0);
            return;
        }
        op(self);
        return;
    }
    if (error && op.transfer->input_rounds == op.round) {
        self.complete(error, 0);
        return;
    }
    op(self);
}

struct TlsReadOp {
    Transfer* transfer;
    asio::mutable_buffer buffer;
    std::size_t total = 0;
    TlsStep step = TlsStep::None;
    std::uint64_t round = 0;
    error_code failure;

    template <class Self>
    void operator()(Self& self) {
        while (total < buffer.size()) {
            auto* const into = static_cast<char*>(buffer.data()) + total;
            const auto outcome = tls_transfer_call(transfer->ssl, [&](std::size_t* n) {
                return ::SSL_read_ex(transfer->ssl, into, buffer.size() - total, n);
            });
            if (outcome.code == SSL_ERROR_NONE) {
                total += outcome.bytes;
                continue;
            }
            if (outcome.code == SSL_ERROR_WANT_READ && total == 0) {
                tls_transfer_need_input(*transfer, step, round, self);
                return;
            }
            if (outcome.code != SSL_ERROR_WANT_READ && total == 0)
                failure = outcome.error ? outcome.error : error_code(asio::ssl::error::unexpected_result);
            break;
        }
        finish(self);
    }

    template <class Self>
    void operator()(Self& self, error_code error, std::size_t count) {
        tls_transfer_socket_read_ended(*this, self, error, count);
    }

    template <class Self>
    void operator()(Self& self, error_code error) {
        if (step == TlsStep::Flush) {
            self.complete(failure ? failure : (total > 0 ? error_code() : error), total);
            return;
        }
        tls_transfer_resume(*this, self, error);
    }

    // What reading made the session say (an alert, a key update's answer) goes out before the
    // read completes, unless a send under way takes it along anyway.
    template <class Self>
    void finish(Self& self) {
        if (transfer->has_output() && !transfer->writing) {
            step = TlsStep::Flush;
            tls_transfer_flush(*transfer, std::move(self));
            return;
        }
        self.complete(total > 0 ? error_code() : failure, total);
    }
};

struct TlsWriteOp {
    Transfer* transfer;
    asio::const_buffer buffer;
    std::size_t done = 0;
    TlsStep step = TlsStep::None;
    std::uint64_t round = 0;
    error_code failure;

    template <class Self>
    void operator()(Self& self) {
        if (done == buffer.size()) {
            self.complete(error_code(), done);
            return;
        }
        std::size_t piece = std::min(buffer.size() - done, kSealBytes);
        if (buffer.size() - done - piece < kSealTailBytes)
            piece = buffer.size() - done;
        const auto* const from = static_cast<const char*>(buffer.data()) + done;
        const auto outcome = tls_transfer_call(
            transfer->ssl, [&](std::size_t* n) { return ::SSL_write_ex(transfer->ssl, from, piece, n); });
        if (outcome.code == SSL_ERROR_NONE) {
            done += outcome.bytes;
        } else if (outcome.code == SSL_ERROR_WANT_READ) {
            // A handshake under way needs the peer's answer first.
            tls_transfer_need_input(*transfer, step, round, self);
            return;
        } else if (outcome.code != SSL_ERROR_WANT_WRITE) {
            failure = outcome.error ? outcome.error : error_code(asio::ssl::error::unexpected_result);
        }
        step = TlsStep::Flush;
        tls_transfer_flush(*transfer, std::move(self));
    }

    template <class Self>
    void operator()(Self& self, error_code error, std::size_t count) {
        tls_transfer_socket_read_ended(*this, self, error, count);
    }

    template <class Self>
    void operator()(Self& self, error_code error) {
        if (step == TlsStep::Flush) {
            if (failure || error) {
                self.complete(failure ? failure : error, 0);
                return;
            }
            step = TlsStep::None;
            (*this)(self);
            return;
        }
        tls_transfer_resume(*this, self, error);
    }
};

}  // namespace

void TlsConnection::start_read(asio::mutable_buffer buffer, Handler handler) {
    asio::async_compose<Handler, void(error_code, std::size_t)>(TlsReadOp{transfer_.get(), buffer}, handler,
                                                                transfer_->socket);
}

void TlsConnection::start_write(asio::const_buffer buffer, Handler handler) {
    asio::async_compose<Handler, void(error_code, std::size_t)>(TlsWriteOp{transfer_.get(), buffer}, handler,
                                                                transfer_->socket);
}

asio::awaitable<error_code> TlsConnection::Transfer::send_close_notify() {
    ::ERR_clear_error();
    (void)::SSL_shutdown(ssl);
    const auto [error] = co_await tls_transfer_flush(*this, asio::as_tuple(asio::use_awaitable));
    co_return error;
}

}  // namespace kestrow::net
