#pragma once

// The bridge socket of a window labelled "main", as the page opens it: commands out, replies and
// channel messages (the live session events among them) in.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace kestrow::e2e {

class BridgeClient {
  public:
    using Json = nlohmann::ordered_json;

    // `url`: the interface's address with its token, as the program writes it.
    explicit BridgeClient(const std::string& url) : socket_(client_) {
        namespace asio = boost::asio;
        namespace beast = boost::beast;
        namespace websocket = beast::websocket;
        const std::string prefix = "http://127.0.0.1:";
        const auto slash = url.find('/', prefix.size());
        const auto port =
            static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size(), slash - prefix.size())));
        const auto token = url.substr(url.find("?token=") + 7);
        beast::get_lowest_layer(socket_).connect(
            asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
        socket_.set_option(websocket::stream_base::decorator([token](websocket::request_type& request) {
            request.set(beast::http::field::cookie, "kestrow_token=" + token);
        }));
        socket_.handshake("127.0.0.1:" + std::to_string(port), "/bridge?label=main");
    }

    void send(const Json& message) { socket_.write(boost::asio::buffer(message.dump())); }

    // Asks for the live session events on channel 1, as command 1: its reply carries "id" 1, the
    // events come as messages of "chan" 1.
    void subscribe_session_events() {
        send({{"id", 1}, {"cmd", "subscribe_session_events"}, {"args", {{"onEvent", "__CHANNEL__:1"}}}});
    }

    // Says that the window listens for the shell event `name`, as the page does for each event it
    // handles (the program's requests reach only windows that listen), and waits for the answer;
    // false when none came in time. What came meanwhile is read next.
    bool listen(std::string_view name) {
        const auto id = next_listen_id_++;
        send({{"id", id}, {"cmd", "plugin:event|listen"}, {"args", {{"event", name}}}});
        std::vector<Json> before;
        bool answered = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!answered && std::chrono::steady_clock::now() < deadline) {
            for (auto& message : next_messages(std::chrono::seconds(5))) {
                if (!answered && message.contains("id") && message["id"] == id)
                    answered = true;
                else
                    before.push_back(std::move(message));
            }
        }
        held_ = std::move(before);
        return answered;
    }

    // The messages of the next frame (one, or the elements of a packed frame), or none at the limit.
    // The read is asynchronous because only then does a limit apply to it; one that the limit cut
    // short stays under way, and a later call takes its frame.
    std::vector<Json> next_messages(std::chrono::seconds limit) {
        if (!held_.empty())
            return std::exchange(held_, {});
        namespace beast = boost::beast;
        if (!reading_) {
            reading_ = true;
            read_ended_ = false;
            socket_.async_read(read_buffer_, [this](const beast::error_code& error, std::size_t) {
                read_error_ = error;
                read_ended_ = true;
            });
        }
        client_.restart();
        client_.run_for(limit);
        if (!read_ended_)
            return {};
        reading_ = false;
        if (read_error_)
            return {};
        auto frame = Json::parse(beast::buffers_to_string(read_buffer_.data()));
        read_buffer_.consume(read_buffer_.size());
        if (frame.is_array()) {
            return std::vector<Json>(frame.begin(), frame.end());
        }
        return {std::move(frame)};
    }

    // Reads the messages until one is the shell event `name`; false when none came in time.
    bool receives_event(std::string_view name) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& message : next_messages(std::chrono::seconds(5))) {
                if (message.contains("event") && message["event"] == name)
                    return true;
            }
        }
        return false;
    }

  private:
    // Ids of the listen calls, apart from those the tests give their own commands.
    int next_listen_id_ = 1000;
    std::vector<Json> held_;
    // The frame being read, across calls of next_messages.
    bool reading_ = false;
    bool read_ended_ = false;
    boost::beast::error_code read_error_;
    boost::beast::flat_buffer read_buffer_;
    boost::asio::io_context client_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> socket_;
};

// The bridge of a started program, subscribed to the live session events, once the program has
// written its interface's address and finished its setup; none when it does not get that far.
inline std::unique_ptr<BridgeClient> subscribed_bridge(const Program& program) {
    const auto url = program.wait_for_interface_url();
    if (!url || !program.wait_for_log("Setup: end"))
        return nullptr;
    auto bridge = std::make_unique<BridgeClient>(*url);
    bridge->subscribe_session_events();
    return bridge;
}

}  // namespace kestrow::e2e
