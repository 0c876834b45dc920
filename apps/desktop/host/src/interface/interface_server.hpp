#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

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
};

// The local interface server: HTTP and WebSocket on 127.0.0.1 only. Serves the embedded interface
// files, one bridge socket per window ("/bridge?label=<window>") and `POST /ipc/<command>` for
// scripts. Every request needs the token, this server's Host and, when sent, this server's Origin;
// anything else gets 403 and nothing runs.
//
// `POST /ipc/<command>` takes a JSON body (empty means {}) and answers 200 with the command's JSON
// value, 404 with the JSON string "Command <name> not found", 400 with the command's error text as a
// JSON string, or 400 with a JSON string describing a body that is not JSON.
class InterfaceServer : public std::enable_shared_from_this<InterfaceServer> {
  public:
    static std::expected<std::shared_ptr<InterfaceServer>, std::string> start(
        boost::asio::any_io_executor executor, InterfaceServerOptions options, AccessToken token,
        const AssetTable& assets, std::shared_ptr<BridgeServices> services);

    InterfaceServer(boost::asio::ip::tcp::acceptor acceptor, AccessToken token, const AssetTable& assets,
                    std::shared_ptr<BridgeServices> services);

    std::uint16_t port() const { return address_.port; }
    // The address that opens the interface and hands the browser the token.
    std::string url() const;
    const std::shared_ptr<BridgeServices>& services() const { return services_; }
    void stop();

  private:
    void spawn_accept_loop();

    boost::asio::ip::tcp::acceptor acceptor_;
    ServerAddress address_;
    AccessToken token_;
    const AssetTable& assets_;
    std::shared_ptr<BridgeServices> services_;
};

}  // namespace kestrow::host::interface
