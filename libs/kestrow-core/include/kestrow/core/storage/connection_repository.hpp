#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "kestrow/core/close_reason.hpp"
#include "kestrow/core/connection.hpp"
#include "kestrow/core/process_info.hpp"
#include "kestrow/utils/http_error.hpp"

namespace kestrow::core::storage {

// Where client connection records are kept. Synchronous and blocking like SessionRepository;
// shared by all threads. Failures are DatabaseError or Internal values.
class ConnectionRepository {
  public:
    virtual ~ConnectionRepository() = default;

    // Inserts, or for an existing id replaces state, close time, close reason and message and
    // the server address.
    virtual utils::Result<void> save(const Connection& connection) const = 0;
    // Saves several connections as `save` does, one outcome per connection in order. A store that
    // can write them in one transaction does so; the default saves them one by one.
    virtual std::vector<utils::Result<void>> save_all(std::span<const Connection> connections) const {
        std::vector<utils::Result<void>> outcomes;
        outcomes.reserve(connections.size());
        for (const auto& connection : connections)
            outcomes.push_back(save(connection));
        return outcomes;
    }
    // Empty when no row has the id.
    virtual utils::Result<std::optional<Connection>> find_by_id(std::string_view id) const = 0;
    // Changes the state column; an unknown id is success.
    virtual utils::Result<void> update_state(std::string_view id, ConnectionState state) const = 0;
    // Marks the connection completed now with the reason and message; an unknown id is success.
    virtual utils::Result<void> close(std::string_view id, std::optional<CloseReason> reason,
                                      std::optional<std::string> message) const = 0;
    // The active connections, in storage order.
    virtual utils::Result<std::vector<Connection>> list_active() const = 0;
    // Changes the server address; an unknown id is success.
    virtual utils::Result<void> update_server_addr(std::string_view id,
                                                   const boost::asio::ip::tcp::endpoint& address) const = 0;
    // Sets the client process on the row when it names none yet (a process found after the row was
    // saved); an unknown id is success.
    virtual utils::Result<void> fill_client_process(std::string_view id,
                                                    const ProcessInfo& process) const = 0;
    // Every stored connection, newest first.
    virtual utils::Result<std::vector<Connection>> list_all() const = 0;
    // Deletes each listed connection no session refers to (an empty list checks them all);
    // referenced ones stay, which is no error. Returns how many were deleted.
    virtual utils::Result<std::uint64_t> delete_if_orphaned(const std::vector<std::string>& ids) const = 0;
};

}  // namespace kestrow::core::storage
