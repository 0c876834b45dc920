#include "interface/interface_server.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "interface/asset_server.hpp"
#include "interface/bridge_socket.hpp"
#include "interface/page_files.hpp"
#include "interface/window_capability.hpp"
#include "kestrow/commands/invocation.hpp"
#include "kestrow/utils/blocking.hpp"
#include "kestrow/utils/json_writer.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/oneshot.hpp"
#include "kestrow/utils/url.hpp"

namespace kestrow::host::interface {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Requests other than `POST /ipc/<command>` have no use for a body.
constexpr std::size_t kOtherBodyLimit = 64 * 1024;
constexpr auto kInterfaceIdleLimit = std::chrono::seconds(120);
// How long, and for how many bytes, a connection closed after an answer still takes in what its
// client sends.
constexpr auto kLingerLimit = std::chrono::seconds(1);
constexpr std::size_t kLingerBytes = 64 * 1024;
// After a failed accept (out of descriptors, for instance) the loop waits before the next try:
// retrying at once would spin a core while the cause lasts.
constexpr auto kInterfaceAcceptErrorPause = std::chrono::milliseconds(100);
constexpr std::string_view kIpcPrefix = "/ipc/";
constexpr std::string_view kBridgePath = "/bridge";

using InterfaceRequest = http::request<http::string_body>;
using InterfaceResponse = http::response<http::string_body>;

InterfaceResponse plain_response(const InterfaceRequest& request, http::status status, std::string body,
                                 std::string_view type = "text/plain;charset=utf-8") {
    InterfaceResponse response(status, request.version());
    response.set(http::field::content_type, type);
    response.set(http::field::cache_control, "no-store");
    response.body() = std::move(body);
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    return response;
}

InterfaceResponse json_response(const InterfaceRequest& request, http::status status,
                                const utils::Json& value) {
    return plain_response(request, status, utils::dump_compact(value), "application/json");
}

bool accepts_octet_stream(const InterfaceRequest& request) {
    const auto accept = request[http::field::accept];
    return std::string_view(accept.data(), accept.size()).find("application/octet-stream") !=
           std::string_view::npos;
}

// The one window a script's call stands for; it has no socket, so its channels are closed.
class IpcCallerWindow final : public commands::InvokingWindow {
    class ClosedChannel final : public commands::Channel {
      public:
        bool send(utils::Json) override { return false; }
        bool is_open() const override { return false; }
    };

