#pragma once

#include <cstddef>

#include "kestrow/core/session.hpp"

namespace kestrow::core {

// What an engine completed on one connection. Each finished record has already gone to the session
// hooks (the store, the database, the subscribers); only the count is kept here, so a keep-alive
// connection that serves a million requests does not hold a million records until it closes.
class CompletedSessions {
  public:
    void add(const Session& /*finished*/) { ++count_; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // The handler ended the connection's own session (the tunnel's) itself, as failed: its caller
    // leaves that record as it is.
    void note_connection_session_ended() { connection_session_ended_ = true; }
    bool connection_session_ended() const { return connection_session_ended_; }

  private:
    std::size_t count_ = 0;
    bool connection_session_ended_ = false;
};

}  // namespace kestrow::core
