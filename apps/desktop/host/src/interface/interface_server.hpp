#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "interface/access_check.hpp"
#include "interface/access_token.hpp"
#include "interface/bridge_connection.hpp"
#include "interface/embedded_assets.hpp"

namespace kestrow::host::interface {

struct InterfaceServerOptions {
    // The port tried first; 0 takes any free port at once.
    std::uint16_t preferred_port{0};
    // Ports tried upward from the preferred one before any free port is taken.
    std::uint32_t attempts{10};
    // Connections served at once, bridge sockets included. Further clients wait in the listen queue
    // until one ends, so a crowd of idle clients cannot take every descriptor of the process.
    // A connection whose first head has not yet passed the access check only borrows a slot: a newer
    // connection takes it over when every slot is in use, and the oldest such connection is closed.
    std::size_t connection_limit{64};
    // How long a new connection has to send its first head. One that sends none in time is closed.
    std::chrono::milliseconds head_limit{std::chrono::seconds(5)};
};

// The largest body of a `POST /ipc/<command>` request. The largest arguments a caller sends are a
// request to send again or a breakpoint's edited message, with a body as large as a captured one
// (10 MiB under the default thresholds) plus what JSON escaping adds. Other requests carry no body.
inline constexpr std::size_t kIpcBodyLimit = 16 * 1024 * 1024;

// The local interface server: HTTP and WebSocket on 127.0.0.1 only. Serves the embedded interface
// files, one bridge socket per window ("/bridge?label=<window>") and `POST /ipc/<command>` for
// scripts. Every request needs the token, this server's Host and, when sent, this server's Origin;
// anything else gets 403 and nothing runs. Access is checked on the request's head, before any of its
// body is read.
//
// `POST /ipc/<command>` takes a JSON body (empty means {}) and answers 200 with the command's JSON
// value, 404 with the JSON string "Command <name> not found", 400 with the command's error text as a
// JSON string, or 400 with a JSON string describing a body that is not JSON.
class InterfaceServer : public std::enable_shared_from_this<InterfaceServer> {
  public:
    static std::expected<std::shared_ptr<InterfaceServer>, std::string> start(
        boost::asio::any_io_executor executor, InterfaceServerOptions options, AccessToken token,
        const AssetTable& assets, std::shared_ptr<BridgeServices> services);

    InterfaceServer(boost::asio::ip::tcp::acceptor acceptor, const InterfaceServerOptions& options,
                    AccessToken token, const AssetTable& assets, std::shared_ptr<BridgeServices> services);

    std::uint16_t port() const { return address_.port; }
    // The address that opens the interface and hands the browser the token.
    std::string url() const;
    const std::shared_ptr<BridgeServices>& services() const { return services_; }
    void stop();

  private:
    void spawn_accept_loop();
    // On the accept strand: makes an unchecked connection a checked one. False when it was closed to
    // make room for a newer connection in the meantime.
    boost::asio::awaitable<bool> let_in(std::uint64_t connection);
    // On the accept strand: gives back the slot of a connection that ended.
    void release(std::uint64_t connection);

    boost::asio::ip::tcp::acceptor acceptor_;
    // The accept loop and the books of open connections live on this strand; a checked connection
    // that ends wakes the loop through `slot_freed_` when it waits for a free slot. The timer never
    // expires: it is only cancelled, which wakes the waiter and leaves the timer ready for the next.
    boost::asio::strand<boost::asio::any_io_executor> accept_strand_;
    boost::asio::steady_timer slot_freed_;
    std::size_t connection_limit_;
    std::chrono::milliseconds head_limit_;
    std::uint64_t next_connection_{0};
    // Connections whose first head has not passed the access check yet, oldest first, each with what
    // closes it; and the connections that did pass it. Together they never exceed the limit.
    std::map<std::uint64_t, std::function<void()>> unchecked_;
    std::set<std::uint64_t> checked_;
    ServerAddress address_;
    AccessToken token_;
    const AssetTable& assets_;
    std::shared_ptr<BridgeServices> services_;
};

}  // namespace kestrow::host::interface