  public:
    std::string label() const override { return "main"; }
    std::shared_ptr<commands::Channel> bind_channel(std::uint64_t) override {
        return std::make_shared<ClosedChannel>();
    }
};

asio::awaitable<InterfaceResponse> answer_ipc(const InterfaceRequest& request, std::string command,
                                              std::shared_ptr<BridgeServices> services) {
    utils::Json args = utils::Json::object();
    if (!request.body().empty()) {
        args = utils::Json::parse(request.body(), nullptr, false);
        if (args.is_discarded()) {
            co_return json_response(request, http::status::bad_request,
                                    utils::Json("Invalid JSON body for command " + command));
        }
    }
    // A later launch of the program hands its links to this one.
    if (command == kDeepLinkHandOverCommand && services->deep_links) {
        const auto taken = services->deep_links->deliver(args.contains("urls") ? args["urls"] : utils::Json(),
                                                         *services->hub);
        co_return json_response(request, http::status::ok, utils::Json(taken));
    }
    auto [sender, receiver] = utils::make_oneshot<commands::CommandAnswer>();
    auto shared_sender = std::make_shared<utils::OneshotSender<commands::CommandAnswer>>(std::move(sender));
    commands::Invocation invocation{
        command, commands::Payload(std::move(args)), std::make_shared<IpcCallerWindow>(),
        [shared_sender](commands::CommandAnswer answer) { shared_sender->send(std::move(answer)); }};
    if (!services->router || !services->router->dispatch(invocation)) {
        co_return json_response(request, http::status::not_found,
                                utils::Json(commands::command_not_found_message(command)));
    }
    shared_sender.reset();
    auto answer = co_await receiver.receive();
    if (!answer) {
        co_return json_response(request, http::status::internal_server_error,
                                utils::Json("Command " + command + " ended without an answer"));
    }
    if (auto* value = std::get_if<utils::Json>(&*answer)) {
        co_return json_response(request, http::status::ok, *value);
    }
    if (auto* written = std::get_if<commands::JsonText>(&*answer)) {
        co_return plain_response(request, http::status::ok, std::move(written->text), "application/json");
    }
    if (auto* bytes = std::get_if<commands::ByteAnswer>(&*answer)) {
        // A caller that asks for octet-stream gets the bytes themselves: a body of some MiB written
        // as a JSON list of numbers is four times its size and slow to read back on the page.
        if (accepts_octet_stream(request)) {
            std::string raw(bytes->bytes.begin(), bytes->bytes.end());
            co_return plain_response(request, http::status::ok, std::move(raw), "application/octet-stream");
        }
        std::string text;
        utils::JsonTextWriter(text).byte_values(bytes->bytes);
        co_return plain_response(request, http::status::ok, std::move(text), "application/json");
    }
    co_return json_response(request, http::status::bad_request, utils::Json(std::get<std::string>(*answer)));
}

InterfaceResponse answer_asset(const InterfaceRequest& request, std::string_view path,
                               const AssetTable& assets) {
    const bool accepts_brotli = accepts_brotli_encoding(std::string_view(
        request[http::field::accept_encoding].data(), request[http::field::accept_encoding].size()));
    auto served = serve_asset(assets, path, accepts_brotli);
    if (!served) {
        return plain_response(request, http::status::not_found, "Not Found");
    }
    InterfaceResponse response(http::status::ok, request.version());
    response.set(http::field::content_type, served->content_type);
    response.set(http::field::vary, "Accept-Encoding");
    response.set("X-Content-Type-Options", "nosniff");
    // The page's address may carry the token: never hand it on.
    response.set("Referrer-Policy", "no-referrer");
    if (served->brotli) {
        response.set(http::field::content_encoding, "br");
    }
    if (served->policy) {
        response.set("Content-Security-Policy", *served->policy);
    }
    if (served->cache_control) {
        response.set(http::field::cache_control, *served->cache_control);
    }
    response.body() = std::move(served->body);
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    if (request.method() == http::verb::head) {
        response.body().clear();
    }
    return response;
}

// An icon file of the page's own caches, read off the network threads. The answer forbids any
// active content, should a stored image be opened as a page.
asio::awaitable<InterfaceResponse> answer_page_file(const InterfaceRequest& request, std::string_view target,
                                                    std::shared_ptr<BridgeServices> services) {
    const auto encoded = query_parameter(target, "path");
    if (!encoded || encoded->empty()) {
        co_return plain_response(request, http::status::bad_request, "Missing path");
    }
    auto work = [path = std::filesystem::path(utils::percent_decode(*encoded)), services] {
        return read_page_file(path, services->page_file_roots);
    };
    auto outcome = co_await utils::run_blocking(std::move(work), std::chrono::seconds{5},
                                                *utils::default_blocking_pool());
    if (!outcome) {
        co_return plain_response(request, http::status::service_unavailable, "Not available");
    }
    if (!*outcome) {
        co_return outcome->error() == PageFileRefusal::NotFound
            ? plain_response(request, http::status::not_found, "Not Found")
            : plain_response(request, http::status::forbidden, "Forbidden");
    }
    InterfaceResponse response(http::status::ok, request.version());
    response.set(http::field::content_type, (*outcome)->content_type);
    response.set(http::field::cache_control, "private, max-age=300");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
    response.body() = std::move((*outcome)->body);
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    if (request.method() == http::verb::head) {
        response.body().clear();
    }
    co_return response;
}

// Answers with `response` and closes the connection. What the client still sends (a body that was
// not read) is read and dropped for a moment, up to a bound: closing with unread bytes would reset
// the connection, and the client could lose the answer.
asio::awaitable<void> answer_and_close(beast::tcp_stream& stream, InterfaceResponse response) {
    response.keep_alive(false);
    co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.expires_after(kLingerLimit);
    std::array<char, 4096> dropped{};
    for (std::size_t total = 0; total < kLingerBytes;) {
        auto [error, count] =
            co_await stream.async_read_some(asio::buffer(dropped), asio::as_tuple(asio::use_awaitable));
        if (error) {
            break;
        }
        total += count;
    }
}

// Until its first head passes the access check the connection may be closed from outside through
// `shared_stream` (to make room for a newer one); `let_in` makes it a checked connection, or reports
// that it was closed meanwhile.
asio::awaitable<void> serve_interface_connection(std::shared_ptr<beast::tcp_stream> shared_stream,
                                                 std::shared_ptr<InterfaceServer> server,
                                                 std::function<asio::awaitable<bool>()> let_in,
                                                 std::chrono::milliseconds head_limit, ServerAddress address,
                                                 AccessToken token, const AssetTable& assets) {
    beast::tcp_stream& stream = *shared_stream;
    beast::flat_buffer buffer;
    for (bool checked = false;;) {
        http::request_parser<http::string_body> parser;
        // The parser would refuse a declared length over its limit while reading the head, before
        // access is checked; the limit that fits the request is set and checked below instead.
        parser.body_limit(boost::none);
        if (checked) {
            stream.expires_after(kInterfaceIdleLimit);
        } else {
            stream.expires_after(head_limit);
        }
        auto [head_error, head_read] =
            co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        (void)head_read;
        if (head_error) {
            co_return;
        }
        // Access is decided on the head alone: a refused client never gets a byte of its body read.
        const auto access = check_access(parser.get(), address, token);
        if (!access.allowed) {
            // Nothing about the request is logged: its target may carry a guessed token.
            co_await answer_and_close(stream,
                                      plain_response(parser.get(), http::status::forbidden, "Forbidden"));
            co_return;
        }
        if (!checked) {
            if (!co_await let_in()) {
                co_return;
            }
            checked = true;
            // The head limit was for the head alone: the body has the usual time.
            stream.expires_after(kInterfaceIdleLimit);
        }
        const bool ipc =
            target_path(std::string_view(parser.get().target().data(), parser.get().target().size()))
                .starts_with(kIpcPrefix);
        const std::size_t body_limit = ipc ? kIpcBodyLimit : kOtherBodyLimit;
        parser.body_limit(body_limit);
        boost::system::error_code body_error;
        if (const auto declared = parser.content_length(); declared && *declared > body_limit) {
            body_error = http::error::body_limit;
        } else if (!parser.is_done()) {
            body_error = std::get<0>(
                co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable)));
        }
        if (body_error == http::error::body_limit) {
            co_await answer_and_close(
                stream, json_response(parser.get(), http::status::payload_too_large,
                                      utils::Json(fmt::format("Request body exceeds {} bytes", body_limit))));
            co_return;
        }
        if (body_error) {
            co_return;
        }
        auto request = parser.release();
        const std::string_view target(request.target().data(), request.target().size());
        const auto path = target_path(target);
        if (beast::websocket::is_upgrade(request)) {
            const auto label = std::string(query_parameter(target, "label").value_or("main"));
            if (path != kBridgePath || !is_known_window_label(label)) {
                co_await answer_and_close(
                    stream, plain_response(request, http::status::bad_request, "Unknown window"));
                co_return;
            }
            co_await run_bridge_socket(std::move(stream), std::move(request), label, server->services());
            co_return;
        }
        InterfaceResponse response;
        if (path.starts_with(kIpcPrefix)) {
            if (request.method() != http::verb::post) {
                response = plain_response(request, http::status::method_not_allowed, "Method Not Allowed");
                response.set(http::field::allow, "POST");
            } else {
                response = co_await answer_ipc(request, std::string(path.substr(kIpcPrefix.size())),
                                               server->services());
            }
        } else if ((request.method() == http::verb::get || request.method() == http::verb::head) &&
                   path == kPageFilePath) {
            response = co_await answer_page_file(request, target, server->services());
        } else if (request.method() == http::verb::get || request.method() == http::verb::head) {
            response = answer_asset(request, path, assets);
        } else {
            response = plain_response(request, http::status::method_not_allowed, "Method Not Allowed");
            response.set(http::field::allow, "GET, HEAD, POST");
        }
        if (access.set_cookie) {
            response.set(http::field::set_cookie, token_cookie(token));
        }
        const bool keep_alive = response.keep_alive();
        auto [write_error, written] =
            co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
        (void)written;
        if (write_error || !keep_alive) {
            beast::error_code ignored;
            stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
            co_return;
        }
    }
}

