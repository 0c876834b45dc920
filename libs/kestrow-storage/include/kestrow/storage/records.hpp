#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrow::storage {

// One row of `sessions`. Fields are in the order of every INSERT and of every SELECT that
// loads whole rows (columns added by later migrations sit next to their relatives). Times
// are whole seconds since the Unix epoch, kept in 64 bits so they survive 2038.
struct SessionRecord {
    std::string id;
    std::string connection_id;
    std::string protocol;
    std::string method;
    std::string url;
    std::int32_t status_code{0};
    std::optional<std::string> status_message;
    std::optional<std::string> request_body;
    std::string request_headers;
    std::optional<std::string> request_body_path;
    std::string request_body_type;
    bool request_body_truncated{false};
    std::optional<std::int64_t> request_body_size;
    std::optional<std::string> response_body;
    std::string response_headers;
    std::string response_body_type;
    std::optional<std::string> response_body_path;
    bool response_body_truncated{false};
    std::optional<std::int64_t> response_body_size;
    std::optional<std::string> response_set_cookies;
    std::optional<std::string> client_ip;
    std::optional<std::string> client_port;
    std::optional<std::string> downstream_proxy_ip;
    std::optional<std::string> downstream_proxy_port;
    std::optional<std::string> process_id;
    std::optional<std::string> process_name;
    std::optional<std::string> process_icon_path;
    std::optional<std::string> user_agent;
    std::optional<std::string> domain;
    std::optional<std::string> server_ip;
    std::optional<std::string> server_port;
    std::optional<std::string> proxy_protocol;
    bool is_bypass{false};
    std::optional<std::string> dns_source;
    std::string matched_rules;
    std::string timing_json;
    std::int64_t created_at{0};
    std::int64_t updated_at{0};
    std::string state;
    bool error{false};
    std::optional<std::string> error_msg;
    bool response_cancelled{false};
    std::optional<std::int64_t> completed_at;
    std::optional<std::string> tls_info;
    std::optional<std::string> parent_session_id;
    std::optional<std::int64_t> stream_id;
    std::optional<std::string> resource_type;
    bool is_pinned{false};
    bool is_important{false};
    std::optional<std::string> note;
    std::optional<std::string> colors;
    std::optional<std::string> response_ssl_reason;
    std::optional<std::string> response_ssl_client_scope;

    friend bool operator==(const SessionRecord&, const SessionRecord&) = default;
};

// One row of `connections`, fields in the physical column order. Times in whole seconds.
struct ConnectionRecord {
    std::string id;
    std::string client_addr;
    std::optional<std::string> server_addr;
    std::string protocol;
    std::string state;
    std::int64_t created_at{0};
    std::optional<std::int64_t> closed_at;
    std::string client_process_info;
    std::optional<std::string> close_reason;
    std::optional<std::string> close_reason_message;

    friend bool operator==(const ConnectionRecord&, const ConnectionRecord&) = default;
};

// The session-list query; every field optional, an absent one adds no condition.
struct SessionQueryFilter {
    std::optional<std::string> domain;  // anywhere in the URL, ASCII case ignored; % and _ are wildcards
    std::optional<std::string> method;
    std::optional<std::uint16_t> status_code;
    std::optional<std::pair<std::int64_t, std::int64_t>> time_range;  // created_at within, both ends included
    std::optional<std::uint64_t> page;                                // counted from 1; default 1
    std::optional<std::uint64_t> page_size;                           // default 200
    std::optional<std::string> sort_by;     // created_at, updated_at, status_code or completed_at
    std::optional<std::string> sort_order;  // "asc" in any case ascends; anything else descends
    std::optional<bool> is_pinned;
    std::optional<bool> is_important;
};

// One page of rows with the number of all matching rows.
struct SessionRecordPage {
    std::vector<SessionRecord> records;
    std::int64_t total{0};
    std::uint64_t page{1};
    std::uint64_t page_size{200};
};

// One statistics row.
struct StorageStatItem {
    std::string value;
    std::string label;
    std::int64_t count{0};

    friend bool operator==(const StorageStatItem&, const StorageStatItem&) = default;
};

// The user's marks on a session; each absent one is left unchanged.
struct SessionMarks {
    std::optional<bool> is_pinned;
    std::optional<bool> is_important;
    std::optional<std::string> note;
    std::optional<std::string> colors;
};

// Which of the two bodies of a session row.
enum class BodyPart { Request, Response };

}  // namespace kestrow::storage
