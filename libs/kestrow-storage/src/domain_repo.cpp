#include "kestrow/storage/domain_repo.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "kestrow/core/response_ssl_info.hpp"
#include "kestrow/core/socket_address.hpp"
#include "kestrow/storage/body_files.hpp"
#include "kestrow/utils/base64.hpp"
#include "kestrow/utils/json_codec.hpp"
#include "kestrow/utils/json_written_form.hpp"
#include "kestrow/utils/private_files.hpp"
#include "row_json.hpp"
#include "storage_log.hpp"

namespace kestrow::storage {
namespace {

using core::BodyStorage;
using utils::HttpError;
using utils::Result;

// The host a session's domain names: a tunnel's session keeps its "host:port" target (an IPv6
// address in brackets) as its domain, while the record of why a tunnel was not decrypted names the
// host alone, as the live record does.
std::string ssl_record_host(std::string_view domain) {
    if (domain.starts_with('[')) {
        const auto close = domain.find(']');
        return std::string(close == std::string_view::npos ? domain : domain.substr(1, close - 1));
    }
    const auto colon = domain.find(':');
    if (colon == std::string_view::npos || colon != domain.rfind(':') || colon + 1 == domain.size())
        return std::string(domain);
    const auto port = domain.substr(colon + 1);
    const bool numeric = std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    return std::string(numeric ? domain.substr(0, colon) : domain);
}

std::int64_t to_int64(std::uint64_t value) {
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> to_int64(const std::optional<std::uint64_t>& value) {
    if (!value)
        return std::nullopt;
    return to_int64(*value);
}

std::uint64_t to_uint64(std::int64_t value) {
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

std::optional<std::uint64_t> to_uint64(const std::optional<std::int64_t>& value) {
    if (!value)
        return std::nullopt;
    return to_uint64(*value);
}

// Milliseconds to the stored whole seconds, and back (the part below a second is lost).
std::int64_t ms_to_stored_seconds(std::uint64_t ms) {
    return to_int64(ms / 1000);
}
std::uint64_t stored_seconds_to_ms(std::int64_t seconds) {
    const auto s = to_uint64(seconds);
    return s > std::numeric_limits<std::uint64_t>::max() / 1000 ? std::numeric_limits<std::uint64_t>::max()
                                                                : s * 1000;
}

std::int64_t stored_seconds_to_signed_ms(std::int64_t seconds) {
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000;
    return std::clamp(seconds, -limit, limit) * 1000;
}

std::vector<core::StatItem> from_storage_stats(std::vector<StorageStatItem> items) {
    std::vector<core::StatItem> out;
    out.reserve(items.size());
    for (auto& item : items)
        out.push_back(core::StatItem{std::move(item.value), std::move(item.label), item.count});
    return out;
}

// A JSON column read as T (none when NULL or unreadable). With `kept` given, a column that is the
// writer's own form of T is kept there instead (a view of the row's text) and not read.
template <class T>
std::optional<T> read_column(const std::string* text, std::optional<std::string_view>* kept) {
    if (text == nullptr)
        return std::nullopt;
    if (kept != nullptr && utils::is_written_json<T>(*text)) {
        *kept = std::string_view(*text);
        return std::nullopt;
    }
    auto value = utils::read_json_text<T>(*text);
    if (!value)
        return std::nullopt;
    return std::move(*value);
}
template <class T>
std::optional<T> read_column(const std::string& text, std::optional<std::string_view>* kept) {
    return read_column<T>(&text, kept);
}
template <class T>
std::optional<T> read_column(const std::optional<std::string>& text, std::optional<std::string_view>* kept) {
    return read_column<T>(text ? &*text : nullptr, kept);
}

template <class T>
std::optional<T> read_lenient(const std::optional<std::string>& text) {
    return read_column<T>(text, nullptr);
}

Result<core::HeaderMap> read_headers(const std::string& text) {
    auto headers = utils::read_json_text<core::HeaderMap>(text);
    if (!headers)
        return std::unexpected(
            HttpError::Internal(fmt::format("Failed to parse headers: {}", headers.error().message)));
    return std::move(*headers);
}

// The optional inline body of a summary: base64 decoded, undecodable text empty, NULL none.
std::optional<std::vector<std::uint8_t>> summary_body(const std::optional<std::string>& inline_text) {
    if (!inline_text)
        return std::nullopt;
    auto decoded = utils::base64_to_vec(*inline_text);
    if (!decoded)
        return std::vector<std::uint8_t>{};
    return std::move(*decoded);
}

// "a.b.c.d:port" or "[v6]:port".
std::expected<boost::asio::ip::tcp::endpoint, std::string> parse_socket_address(const std::string& text) {
    std::string host;
    std::string port;
    if (text.starts_with('[')) {
        const auto close = text.find("]:");
        if (close == std::string::npos)
            return std::unexpected(std::string("invalid socket address syntax"));
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos)
            return std::unexpected(std::string("invalid socket address syntax"));
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(port) > 65535) {
        return std::unexpected(std::string("invalid socket address syntax"));
    }
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(host, ec);
    if (ec || address.is_v6() != text.starts_with('[')) {
        return std::unexpected(std::string("invalid socket address syntax"));
    }
    return boost::asio::ip::tcp::endpoint(address, static_cast<std::uint16_t>(std::stoul(port)));
}

// A stored close reason: a JSON string with the reason's name, or {"Error": text}.
std::optional<core::CloseReason> read_close_reason(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    auto json = utils::parse_json(*text);
    if (!json)
        return std::nullopt;
    if (json->is_string()) {
        const auto& name = json->get_ref<const std::string&>();
        using Kind = core::CloseReason::Kind;
        for (const auto kind : {Kind::Normal, Kind::ClientDisconnect, Kind::ServerDisconnect, Kind::Timeout,
                                Kind::RuleRejected}) {
            if (name == core::kind_name(kind))
                return core::CloseReason{kind, {}};
        }
        return std::nullopt;
    }
    if (json->is_object() && json->size() == 1 && json->contains("Error") && (*json)["Error"].is_string()) {
        return core::CloseReason::Error((*json)["Error"].get<std::string>());
    }
    return std::nullopt;
}

}  // namespace

// --- sessions ------------------------------------------------------------------------------------

SqliteSessionRepository::SqliteSessionRepository(std::shared_ptr<DbPool> pool, std::filesystem::path body_dir)
    : records_(std::move(pool), body_dir), body_dir_(std::move(body_dir)) {}

Result<SqliteSessionRepository::StoredBody> SqliteSessionRepository::prepare_body_storage(
    const BodyStorage& body) const {
    if (const auto* memory = body.as_memory()) {
        if (memory->bytes.size() < kInlineBodyLimit) {
            return StoredBody{"memory", std::nullopt, utils::vec_to_base64(memory->bytes)};
        }
        const std::string_view bytes(reinterpret_cast<const char*>(memory->bytes.data()),
                                     memory->bytes.size());
        auto name = records_.write_body_to_file(bytes);
        if (!name)
            return std::unexpected(name.error());
        return StoredBody{"file", std::move(*name), std::nullopt};
    }
    if (const auto* file = body.as_file()) {
        // Rows name only files of the body directory. A capture file elsewhere is copied in,
        // so the row never points the program at an outside file and the body is kept.
        if (auto name = bare_body_file_name(file->path, body_dir_))
            return StoredBody{"file", std::move(*name), std::nullopt};
        auto bytes = utils::read_whole_file(file->path);
        if (!bytes) {
            detail::log()->warn("[Persist] Body file {} outside the body directory cannot be read: {}",
                                file->path, bytes.error());
            return StoredBody{"none", std::nullopt, std::nullopt};
        }
        auto name = records_.write_body_to_file(*bytes);
        if (!name)
            return std::unexpected(name.error());
        return StoredBody{"file", std::move(*name), std::nullopt};
    }
    return StoredBody{"none", std::nullopt, std::nullopt};
}

std::size_t SqlitePreparedSession::size_bytes() const {
    // The long texts; the short ones are covered by a flat allowance.
    std::size_t bytes = sizeof(SqlitePreparedSession) + 512 + record.url.size() +
                        record.request_headers.size() + record.response_headers.size() +
                        record.timing_json.size() + record.matched_rules.size();
    for (const auto* text : {&record.request_body, &record.response_body, &record.tls_info,
                             &record.response_set_cookies, &record.error_msg}) {
        if (*text)
            bytes += (*text)->size();
    }
    for (const auto* body : {&request_body_for_file, &response_body_for_file}) {
        if (*body) {
            if (const auto* memory = (*body)->as_memory())
                bytes += memory->bytes.size();
        }
    }
    return bytes;
}

void SqliteSessionRepository::prepare_row(core::Session& s, SqlitePreparedSession& prepared) const {
    SessionRecord& r = prepared.record;
    r.request_headers = row_json::headers_text(s.request_headers);
    r.response_headers = row_json::headers_text(s.response_headers);
    r.timing_json = row_json::timing_text(s.timing);
    r.response_set_cookies = row_json::list_text(s.response_set_cookies);
    // What can be decided without touching the disk is stored now; the rest waits for the save.
    auto body_now = [this](BodyStorage& body,
                           std::optional<BodyStorage>& for_file) -> std::optional<StoredBody> {
        if (const auto* memory = body.as_memory()) {
            if (memory->bytes.size() < kInlineBodyLimit)
                return StoredBody{"memory", std::nullopt, utils::vec_to_base64(memory->bytes)};
        } else if (const auto* file = body.as_file()) {
            if (auto name = bare_body_file_name(file->path, body_dir_))
                return StoredBody{"file", std::move(*name), std::nullopt};
        } else {
            return StoredBody{"none", std::nullopt, std::nullopt};
        }
        for_file = std::move(body);
        return std::nullopt;
    };
    if (auto request_body = body_now(s.request_body, prepared.request_body_for_file)) {
        r.request_body = std::move(request_body->inline_text);
        r.request_body_path = std::move(request_body->path);
        r.request_body_type = std::move(request_body->kind);
    }
    if (auto response_body = body_now(s.response_body, prepared.response_body_for_file)) {
        r.response_body = std::move(response_body->inline_text);
        r.response_body_path = std::move(response_body->path);
        r.response_body_type = std::move(response_body->kind);
    }

    r.id = std::move(s.id);
    r.connection_id = std::move(s.connection_id);
    r.protocol = std::move(s.protocol);
    r.method = std::move(s.method);
    r.url = std::move(s.url);
    r.status_code = s.status_code;
    r.status_message = std::move(s.status_message);
    r.request_body_truncated = s.request_body_truncated;
    r.request_body_size = to_int64(s.request_body_size);
    r.response_body_truncated = s.response_body_truncated;
    r.response_body_size = to_int64(s.response_body_size);
    r.client_ip = std::move(s.client_ip);
    r.client_port = std::move(s.client_port);
    r.downstream_proxy_ip = std::move(s.downstream_proxy_ip);
    r.downstream_proxy_port = std::move(s.downstream_proxy_port);
    r.process_id = std::move(s.process_id);
    r.process_name = std::move(s.process_name);
    r.process_icon_path = std::move(s.process_icon_path);
    r.user_agent = std::move(s.user_agent);
    r.domain = std::move(s.domain);
    r.server_ip = std::move(s.server_ip);
    r.server_port = std::move(s.server_port);
    r.proxy_protocol = std::move(s.proxy_protocol);
    r.is_bypass = false;
    r.dns_source = std::move(s.dns_source);
    r.matched_rules = row_json::list_text(s.matched_rules);
    r.created_at = ms_to_stored_seconds(s.created_at);
    r.updated_at = r.created_at;
    r.state = std::string(core::to_storage_text(s.state));
    r.error = s.error;
    r.error_msg = std::move(s.error_msg);
    r.response_cancelled = s.response_cancelled;
    if (s.completed_at)
        r.completed_at = ms_to_stored_seconds(*s.completed_at);
    if (s.tls_info)
        r.tls_info = utils::to_json_text(*s.tls_info);
    r.parent_session_id = std::move(s.parent_session_id);
    if (s.stream_id)
        r.stream_id = *s.stream_id;
    r.resource_type = std::move(s.resource_type);
    r.response_ssl_reason = std::move(s.response_ssl_reason);
    r.response_ssl_client_scope = std::move(s.response_ssl_client_scope);
}

Result<SessionRecord> SqliteSessionRepository::finish_row(const SqlitePreparedSession& prepared) const {
    SessionRecord r = prepared.record;
    if (prepared.request_body_for_file) {
        auto stored = prepare_body_storage(*prepared.request_body_for_file);
        if (!stored)
            return std::unexpected(stored.error());
        r.request_body = std::move(stored->inline_text);
        r.request_body_path = std::move(stored->path);
        r.request_body_type = std::move(stored->kind);
    }
    if (prepared.response_body_for_file) {
        auto stored = prepare_body_storage(*prepared.response_body_for_file);
        if (!stored)
            return std::unexpected(stored.error());
        r.response_body = std::move(stored->inline_text);
        r.response_body_path = std::move(stored->path);
        r.response_body_type = std::move(stored->kind);
    }
    return r;
}

Result<SessionRecord> SqliteSessionRepository::to_record(const core::Session& s) const {
    core::Session copy = s;
    SqlitePreparedSession prepared;
    prepare_row(copy, prepared);
    return finish_row(prepared);
}

BodyStorage SqliteSessionRepository::read_body(const std::string& kind,
                                               const std::optional<std::string>& inline_text,
                                               const std::optional<std::string>& path) const {
    if (kind == "memory") {
        if (!inline_text)
            return BodyStorage::none();
        auto decoded = utils::base64_to_vec(*inline_text);
        return BodyStorage::memory(decoded ? std::move(*decoded) : std::vector<std::uint8_t>{});
    }
    if (kind == "file" && path) {
        if (auto resolved = records_.resolve_body_path(*path))
            return BodyStorage::file(resolved->string());
    }
    return BodyStorage::none();
}

Result<core::Session> SqliteSessionRepository::to_entity(const SessionRecord& r) const {
    core::Session s;
    s.matched_rules = read_lenient<std::vector<rules::MatchedRule>>(r.matched_rules)
                          .value_or(std::vector<rules::MatchedRule>{});
    auto request_headers = read_headers(r.request_headers);
    if (!request_headers)
        return std::unexpected(request_headers.error());
    auto response_headers = read_headers(r.response_headers);
    if (!response_headers)
        return std::unexpected(response_headers.error());
    s.request_headers = std::move(*request_headers);
    s.response_headers = std::move(*response_headers);
    s.state = core::session_state_from_str(r.state).value_or(core::SessionState::Completed);
    s.request_body = read_body(r.request_body_type, r.request_body, r.request_body_path);
    s.response_body = read_body(r.response_body_type, r.response_body, r.response_body_path);
    s.response_set_cookies =
        read_lenient<std::vector<std::string>>(r.response_set_cookies).value_or(std::vector<std::string>{});
    s.timing = read_lenient<metrics::Timing>(r.timing_json).value_or(metrics::Timing{});
    s.tls_info = read_lenient<core::TlsInfo>(r.tls_info);

    s.id = r.id;
    s.connection_id = r.connection_id;
    s.protocol = r.protocol;
    s.method = r.method;
    s.url = r.url;
    s.status_code = static_cast<std::uint16_t>(r.status_code);
    s.status_message = r.status_message;
    s.request_body_truncated = r.request_body_truncated;
    s.request_body_size = to_uint64(r.request_body_size);
    s.response_body_truncated = r.response_body_truncated;
    s.response_body_size = to_uint64(r.response_body_size);
    s.client_ip = r.client_ip;
    s.client_port = r.client_port;
    s.downstream_proxy_ip = r.downstream_proxy_ip;
    s.downstream_proxy_port = r.downstream_proxy_port;
    s.process_id = r.process_id;
    s.process_name = r.process_name;
    s.process_icon_path = r.process_icon_path;
    s.user_agent = r.user_agent;
    s.domain = r.domain;
    s.server_ip = r.server_ip;
    s.server_port = r.server_port;
    s.proxy_protocol = r.proxy_protocol;
    s.dns_source = r.dns_source;
    s.created_at = stored_seconds_to_ms(r.created_at);
    if (r.completed_at)
        s.completed_at = stored_seconds_to_ms(*r.completed_at);
    s.error = r.error;
    s.error_msg = r.error_msg;
    s.response_cancelled = r.response_cancelled;
    s.parent_session_id = r.parent_session_id;
    if (r.stream_id && *r.stream_id >= 0 && *r.stream_id <= std::numeric_limits<std::uint32_t>::max()) {
        s.stream_id = static_cast<std::uint32_t>(*r.stream_id);
    }
    s.resource_type = r.resource_type;
    s.response_ssl_reason = r.response_ssl_reason;
    s.response_ssl_client_scope = r.response_ssl_client_scope;
    return s;
}

namespace {

// The stored JSON columns of a row that a summary carries on as they are: each is set only when
// the column holds exactly the text the writer gives for the value read from it.
struct KeptColumns {
    std::optional<std::string_view> timing;
    std::optional<std::string_view> matched_rules;
    std::optional<std::string_view> tls_info;
    std::optional<std::string_view> request_headers;
    std::optional<std::string_view> response_headers;
    std::optional<std::string_view> set_cookies;
};

// The list form of a row. With `kept` given, the JSON columns in the writer's own form are left
// out of the summary and named in `kept` (string views into the row).
core::SessionSummary summary_of(const SessionRecord& r, KeptColumns* kept) {
    auto keep = [kept](std::optional<std::string_view> KeptColumns::*column) {
        return kept != nullptr ? &(kept->*column) : nullptr;
    };
    core::SessionSummary s;
    s.id = r.id;
    s.connection_id = r.connection_id;
    s.protocol = r.protocol;
    s.method = r.method;
    s.url = r.url;
    s.domain = r.domain.value_or("");
    s.status_code = static_cast<std::uint16_t>(r.status_code);
    // The summary's state is the enumeration; a text that names no state lists as completed.
    s.state = core::session_state_from_str(r.state).value_or(core::SessionState::Completed);
    s.proxy_protocol = r.proxy_protocol.value_or("");
    s.error = r.error;
    s.error_msg = r.error_msg;
    s.created_at = stored_seconds_to_ms(r.created_at);
    if (r.completed_at)
        s.completed_at = stored_seconds_to_ms(*r.completed_at);
    s.timing =
        read_column<metrics::Timing>(r.timing_json, keep(&KeptColumns::timing)).value_or(metrics::Timing{});
    s.client_ip = r.client_ip;
    s.client_port = r.client_port;
    s.process_id = r.process_id;
    s.process_name = r.process_name;
    s.process_icon_path = r.process_icon_path;
    s.downstream_proxy_ip = r.downstream_proxy_ip;
    s.downstream_proxy_port = r.downstream_proxy_port;
    s.server_ip = r.server_ip;
    s.server_port = r.server_port;
    s.is_bypass = r.is_bypass;
    s.dns_source = r.dns_source;
    s.matched_rules =
        read_column<std::vector<rules::MatchedRule>>(r.matched_rules, keep(&KeptColumns::matched_rules))
            .value_or(std::vector<rules::MatchedRule>{});
    s.user_agent = r.user_agent;
    s.tls_info = read_column<core::TlsInfo>(r.tls_info, keep(&KeptColumns::tls_info));
    s.resource_type = r.resource_type;
    s.is_pinned = r.is_pinned;
    s.is_important = r.is_important;
    s.note = r.note;
    s.colors = r.colors;

    s.request.method = r.method;
    s.request.url = r.url;
    s.request.headers = read_column<core::HeaderMap>(r.request_headers, keep(&KeptColumns::request_headers))
                            .value_or(core::HeaderMap{});
    s.request.body = summary_body(r.request_body);
    s.request.body_storage = r.request_body_path;
    s.request.body_type = r.request_body_type;
    s.request.body_truncated = r.request_body_truncated;
    s.request.body_size = to_uint64(r.request_body_size);

    s.response.status_code = s.status_code;
    s.response.status_message = r.status_message;
    s.response.headers =
        read_column<core::HeaderMap>(r.response_headers, keep(&KeptColumns::response_headers))
            .value_or(core::HeaderMap{});
    s.response.body = summary_body(r.response_body);
    s.response.body_type = r.response_body_type;
    s.response.body_storage = r.response_body_path;
    s.response.body_truncated = r.response_body_truncated;
    s.response.body_size = to_uint64(r.response_body_size);
    s.response.set_cookies =
        read_column<std::vector<std::string>>(r.response_set_cookies, keep(&KeptColumns::set_cookies))
            .value_or(std::vector<std::string>{});
    s.response.response_cancelled = r.response_cancelled;
    s.response.is_streaming = false;
    if (auto reason = core::ssl_reason_from_storage(r.response_ssl_reason)) {
        core::ResponseSslInfo ssl;
        ssl.encrypted = true;
        ssl.reason = reason;
        if (!s.domain.empty())
            ssl.domain = ssl_record_host(s.domain);
        ssl.client_ip = r.client_ip;
        ssl.client_scope = core::ssl_client_scope_from_storage(r.response_ssl_client_scope);
        s.response.ssl = std::move(ssl);
    }
    return s;
}

// A summary as write_json writes it, with the kept columns copied in where their values go.
void write_summary(utils::JsonTextWriter& out, const core::SessionSummary& summary, const KeptColumns& kept) {
    auto splice = [&out](const std::optional<std::string_view>& text) {
        if (text)
            out.written(*text);
        return text.has_value();
    };
    utils::write_record_with(out, summary, [&](std::string_view key, const auto& value) {
        using Value = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, core::RequestInfo>) {
            utils::write_record_with(out, value, [&](std::string_view request_key, const auto&) {
                return request_key == "headers" && splice(kept.request_headers);
            });
            return true;
        } else if constexpr (std::is_same_v<Value, core::ResponseInfo>) {
            utils::write_record_with(out, value, [&](std::string_view response_key, const auto&) {
                return (response_key == "headers" && splice(kept.response_headers)) ||
                       (response_key == "set_cookies" && splice(kept.set_cookies));
            });
            return true;
        } else {
            return (key == "timing" && splice(kept.timing)) ||
                   (key == "matched_rules" && splice(kept.matched_rules)) ||
                   (key == "tls_info" && splice(kept.tls_info));
        }
    });
}

// The list's filter as the record repository takes it.
std::optional<SessionQueryFilter> query_of(const std::optional<core::SessionFilter>& filter) {
    if (!filter)
        return std::nullopt;
    SessionQueryFilter q;
    q.domain = filter->domain;
    q.method = filter->method;
    q.status_code = filter->status_code;
    if (filter->time_range)
        q.time_range = {to_int64(filter->time_range->start), to_int64(filter->time_range->end)};
    q.page = filter->page;
    q.page_size = filter->page_size;
    q.sort_by = filter->sort_by;
    q.sort_order = filter->sort_order;
    q.is_pinned = filter->is_pinned;
    q.is_important = filter->is_important;
    return q;
}

// The page's counts, without its sessions.
core::SessionListResponse page_frame(const SessionRecordPage& page) {
    core::SessionListResponse response;
    response.total = to_uint64(page.total);
    response.page = page.page;
    response.page_size = page.page_size;
    return response;
}

}  // namespace

core::SessionSummary SqliteSessionRepository::record_to_summary(const SessionRecord& record) {
    return summary_of(record, nullptr);
}

Result<void> SqliteSessionRepository::save(const core::Session& session) const {
    auto record = to_record(session);
    if (!record)
        return std::unexpected(record.error());
    return records_.save(*record);
}

std::vector<Result<void>> SqliteSessionRepository::save_all(std::span<const core::Session> sessions) const {
    std::vector<Result<void>> outcomes(sessions.size());
    std::vector<SessionRecord> records;
    std::vector<std::size_t> positions;
    records.reserve(sessions.size());
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        auto record = to_record(sessions[i]);
        if (!record) {
            outcomes[i] = std::unexpected(record.error());
            continue;
        }
        records.push_back(std::move(*record));
        positions.push_back(i);
    }
    auto saved = records_.save_all(records);
    for (std::size_t k = 0; k < saved.size(); ++k)
        outcomes[positions[k]] = std::move(saved[k]);
    return outcomes;
}

