#include "h2_proxy_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace kestrow::e2e {

namespace {

constexpr std::size_t kKeptBodyBytes = 64 * 1024;

bool h2_client_iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

nghttp2_nv h2_client_field(const std::string& name, const std::string& value) {
    return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                      value.size(), NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

std::optional<std::string> H2ClientStream::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (h2_client_iequals(key, name))
            return value;
    return std::nullopt;
}

struct H2ProxyClient::State {
    int fd = -1;
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    nghttp2_session* session = nullptr;
    std::map<std::int32_t, H2ClientStream> streams;
    // Upload bytes still to send, per stream.
    std::map<std::int32_t, std::size_t> uploads;
    std::optional<std::uint32_t> goaway;
    std::string authority;
    bool settings_received = false;
    bool ended = false;

    ~State() {
        if (session)
            nghttp2_session_del(session);
        if (ssl)
            SSL_free(ssl);
        if (context)
            SSL_CTX_free(context);
        if (fd >= 0)
            ::close(fd);
    }

    H2ClientStream& at(std::int32_t id) { return streams[id]; }

    // Writes whatever nghttp2 has to send.
    void flush() {
        while (!ended) {
            const std::uint8_t* data = nullptr;
            const auto length = nghttp2_session_mem_send(session, &data);
            if (length < 0) {
                ended = true;
                return;
            }
            if (length == 0)
                return;
            std::size_t at = 0;
            while (at < static_cast<std::size_t>(length)) {
                const int written = SSL_write(ssl, data + at, static_cast<int>(length - at));
                if (written <= 0) {
                    ended = true;
                    return;
                }
                at += static_cast<std::size_t>(written);
            }
        }
    }

    // Reads and feeds what arrives within `wait`.
    void receive(std::chrono::milliseconds wait) {
        if (!SSL_has_pending(ssl)) {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, static_cast<int>(wait.count())) <= 0)
                return;
        }
        std::array<std::uint8_t, 64 * 1024> buffer{};
        const int read = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
        if (read <= 0) {
            ended = true;
            return;
        }
        if (nghttp2_session_mem_recv(session, buffer.data(), static_cast<std::size_t>(read)) < 0)
            ended = true;
    }

    void step(std::chrono::milliseconds wait) {
        flush();
        if (ended)
            return;
        if (!nghttp2_session_want_read(session) && !nghttp2_session_want_write(session)) {
            ended = true;
            return;
        }
        receive(wait);
        flush();
    }
};

namespace {

H2ProxyClient::State& h2_client_state(void* user_data) {
    return *static_cast<H2ProxyClient::State*>(user_data);
}

int h2_client_on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                        std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                        std::uint8_t, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS)
        return 0;
    auto& stream = h2_client_state(user_data).at(frame->hd.stream_id);
    const std::string key(reinterpret_cast<const char*>(name), name_length);
    const std::string text(reinterpret_cast<const char*>(value), value_length);
    if (key == ":status")
        stream.status = std::stoi(text);
    else
        stream.headers.emplace_back(key, text);
    return 0;
}

int h2_client_on_data(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                      std::size_t length, void* user_data) {
    auto& stream = h2_client_state(user_data).at(stream_id);
    stream.body_bytes += length;
    if (stream.body.size() < kKeptBodyBytes)
        stream.body.append(reinterpret_cast<const char*>(data),
                           std::min(length, kKeptBodyBytes - stream.body.size()));
    return 0;
}

int h2_client_on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    auto& state = h2_client_state(user_data);
    const auto id = frame->hd.stream_id;
    const bool end_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    switch (frame->hd.type) {
        case NGHTTP2_DATA:
            state.at(id).data_frames += 1;
            state.at(id).end_stream_received |= end_stream;
            break;
        case NGHTTP2_HEADERS:
            state.at(id).end_stream_received |= end_stream;
            break;
        case NGHTTP2_RST_STREAM:
            state.at(id).reset_code = frame->rst_stream.error_code;
            break;
        case NGHTTP2_GOAWAY:
            state.goaway = frame->goaway.error_code;
            break;
        case NGHTTP2_SETTINGS:
            state.settings_received |= (frame->hd.flags & NGHTTP2_FLAG_ACK) == 0;
            break;
        default:
            break;
    }
    return 0;
}

int h2_client_on_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user_data) {
    auto& state = h2_client_state(user_data);
    state.at(stream_id).closed = true;
    state.uploads.erase(stream_id);
    return 0;
}

ssize_t h2_client_upload(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buffer, std::size_t length,
                         std::uint32_t* flags, nghttp2_data_source*, void* user_data) {
    auto& state = h2_client_state(user_data);
    auto& left = state.uploads[stream_id];
    const std::size_t take = std::min(length, left);
    std::fill_n(buffer, take, std::uint8_t{'u'});
    left -= take;
    state.at(stream_id).uploaded_bytes += take;
    if (left == 0)
        *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(take);
}

