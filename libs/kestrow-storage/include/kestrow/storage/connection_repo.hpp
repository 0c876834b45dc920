#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrow/storage/pool.hpp"
#include "kestrow/storage/records.hpp"
#include "kestrow/utils/http_error.hpp"

namespace kestrow::storage {

// Reads and writes rows of `connections`. Knows nothing of the live connection model; the
// texts it stores (addresses, state, JSON of the process and close reason) are the caller's.
// Every operation is blocking and holds one pooled connection for its duration.
class SqliteConnectionRecordRepository {
  public:
    explicit SqliteConnectionRecordRepository(std::shared_ptr<DbPool> pool) : pool_(std::move(pool)) {}

    // Inserts, or on an existing id sets state, close time, close reason and message and the
    // server address (client address, protocol, creation time and process stay as first stored).
    utils::Result<void> save(const ConnectionRecord& record) const;
    // Saves the records as `save` does in one transaction, one outcome per record in order.
    std::vector<utils::Result<void>> save_all(std::span<const ConnectionRecord> records) const;
    utils::Result<std::optional<ConnectionRecord>> find_by_id(std::string_view id) const;
    // Rows whose state equals the text, in storage order.
    utils::Result<std::vector<ConnectionRecord>> list_active(std::string_view state) const;
    utils::Result<void> update_state(std::string_view id, std::string_view state) const;
    // Deletes each listed connection that no session refers to (an empty list checks every
    // stored connection); returns the number deleted.
    utils::Result<std::uint64_t> delete_if_orphaned(const std::vector<std::string>& ids) const;
    // `server_addr` is the address text: "a.b.c.d:port" or "[v6]:port".
    utils::Result<void> update_server_addr(std::string_view id, std::string_view server_addr) const;
    // Sets the process JSON text on the row when it names no process yet.
    utils::Result<void> fill_client_process(std::string_view id,
                                            const std::string& client_process_info) const;
    // Marks the row completed now with the given reason and message (absent ones clear).
    utils::Result<void> close(std::string_view id, std::optional<std::string> close_reason,
                              std::optional<std::string> message) const;
    // Every row, newest first.
    utils::Result<std::vector<ConnectionRecord>> list_all() const;

  private:
    // delete_if_orphaned over the whole table.
    utils::Result<std::uint64_t> delete_all_orphaned() const;
    utils::Result<PooledConnection> connection() const;

    std::shared_ptr<DbPool> pool_;
};

}  // namespace kestrow::storage