std::unique_ptr<core::storage::PreparedSession> SqliteSessionRepository::prepare(
    core::Session&& session) const {
    auto prepared = std::make_unique<SqlitePreparedSession>();
    prepare_row(session, *prepared);
    return prepared;
}

std::vector<Result<void>> SqliteSessionRepository::save_prepared(
    std::span<const core::storage::PreparedSession* const> prepared) const {
    std::vector<Result<void>> outcomes(prepared.size());
    // Rows that wrote a body file are copied with their file names; the others are saved as they
    // were prepared, without a copy.
    std::vector<SessionRecord> finished;
    std::vector<const SessionRecord*> rows;
    std::vector<std::size_t> positions;
    rows.reserve(prepared.size());
    positions.reserve(prepared.size());
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        const auto& item = static_cast<const SqlitePreparedSession&>(*prepared[i]);
        if (item.request_body_for_file || item.response_body_for_file) {
            auto record = finish_row(item);
            if (!record) {
                outcomes[i] = std::unexpected(record.error());
                continue;
            }
            finished.push_back(std::move(*record));
        }
        positions.push_back(i);
    }
    std::size_t next_finished = 0;
    for (const auto i : positions) {
        const auto& item = static_cast<const SqlitePreparedSession&>(*prepared[i]);
        rows.push_back(item.request_body_for_file || item.response_body_for_file ? &finished[next_finished++]
                                                                                 : &item.record);
    }
    auto saved = records_.save_all_rows(rows);
    for (std::size_t k = 0; k < saved.size() && k < positions.size(); ++k)
        outcomes[positions[k]] = std::move(saved[k]);
    return outcomes;
}

