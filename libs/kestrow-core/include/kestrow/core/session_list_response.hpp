#pragma once

#include <cstdint>
#include <vector>

#include "kestrow/core/session_summary.hpp"

namespace kestrow::core {

// One page of the session list with the total number of matching sessions, regardless of paging.
struct SessionListResponse {
    std::vector<SessionSummary> sessions;
    std::uint64_t total{0};
    // The page and page size used (1 and 200 when not given).
    std::uint64_t page{1};
    std::uint64_t page_size{200};

    bool operator==(const SessionListResponse&) const = default;
};

constexpr auto json_record(std::type_identity<SessionListResponse>) {
    using utils::required_field;
    return utils::JsonRecordDesc{"struct SessionListResponse",
                                 required_field("sessions", &SessionListResponse::sessions),
                                 required_field("total", &SessionListResponse::total),
                                 required_field("page", &SessionListResponse::page),
                                 required_field("page_size", &SessionListResponse::page_size)};
}

}  // namespace kestrow::core
