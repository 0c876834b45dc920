#pragma once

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
    // The first session inside a tunnel takes the tunnel session's record over (HTTP/1.1 inside
    // CONNECT). False where every session is a child of the tunnel session (HTTP/2 streams).
    bool may_take_over_parent = true;
};

}  // namespace kestrow::core