Result<std::optional<core::Session>> SqliteSessionRepository::find_by_id(std::string_view id) const {
    auto record = records_.find_by_id(id);
    if (!record)
        return std::unexpected(record.error());
    if (!*record)
        return std::optional<core::Session>{};
    auto session = to_entity(**record);
    if (!session)
        return std::unexpected(session.error());
    return std::optional<core::Session>(std::move(*session));
}

Result<std::vector<core::Session>> SqliteSessionRepository::find_by_connection_id(
    std::string_view connection_id) const {
    auto records = records_.find_by_connection_id(connection_id);
    if (!records)
        return std::unexpected(records.error());
    std::vector<core::Session> sessions;
    sessions.reserve(records->size());
    for (const auto& record : *records) {
        auto session = to_entity(record);
        if (!session)
            return std::unexpected(session.error());
        sessions.push_back(std::move(*session));
    }
    return sessions;
}

Result<void> SqliteSessionRepository::update(const core::Session& session) const {
    return save(session);
}

Result<void> SqliteSessionRepository::delete_session(std::string_view id) const {
    return records_.delete_session(id);
}

Result<core::SessionListResponse> SqliteSessionRepository::list_sessions(
    const std::optional<core::SessionFilter>& filter) const {
    auto page = records_.list_sessions(query_of(filter));
    if (!page)
        return std::unexpected(page.error());
    auto response = page_frame(*page);
    response.sessions.reserve(page->records.size());
    for (const auto& record : page->records)
        response.sessions.push_back(record_to_summary(record));
    return response;
}