std::expected<tcp::acceptor, std::string> bind_interface_port(asio::any_io_executor executor,
                                                              std::uint16_t port) {
    tcp::acceptor acceptor(executor);
    boost::system::error_code error;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor.open(endpoint.protocol(), error);
    if (!error) {
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    }
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        return std::unexpected(error.message());
    }
    return acceptor;
}

}  // namespace

InterfaceServer::InterfaceServer(tcp::acceptor acceptor, const InterfaceServerOptions& options,
                                 AccessToken token, const AssetTable& assets,
                                 std::shared_ptr<BridgeServices> services)
    : acceptor_(std::move(acceptor)),
      accept_strand_(asio::make_strand(acceptor_.get_executor())),
      slot_freed_(accept_strand_, asio::steady_timer::time_point::max()),
      connection_limit_(std::max<std::size_t>(options.connection_limit, 1)),
      head_limit_(options.head_limit),
      address_{acceptor_.local_endpoint().port()},
      token_(std::move(token)),
      assets_(assets),
      services_(std::move(services)) {}

std::expected<std::shared_ptr<InterfaceServer>, std::string> InterfaceServer::start(
    asio::any_io_executor executor, InterfaceServerOptions options, AccessToken token,
    const AssetTable& assets, std::shared_ptr<BridgeServices> services) {
    std::optional<tcp::acceptor> bound;
    if (options.preferred_port != 0) {
        std::uint32_t port = options.preferred_port;
        for (std::uint32_t attempt = 1; attempt <= options.attempts && port <= 65535; ++attempt, ++port) {
            auto tried = bind_interface_port(executor, static_cast<std::uint16_t>(port));
            if (tried) {
                bound.emplace(std::move(*tried));
                break;
            }
            utils::logger()->warn("Interface server: port {} unavailable: {}", port, tried.error());
        }
    }
    if (!bound) {
        auto any = bind_interface_port(executor, 0);
        if (!any) {
            return std::unexpected(fmt::format("Failed to bind the interface server: {}", any.error()));
        }
        bound.emplace(std::move(*any));
    }
    auto server = std::make_shared<InterfaceServer>(std::move(*bound), options, std::move(token), assets,
                                                    std::move(services));
    server->spawn_accept_loop();
    utils::logger()->info("Interface server listening on {}", server->address_.authority());
    return server;
}