// The proxy's CONNECT answer, read byte by byte so that nothing of the TLS handshake is taken.
std::string h2_client_connect_answer(int fd) {
    std::string answer;
    char byte = 0;
    while (!answer.ends_with("\r\n\r\n") && ::recv(fd, &byte, 1, 0) == 1)
        answer += byte;
    return answer;
}

}  // namespace

H2ProxyClient::H2ProxyClient(const Program& program, const std::string& authority,
                             std::optional<std::uint32_t> stream_window)
    : state_(std::make_unique<State>()) {
    auto& state = *state_;
    state.authority = authority;
    state.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(program.port());
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(state.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to the proxy");
    const std::string connect = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    ::send(state.fd, connect.data(), connect.size(), MSG_NOSIGNAL);
    const auto answer = h2_client_connect_answer(state.fd);
    if (answer.find(" 200") == std::string::npos)
        throw std::runtime_error("CONNECT answered: " + answer);

    state.context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(state.context, program.root_certificate().c_str(), nullptr);
    SSL_CTX_set_verify(state.context, SSL_VERIFY_PEER, nullptr);
    static constexpr std::array<unsigned char, 3> alpn{2, 'h', '2'};
    SSL_CTX_set_alpn_protos(state.context, alpn.data(), alpn.size());
    state.ssl = SSL_new(state.context);
    const std::string host = authority.substr(0, authority.rfind(':'));
    SSL_set_tlsext_host_name(state.ssl, host.c_str());
    SSL_set1_host(state.ssl, host.c_str());
    SSL_set_fd(state.ssl, state.fd);
    if (SSL_connect(state.ssl) != 1)
        throw std::runtime_error("TLS handshake through the proxy failed");
    const unsigned char* chosen = nullptr;
    unsigned int chosen_length = 0;
    SSL_get0_alpn_selected(state.ssl, &chosen, &chosen_length);
    if (std::string_view(reinterpret_cast<const char*>(chosen), chosen_length) != "h2")
        throw std::runtime_error("the proxy did not choose h2");

    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, h2_client_on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, h2_client_on_data);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, h2_client_on_frame);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, h2_client_on_close);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    if (stream_window)
        nghttp2_option_set_no_auto_window_update(option, 1);
    nghttp2_session_client_new2(&state.session, callbacks, &state, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    // Windows as large as a browser's or curl's: the server may send far ahead of what was read.
    const std::array<nghttp2_settings_entry, 1> settings{
        {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, stream_window.value_or(16U << 20)}}};
    nghttp2_submit_settings(state.session, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
    nghttp2_session_set_local_window_size(state.session, NGHTTP2_FLAG_NONE, 0, (1 << 30) - 1);
    // The server's SETTINGS come first: they say whether an extended CONNECT may be sent.
    run_until([&state] { return state.settings_received; }, 10s);
}

H2ProxyClient::~H2ProxyClient() = default;

bool H2ProxyClient::connect_protocol_enabled() const {
    return nghttp2_session_get_remote_settings(state_->session, NGHTTP2_SETTINGS_ENABLE_CONNECT_PROTOCOL) ==
           1;
}

std::int32_t H2ProxyClient::open(const H2ClientRequest& request) {
    // The authority is the one the tunnel was opened for.
    std::vector<std::pair<std::string, std::string>> fields{{":method", request.method},
                                                            {":scheme", "https"},
                                                            {":authority", state_->authority},
                                                            {":path", request.path}};
    if (!request.protocol.empty())
        fields.emplace_back(":protocol", request.protocol);
    for (const auto& field : request.headers)
        fields.push_back(field);
    std::vector<nghttp2_nv> block;
    for (const auto& [name, value] : fields)
        block.push_back(h2_client_field(name, value));
    nghttp2_data_provider upload{};
    upload.read_callback = h2_client_upload;
    const auto id = nghttp2_submit_request(state_->session, nullptr, block.data(), block.size(),
                                           request.upload_bytes > 0 ? &upload : nullptr, nullptr);
    if (id < 0)
        throw std::runtime_error(std::string("cannot open a stream: ") + nghttp2_strerror(id));
    state_->at(id);
    if (request.upload_bytes > 0)
        state_->uploads[id] = request.upload_bytes;
    state_->flush();
    return id;
}

void H2ProxyClient::reset(std::int32_t stream_id, std::uint32_t code) {
    nghttp2_submit_rst_stream(state_->session, NGHTTP2_FLAG_NONE, stream_id, code);
    state_->flush();
}

bool H2ProxyClient::run_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (state_->ended || std::chrono::steady_clock::now() >= deadline)
            return done();
        state_->step(20ms);
    }
    return true;
}

void H2ProxyClient::run_for(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (!state_->ended && std::chrono::steady_clock::now() < deadline)
        state_->step(20ms);
}

const H2ClientStream& H2ProxyClient::stream(std::int32_t stream_id) const {
    return state_->streams.at(stream_id);
}

std::optional<std::uint32_t> H2ProxyClient::goaway_code() const {
    return state_->goaway;
}

bool H2ProxyClient::ended() const {
    return state_->ended;
}

}  // namespace kestrow::e2e
