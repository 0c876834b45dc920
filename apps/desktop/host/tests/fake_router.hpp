#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestrow/commands/command_router.hpp"
#include "kestrow/commands/invocation.hpp"

namespace kestrow::host::testing {

// A small router for the transport's tests:
//   "echo"       answers its payload before dispatch returns (an inline command)
//   "echo_later" answers its payload later from a thread of its own (a task command)
//   "echo_text"  answers its payload as its compact JSON text
//   "bytes"      answers the bytes 0, 1 ... args.count - 1 (mod 256) as a byte string
//   "fail"       answers the error text "it failed"
//   "subscribe"  binds the channel named by args.onEvent ("__CHANNEL__:N"), sends args.count values
//                0, 1, 2 ... on it and answers null
//   "stream"     like "subscribe", as live-event streams send: each value a JSON text of args.bytes
//                characters, which the transport may drop for a window that falls behind
//   "twice"      calls the responder twice (the transport must pass on only the first)
class FakeCommandRouter final : public commands::CommandRouter {
  public:
    bool dispatch(commands::Invocation& invocation) override {
        const auto& command = invocation.command;
        const auto payload = std::get<utils::Json>(invocation.payload);
        if (command == "echo") {
            invocation.respond(payload);
            return true;
        }
        if (command == "echo_text") {
            invocation.respond(commands::JsonText{utils::dump_compact(payload)});
            return true;
        }
        if (command == "echo_later") {
            std::thread([respond = invocation.respond, payload] {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                respond(payload);
            }).detach();
            return true;
        }
        if (command == "bytes") {
            std::vector<std::uint8_t> bytes(payload.value("count", 0));
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                bytes[i] = static_cast<std::uint8_t>(i);
            }
            invocation.respond(commands::ByteAnswer{std::move(bytes)});
            return true;
        }
        if (command == "fail") {
            invocation.respond(std::string("it failed"));
            return true;
        }
        if (command == "twice") {
            invocation.respond(utils::Json("first"));
            invocation.respond(utils::Json("second"));
            return true;
        }
        if (command == "subscribe" || command == "stream") {
            const auto token = payload.value("onEvent", std::string());
            const auto id = std::stoull(token.substr(std::string("__CHANNEL__:").size()));
            auto channel = invocation.window->bind_channel(id);
            const auto count = payload.value("count", 3);
            const std::string filler(payload.value("bytes", 0), 'x');
            for (int i = 0; i < count; ++i) {
                if (command == "subscribe") {
                    channel->send(utils::Json(i));
                } else {
                    channel->send_json_text("\"" + std::to_string(i) + filler + "\"");
                }
            }
            invocation.respond(utils::Json());
            return true;
        }
        if (command == "whoami") {
            invocation.respond(utils::Json(invocation.window->label()));
            return true;
        }
        return false;
    }
};

}  // namespace kestrow::host::testing