Result<core::storage::SessionWalkPage> SqliteSessionRepository::list_sessions_after(
    const std::optional<core::storage::SessionListPosition>& after, std::uint64_t limit) const {
    auto records = after ? records_.list_sessions_after(after->created_key, after->id, limit)
                         : records_.list_sessions_after(std::nullopt, {}, limit);
    if (!records)
        return std::unexpected(records.error());
    core::storage::SessionWalkPage page;
    if (limit != 0 && records->size() >= limit)
        page.next = core::storage::SessionListPosition{records->back().created_at, records->back().id};
    page.sessions.reserve(records->size());
    for (const auto& record : *records)
        page.sessions.push_back(record_to_summary(record));
    return page;
}

Result<std::string> SqliteSessionRepository::list_sessions_json(
    const std::optional<core::SessionFilter>& filter) const {
    auto page = records_.list_sessions(query_of(filter));
    if (!page)
        return std::unexpected(page.error());
    std::string text;
    utils::JsonTextWriter out(text);
    utils::write_record_with(out, page_frame(*page), [&](std::string_view, const auto& value) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>,
                                     std::vector<core::SessionSummary>>) {
            out.begin_array();
            for (const auto& record : page->records) {
                KeptColumns kept;
                write_summary(out, summary_of(record, &kept), kept);
            }
            out.end_array();
            return true;
        }
        return false;
    });
    return text;
}