std::string InterfaceServer::url() const {
    return fmt::format("http://{}/?{}={}", address_.authority(), kTokenQuery, token_.text());
}

void InterfaceServer::stop() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    // Wakes the accept loop when it waits for a free slot.
    asio::post(accept_strand_, [self = shared_from_this()] { self->slot_freed_.cancel(); });
}

void InterfaceServer::spawn_accept_loop() {
    auto self = shared_from_this();
    asio::co_spawn(
        accept_strand_,
        [self]() -> asio::awaitable<void> {
            while (self->acceptor_.is_open()) {
                if (self->checked_.size() >= self->connection_limit_) {
                    co_await self->slot_freed_.async_wait(asio::as_tuple(asio::use_awaitable));
                    continue;
                }
                // Each connection on a strand of its own: a socket's reader and writer never overlap.
                auto strand = asio::make_strand(self->acceptor_.get_executor());
                auto [error, socket] =
                    co_await self->acceptor_.async_accept(strand, asio::as_tuple(asio::use_awaitable));
                if (error) {
                    if (error == asio::error::operation_aborted || !self->acceptor_.is_open()) {
                        co_return;
                    }
                    utils::logger()->warn("Interface server: accepting a connection failed: {}",
                                          error.message());
                    asio::steady_timer pause(self->accept_strand_, kInterfaceAcceptErrorPause);
                    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
                    continue;
                }
                // Connections let in while this one was being accepted may have taken the last slot:
                // it is served once one frees.
                while (self->checked_.size() >= self->connection_limit_ && self->acceptor_.is_open()) {
                    co_await self->slot_freed_.async_wait(asio::as_tuple(asio::use_awaitable));
                }
                if (!self->acceptor_.is_open()) {
                    co_return;
                }
                // Every slot in use while one is free for a checked connection: an unchecked one
                // holds it, and the oldest of them gives way.
                if (!self->unchecked_.empty() &&
                    self->checked_.size() + self->unchecked_.size() >= self->connection_limit_) {
                    auto oldest = self->unchecked_.extract(self->unchecked_.begin());
                    oldest.mapped()();
                }
                const auto id = self->next_connection_++;
                auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
                self->unchecked_.emplace(id, [strand, weak = std::weak_ptr(stream)] {
                    asio::post(strand, [weak] {
                        if (const auto open = weak.lock()) {
                            open->close();
                        }
                    });
                });
                auto let_in = [self, id] {
                    return asio::co_spawn(self->accept_strand_, self->let_in(id), asio::use_awaitable);
                };
                asio::co_spawn(
                    strand,
                    serve_interface_connection(std::move(stream), self, std::move(let_in), self->head_limit_,
                                               self->address_, self->token_, self->assets_),
                    [self, id](const std::exception_ptr&) {
                        asio::post(self->accept_strand_, [self, id] { self->release(id); });
                    });
            }
        },
        asio::detached);
}

asio::awaitable<bool> InterfaceServer::let_in(std::uint64_t connection) {
    if (unchecked_.erase(connection) == 0) {
        co_return false;
    }
    checked_.insert(connection);
    co_return true;
}

void InterfaceServer::release(std::uint64_t connection) {
    if (unchecked_.erase(connection) == 0 && checked_.erase(connection) != 0) {
        slot_freed_.cancel();
    }
}

}  // namespace kestrow::host::interface
