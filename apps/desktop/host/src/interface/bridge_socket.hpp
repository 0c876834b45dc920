#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "interface/bridge_connection.hpp"

namespace kestrow::host::interface {

// Accepts the WebSocket upgrade of an admitted request and serves that window's bridge until the
// socket closes: one text message per command call, answers, channel values and events.
boost::asio::awaitable<void> run_bridge_socket(
    boost::beast::tcp_stream stream, boost::beast::http::request<boost::beast::http::string_body> request,
    std::string label, std::shared_ptr<BridgeServices> services);

}  // namespace kestrow::host::interface