namespace {

Result<std::vector<core::StatItem>> converted(Result<std::vector<StorageStatItem>> items) {
    if (!items)
        return std::unexpected(items.error());
    return from_storage_stats(std::move(*items));
}

}  // namespace

Result<std::vector<core::StatItem>> SqliteSessionRepository::get_domain_stats() const {
    return converted(records_.run_stat_query(kDomainStatsSql, "Failed to get domain stats"));
}

Result<std::vector<core::StatItem>> SqliteSessionRepository::get_process_stats() const {
    return converted(records_.run_stat_query(kProcessStatsSql, "Failed to get process stats"));
}

Result<std::vector<core::StatItem>> SqliteSessionRepository::get_device_stats() const {
    return converted(records_.get_device_stats());
}

Result<std::vector<core::StatItem>> SqliteSessionRepository::get_matched_rule_stats() const {
    return converted(records_.get_matched_rule_stats());
}

Result<std::vector<core::StatItem>> SqliteSessionRepository::get_dns_source_stats() const {
    return converted(records_.run_stat_query(kDnsSourceStatsSql, "Failed to get DNS source stats"));
}

Result<std::vector<std::uint8_t>> SqliteSessionRepository::get_session_body(std::string_view id,
                                                                            core::BodyType which) const {
    auto bytes = records_.get_session_body(
        id, which == core::BodyType::Request ? BodyPart::Request : BodyPart::Response);
    if (!bytes)
        return std::unexpected(bytes.error());
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

Result<void> SqliteSessionRepository::update_session_info(std::string_view id,
                                                          core::SessionUpdate update) const {
    return records_.update_session_info(id, SessionMarks{update.is_pinned, update.is_important,
                                                         std::move(update.note), std::move(update.colors)});
}

Result<void> SqliteSessionRepository::fill_client_process(std::string_view connection_id,
                                                          const platform::ProcessInfo& process) const {
    auto filled = records_.fill_client_process(connection_id, std::to_string(process.pid), process.command,
                                               process.icon_path);
    if (!filled)
        return std::unexpected(filled.error());
    return {};
}

Result<void> SqliteSessionRepository::clear() const {
    auto deleted = records_.delete_all();
    if (!deleted)
        return std::unexpected(deleted.error());
    return {};
}

Result<std::uint64_t> SqliteSessionRepository::delete_unsaved() const {
    return records_.delete_unsaved();
}

Result<std::vector<std::string>> SqliteSessionRepository::list_all_connection_ids() const {
    return records_.list_all_connection_ids();
}

Result<std::vector<std::string>> SqliteSessionRepository::list_unsaved_connection_ids() const {
    return records_.list_unsaved_connection_ids();
}

Result<std::uint64_t> SqliteSessionRepository::delete_all() const {
    return records_.delete_all();
}

Result<std::uint64_t> SqliteSessionRepository::cleanup_orphaned_body_files(std::uint64_t max_age_secs) const {
    return records_.cleanup_orphaned_body_files(max_age_secs);
}

Result<std::uint64_t> SqliteSessionRepository::trim_unsaved_to(std::uint64_t keep) const {
    return records_.trim_unsaved_to(keep);
}

Result<bool> SqliteSessionRepository::reclaim_free_space() const {
    return records_.reclaim_free_space();
}

Result<void> SqliteSessionRepository::cleanup_on_shutdown() const {
    records_.cleanup_on_shutdown();
    return {};
}

// --- connections ---------------------------------------------------------------------------------

ConnectionRecord SqliteConnectionRepository::to_record(const core::Connection& c) {
    ConnectionRecord r;
    r.id = c.id;
    r.client_addr = core::socket_address_text(c.client_addr);
    if (c.server_addr)
        r.server_addr = core::socket_address_text(*c.server_addr);
    r.protocol = c.protocol;
    r.state = std::string(core::to_storage_text(c.state));
    // Rows keep whole seconds; the entity, like the live connection events, milliseconds.
    r.created_at = c.created_at / 1000;
    if (c.closed_at)
        r.closed_at = *c.closed_at / 1000;
    r.client_process_info = c.client_process_info ? utils::to_json_text(*c.client_process_info) : "null";
    if (c.close_reason)
        r.close_reason = utils::to_json_text(*c.close_reason);
    r.close_reason_message = c.close_reason_message;
    return r;
}

Result<core::Connection> SqliteConnectionRepository::to_entity(const ConnectionRecord& r) {
    core::Connection c;
    auto client = parse_socket_address(r.client_addr);
    if (!client)
        return std::unexpected(HttpError::Internal(fmt::format("Invalid client addr: {}", client.error())));
    c.client_addr = *client;
    if (r.server_addr) {
        auto server = parse_socket_address(*r.server_addr);
        if (!server)
            return std::unexpected(
                HttpError::Internal(fmt::format("Invalid server addr: {}", server.error())));
        c.server_addr = *server;
    }
    c.id = r.id;
    c.protocol = r.protocol;
    c.state = r.state == "completed" ? core::ConnectionState::Completed : core::ConnectionState::Active;
    c.created_at = stored_seconds_to_signed_ms(r.created_at);
    if (r.closed_at)
        c.closed_at = stored_seconds_to_signed_ms(*r.closed_at);
    c.client_process_info = read_lenient<platform::ProcessInfo>(r.client_process_info);
    c.close_reason = read_close_reason(r.close_reason);
    c.close_reason_message = r.close_reason_message;
    return c;
}

Result<void> SqliteConnectionRepository::save(const core::Connection& connection) const {
    return records_.save(to_record(connection));
}

std::vector<Result<void>> SqliteConnectionRepository::save_all(
    std::span<const core::Connection> connections) const {
    std::vector<ConnectionRecord> records;
    records.reserve(connections.size());
    for (const auto& connection : connections)
        records.push_back(to_record(connection));
    return records_.save_all(records);
}

Result<std::optional<core::Connection>> SqliteConnectionRepository::find_by_id(std::string_view id) const {
    auto record = records_.find_by_id(id);
    if (!record)
        return std::unexpected(record.error());
    if (!*record)
        return std::optional<core::Connection>{};
    auto connection = to_entity(**record);
    if (!connection)
        return std::unexpected(connection.error());
    return std::optional<core::Connection>(std::move(*connection));
}

Result<void> SqliteConnectionRepository::update_state(std::string_view id,
                                                      core::ConnectionState state) const {
    return records_.update_state(id, core::to_storage_text(state));
}

Result<void> SqliteConnectionRepository::close(std::string_view id, std::optional<core::CloseReason> reason,
                                               std::optional<std::string> message) const {
    std::optional<std::string> reason_text;
    if (reason)
        reason_text = utils::to_json_text(*reason);
    return records_.close(id, std::move(reason_text), std::move(message));
}

namespace {

Result<std::vector<core::Connection>> to_entities(Result<std::vector<ConnectionRecord>> records) {
    if (!records)
        return std::unexpected(records.error());
    std::vector<core::Connection> out;
    out.reserve(records->size());
    for (const auto& record : *records) {
        auto connection = SqliteConnectionRepository::to_entity(record);
        if (!connection)
            return std::unexpected(connection.error());
        out.push_back(std::move(*connection));
    }
    return out;
}

}  // namespace

Result<std::vector<core::Connection>> SqliteConnectionRepository::list_active() const {
    return to_entities(records_.list_active("active"));
}

Result<void> SqliteConnectionRepository::update_server_addr(
    std::string_view id, const boost::asio::ip::tcp::endpoint& address) const {
    return records_.update_server_addr(id, core::socket_address_text(address));
}

Result<void> SqliteConnectionRepository::fill_client_process(std::string_view id,
                                                             const platform::ProcessInfo& process) const {
    return records_.fill_client_process(id, utils::to_json_text(process));
}

Result<std::vector<core::Connection>> SqliteConnectionRepository::list_all() const {
    return to_entities(records_.list_all());
}

Result<std::uint64_t> SqliteConnectionRepository::delete_if_orphaned(
    const std::vector<std::string>& ids) const {
    return records_.delete_if_orphaned(ids);
}

}  // namespace kestrow::storage
