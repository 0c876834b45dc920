#pragma once

#include <cstdint>
#include <string>

#include "kestrow/utils/json_shape.hpp"
#include "kestrow/utils/json_writer.hpp"

namespace kestrow::core {

// Why a client connection ended ("Connection close reason"). Only `Error` carries a text.
struct CloseReason {
    enum class Kind : std::uint8_t {
        Normal,
        ClientDisconnect,
        ServerDisconnect,
        Timeout,
        Error,
        RuleRejected
    };

    Kind kind{Kind::Normal};
    // The error text; used only by Kind::Error.
    std::string message;

    static CloseReason Normal() { return {Kind::Normal, {}}; }
    static CloseReason ClientDisconnect() { return {Kind::ClientDisconnect, {}}; }
    static CloseReason ServerDisconnect() { return {Kind::ServerDisconnect, {}}; }
    static CloseReason Timeout() { return {Kind::Timeout, {}}; }
    static CloseReason Error(std::string text) { return {Kind::Error, std::move(text)}; }
    static CloseReason RuleRejected() { return {Kind::RuleRejected, {}}; }

    bool operator==(const CloseReason&) const = default;
};

// The value's name: "Normal", "ClientDisconnect", ..., "Error".
std::string_view kind_name(CloseReason::Kind kind);
// The name, and for Error the name followed by the quoted text in parentheses.
std::string diagnostic_text(const CloseReason& reason);

// A JSON string with the name, or {"Error": text}.
void json_write(utils::JsonTextWriter& out, const CloseReason& reason);
void json_write(utils::JsonValueBuilder& out, const CloseReason& reason);
utils::JsonShape json_describe(std::type_identity<CloseReason>, utils::JsonSchema& schema);

}  // namespace kestrow::core
