#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "kestrow/core/close_reason.hpp"
#include "kestrow/core/process_info.hpp"
#include "kestrow/utils/json_codec.hpp"
#include "kestrow/utils/json_shape.hpp"

namespace kestrow::core {

// " Connection state enum": open or closed. JSON "Active"/"Completed", storage "active"/"completed".
enum class ConnectionState : std::uint8_t { Active, Completed };

constexpr auto json_enum(std::type_identity<ConnectionState>) {
    return utils::json_enum_names<ConnectionState>("Active", "Completed").named("ConnectionState");
}

std::string_view to_storage_text(ConnectionState state);
// Exactly "active" or "completed"; none for anything else ("Active" included).
std::optional<ConnectionState> connection_state_from_str(std::string_view text);

// " Connection entity representing a TCP connection": every accepted client connection, the parent
// of the sessions it carries. A record is Completed exactly when it has a close time.
struct Connection {
    // "CON" + 32 upper-case hex digits.
    std::string id;
    // 0.0.0.0:0 when the accept path's address text could not be read.
    boost::asio::ip::tcp::endpoint client_addr;
    std::optional<boost::asio::ip::tcp::endpoint> server_addr;
    std::string protocol;
    ConnectionState state{ConnectionState::Active};
    // Milliseconds since the Unix epoch.
    std::int64_t created_at{0};
    std::optional<std::int64_t> closed_at;
    std::optional<ProcessInfo> client_process_info;
    std::optional<CloseReason> close_reason;
    std::optional<std::string> close_reason_message;

    bool operator==(const Connection&) const = default;
};

// Ten keys in field order, absent values null; addresses as "ip:port" text.
void json_write(utils::JsonTextWriter& out, const Connection& connection);
void json_write(utils::JsonValueBuilder& out, const Connection& connection);
// The shape of what json_write writes.
utils::JsonShape json_describe(std::type_identity<Connection>, utils::JsonSchema& schema);

}  // namespace kestrow::core
