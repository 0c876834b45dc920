#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "kestrow/core/session_phase.hpp"

namespace kestrow::core {

// The argument of on_session_started, filled by the engines.
struct SessionInit {
    std::string connection_id;
    // The session's protocol as the engine names it.
    std::string protocol;
    SessionPhase phase{SessionPhase::HttpRequest};
    // The CONNECT session a tunnelled request runs inside.
    std::optional<std::string> parent_session_id;
    // The HTTP/2 stream of the session.
    std::optional<std::uint32_t> stream_id;
    std::optional<std::string> method;
    std::optional<std::string> url;
    std::optional<std::string> server_addr;
    // When the engine began the session: its durations (first byte, total) count from here. Without
    // it, from when the session is announced.
    std::optional<std::chrono::steady_clock::time_point> started_at;
    // The first session inside a tunnel takes the tunnel session's record over. The proxy's roads set
    // it false: every request inside a tunnel is a child of the tunnel's session.
    bool may_take_over_parent = true;
};

}  // namespace kestrow::core
