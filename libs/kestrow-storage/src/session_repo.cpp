#include "kestrow/storage/session_repo.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "batch_save.hpp"
#include "kestrow/storage/body_files.hpp"
#include "kestrow/utils/base64.hpp"
#include "kestrow/utils/private_files.hpp"
#include "kestrow/utils/utf8.hpp"
#include "session_counts.hpp"
#include "storage_log.hpp"

namespace kestrow::storage {
namespace {

using utils::HttpError;
using utils::Result;

// Column names in SessionRecord field order: the order of every INSERT and whole-row SELECT.
constexpr std::array<std::string_view, 53> kSessionColumns = {"id",
                                                              "connection_id",
                                                              "protocol",
                                                              "method",
                                                              "url",
                                                              "status_code",
                                                              "status_message",
                                                              "request_body",
                                                              "request_headers",
                                                              "request_body_path",
                                                              "request_body_type",
                                                              "request_body_truncated",
                                                              "request_body_size",
                                                              "response_body",
                                                              "response_headers",
                                                              "response_body_type",
                                                              "response_body_path",
                                                              "response_body_truncated",
                                                              "response_body_size",
                                                              "response_set_cookies",
                                                              "client_ip",
                                                              "client_port",
                                                              "downstream_proxy_ip",
                                                              "downstream_proxy_port",
                                                              "process_id",
                                                              "process_name",
                                                              "process_icon_path",
                                                              "user_agent",
                                                              "domain",
                                                              "server_ip",
                                                              "server_port",
                                                              "proxy_protocol",
                                                              "is_bypass",
                                                              "dns_source",
                                                              "matched_rules",
                                                              "timing_json",
                                                              "created_at",
                                                              "updated_at",
                                                              "state",
                                                              "error",
                                                              "error_msg",
                                                              "response_cancelled",
                                                              "completed_at",
                                                              "tls_info",
                                                              "parent_session_id",
                                                              "stream_id",
                                                              "resource_type",
                                                              "is_pinned",
                                                              "is_important",
                                                              "note",
                                                              "colors",
                                                              "response_ssl_reason",
                                                              "response_ssl_client_scope"};

// The result columns a save of an existing id replaces, in this order; everything else
// (identity, request, client and process facts, creation time, the user's marks) is kept.
constexpr std::array<std::string_view, 26> kResultColumns = {"status_code",
                                                             "status_message",
                                                             "state",
                                                             "error",
                                                             "error_msg",
                                                             "response_cancelled",
                                                             "updated_at",
                                                             "completed_at",
                                                             "response_headers",
                                                             "response_body",
                                                             "response_body_type",
                                                             "response_body_path",
                                                             "response_body_truncated",
                                                             "response_body_size",
                                                             "request_body",
                                                             "request_body_type",
                                                             "request_body_path",
                                                             "request_body_truncated",
                                                             "request_body_size",
                                                             "timing_json",
                                                             "tls_info",
                                                             "dns_source",
                                                             "matched_rules",
                                                             "process_icon_path",
                                                             "response_ssl_reason",
                                                             "response_ssl_client_scope"};

// Sort keys the list accepts, mapped to fixed column names: nothing from the filter ever
// becomes SQL text.
constexpr std::array<std::string_view, 4> kSortColumns = {"created_at", "updated_at", "status_code",
                                                          "completed_at"};

std::string join_columns() {
    std::string out;
    for (const auto column : kSessionColumns) {
        if (!out.empty())
            out += ", ";
        out += column;
    }
    return out;
}

const std::string& select_all_columns() {
    static const std::string text = join_columns();
    return text;
}

std::int64_t session_now_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : seconds;
}

std::int64_t clamp_to_int64(std::uint64_t value) {
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(value);
}

// Calls `column(name, value)` for every column of the row in kSessionColumns order. A value is a
// std::string, std::optional<std::string>, std::int64_t, std::optional<std::int64_t> or bool;
// an absent optional is left out of the INSERT so the column takes its default.
template <class Column>
void for_each_column(const SessionRecord& r, Column&& column) {
    column("id", r.id);
    column("connection_id", r.connection_id);
    column("protocol", r.protocol);
    column("method", r.method);
    column("url", r.url);
    column("status_code", std::int64_t{r.status_code});
    column("status_message", r.status_message);
    column("request_body", r.request_body);
    column("request_headers", r.request_headers);
    column("request_body_path", r.request_body_path);
    column("request_body_type", r.request_body_type);
    column("request_body_truncated", r.request_body_truncated);
    column("request_body_size", r.request_body_size);
    column("response_body", r.response_body);
    column("response_headers", r.response_headers);
    column("response_body_type", r.response_body_type);
    column("response_body_path", r.response_body_path);
    column("response_body_truncated", r.response_body_truncated);
    column("response_body_size", r.response_body_size);
    column("response_set_cookies", r.response_set_cookies);
    column("client_ip", r.client_ip);
    column("client_port", r.client_port);
    column("downstream_proxy_ip", r.downstream_proxy_ip);
    column("downstream_proxy_port", r.downstream_proxy_port);
    column("process_id", r.process_id);
    column("process_name", r.process_name);
    column("process_icon_path", r.process_icon_path);
    column("user_agent", r.user_agent);
    column("domain", r.domain);
    column("server_ip", r.server_ip);
    column("server_port", r.server_port);
    column("proxy_protocol", r.proxy_protocol);
    column("is_bypass", r.is_bypass);
    column("dns_source", r.dns_source);
    column("matched_rules", r.matched_rules);
    column("timing_json", r.timing_json);
    column("created_at", r.created_at);
    column("updated_at", r.updated_at);
    column("state", r.state);
    column("error", r.error);
    column("error_msg", r.error_msg);
    column("response_cancelled", r.response_cancelled);
    column("completed_at", r.completed_at);
    column("tls_info", r.tls_info);
    column("parent_session_id", r.parent_session_id);
    column("stream_id", r.stream_id);
    column("resource_type", r.resource_type);
    column("is_pinned", r.is_pinned);
    column("is_important", r.is_important);
    column("note", r.note);
    column("colors", r.colors);
    column("response_ssl_reason", r.response_ssl_reason);
    column("response_ssl_client_scope", r.response_ssl_client_scope);
}

// Reads a whole row selected with select_all_columns(), starting at column 0.
SessionRecord read_session_record(const SqliteStatement& s) {
    SessionRecord r;
    int c = 0;
    r.id = s.text(c++);
    r.connection_id = s.text(c++);
    r.protocol = s.text(c++);
    r.method = s.text(c++);
    r.url = s.text(c++);
    r.status_code = static_cast<std::int32_t>(s.int64(c++));
    r.status_message = s.optional_text(c++);
    r.request_body = s.optional_text(c++);
    r.request_headers = s.text(c++);
    r.request_body_path = s.optional_text(c++);
    r.request_body_type = s.text(c++);
    r.request_body_truncated = s.boolean(c++);
    r.request_body_size = s.optional_int64(c++);
    r.response_body = s.optional_text(c++);
    r.response_headers = s.text(c++);
    r.response_body_type = s.text(c++);
    r.response_body_path = s.optional_text(c++);
    r.response_body_truncated = s.boolean(c++);
    r.response_body_size = s.optional_int64(c++);
    r.response_set_cookies = s.optional_text(c++);
    r.client_ip = s.optional_text(c++);
    r.client_port = s.optional_text(c++);
    r.downstream_proxy_ip = s.optional_text(c++);
    r.downstream_proxy_port = s.optional_text(c++);
    r.process_id = s.optional_text(c++);
    r.process_name = s.optional_text(c++);
    r.process_icon_path = s.optional_text(c++);
    r.user_agent = s.optional_text(c++);
    r.domain = s.optional_text(c++);
    r.server_ip = s.optional_text(c++);
    r.server_port = s.optional_text(c++);
    r.proxy_protocol = s.optional_text(c++);
    r.is_bypass = s.boolean(c++);
    r.dns_source = s.optional_text(c++);
    r.matched_rules = s.text(c++);
    r.timing_json = s.text(c++);
    r.created_at = s.int64(c++);
    r.updated_at = s.int64(c++);
    r.state = s.text(c++);
    r.error = s.boolean(c++);
    r.error_msg = s.optional_text(c++);
    r.response_cancelled = s.boolean(c++);
    r.completed_at = s.optional_int64(c++);
    r.tls_info = s.optional_text(c++);
    r.parent_session_id = s.optional_text(c++);
    r.stream_id = s.optional_int64(c++);
    r.resource_type = s.optional_text(c++);
    r.is_pinned = s.boolean(c++);
    r.is_important = s.boolean(c++);
    r.note = s.optional_text(c++);
    r.colors = s.optional_text(c++);
    r.response_ssl_reason = s.optional_text(c++);
    r.response_ssl_client_scope = s.optional_text(c++);
    return r;
}

using detail::db_error;

// Prepares, binds and collects whole rows.
std::expected<std::vector<SessionRecord>, std::string> query_records(SqliteConnection& connection,
                                                                     const std::string& sql,
                                                                     std::span<const SqlValue> params) {
    return connection.query(sql, params, read_session_record);
}

std::expected<std::int64_t, std::string> execute_session_sql(SqliteConnection& connection,
                                                             const std::string& sql,
                                                             std::span<const SqlValue> params) {
    auto stmt = connection.prepare(sql);
    if (!stmt)
        return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(params); !bound)
        return std::unexpected(bound.error());
    if (auto ran = stmt->run(); !ran)
        return std::unexpected(ran.error());
    return connection.changes();
}

std::expected<std::vector<std::string>, std::string> query_texts(SqliteConnection& connection,
                                                                 std::string_view sql) {
    auto stmt = connection.prepare(sql);
    if (!stmt)
        return std::unexpected(stmt.error());
    return stmt->collect([](SqliteStatement& row) { return row.text(0); });
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

std::optional<boost::asio::ip::address> parse_ip(std::string_view text) {
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(std::string(text), ec);
    if (ec)
        return std::nullopt;
    return address;
}

bool is_port(std::string_view text) {
    if (text.empty() || text.size() > 5)
        return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return std::stoul(std::string(text)) <= 65535;
}

// The address part of "a.b.c.d:port" or "[v6]:port"; otherwise the text as a bare address.
std::optional<boost::asio::ip::address> client_address(std::string_view text) {
    if (text.starts_with('[')) {
        const auto close = text.find("]:");
        if (close != std::string_view::npos && is_port(text.substr(close + 2))) {
            auto address = parse_ip(text.substr(1, close - 1));
            if (address && address->is_v6())
                return address;
        }
    } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        if (is_port(text.substr(colon + 1))) {
            auto address = parse_ip(text.substr(0, colon));
            if (address && address->is_v4())
                return address;
        }
    }
    return parse_ip(text);
}

std::vector<StorageStatItem> top_items(std::vector<StorageStatItem> items) {
    std::sort(items.begin(), items.end(), [](const StorageStatItem& a, const StorageStatItem& b) {
        if (a.count != b.count)
            return a.count > b.count;
        return a.label < b.label;
    });
    if (items.size() > 100)
        items.resize(100);
    return items;
}

// The (rule id, rule name) pairs of a stored matched-rule list; a text that is not such a
// list reads as no rules.
std::vector<std::pair<std::string, std::string>> matched_rule_ids(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_array())
        return {};
    for (const auto& item : json) {
        std::string id;
        std::string name;
        if (item.is_object()) {
            const auto rule_id = item.find("rule_id");
            if (rule_id == item.end() || !rule_id->is_string())
                return {};
            id = rule_id->get<std::string>();
            if (const auto rule_name = item.find("rule_name"); rule_name != item.end()) {
                if (rule_name->is_string()) {
                    name = rule_name->get<std::string>();
                } else if (!rule_name->is_null()) {
                    return {};
                }
            }
        } else if (item.is_array() && item.size() == 4 && item[0].is_string()) {
            id = item[0].get<std::string>();
            if (item[1].is_string())
                name = item[1].get<std::string>();
        } else {
            return {};
        }
        out.emplace_back(std::move(id), std::move(name));
    }
    return out;
}

bool is_body_file_entry(const std::filesystem::directory_entry& entry) {
    std::error_code ec;
    if (!entry.is_regular_file(ec) || ec)
        return false;
    const std::string name = entry.path().filename().string();
    return utils::check_utf8(std::string_view(name)).has_value() && name.ends_with(".body");
}

}  // namespace

SqliteSessionRecordRepository::SqliteSessionRecordRepository(std::shared_ptr<DbPool> pool,
                                                             std::filesystem::path body_dir)
    : pool_(std::move(pool)), body_dir_(std::move(body_dir)) {
    if (auto created = utils::create_private_directories(body_dir_); !created) {
        detail::log()->error("Failed to create body cache directory: {}", created.error());
    }
}

Result<PooledConnection> SqliteSessionRecordRepository::connection() const {
    auto connection = pool_->get();
    if (!connection)
        return std::unexpected(db_error("Failed to get DB connection", connection.error()));
    return std::move(*connection);
}

namespace {

template <class T>
bool is_present(const std::optional<T>& value) {
    return value.has_value();
}
template <class T>
bool is_present(const T&) {
    return true;
}

template <class T>
std::expected<void, std::string> bind_value(SqliteStatement& stmt, int index, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return stmt.bind_int64(index, value ? 1 : 0);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return stmt.bind_int64(index, value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        // The record outlives the statement's use: the lease resets it before save_on returns.
        return stmt.bind_borrowed_text(index, value);
    } else {
        return bind_value(stmt, index, *value);
    }
}

// Which columns a row inserts: bit i for the i-th column of for_each_column.
using RowShape = std::uint64_t;
static_assert(kSessionColumns.size() <= 64);

RowShape shape_of(const SessionRecord& r) {
    RowShape shape = 0;
    RowShape bit = 1;
    for_each_column(r, [&](std::string_view, const auto& value) {
        if (is_present(value))
            shape |= bit;
        bit <<= 1;
    });
    return shape;
}

// The insert of a row of this shape: its present columns as parameters 1..n; an existing id is
// left as it is (and nothing changes).
std::string build_insert_sql(const SessionRecord& r) {
    std::string names;
    std::string placeholders;
    std::size_t count = 0;
    for_each_column(r, [&](std::string_view column, const auto& value) {
        if (!is_present(value))
            return;
        if (count != 0) {
            names += ", ";
            placeholders += ", ";
        }
        names += column;
        placeholders += fmt::format("?{}", ++count);
    });
    return fmt::format("INSERT INTO sessions ({}) VALUES ({}) ON CONFLICT(id) DO NOTHING", names,
                       placeholders);
}

// The update of an existing id: the result columns as parameters 1..n in kResultColumns order, the
// id as n + 1.
const std::string& update_result_columns_sql() {
    static const std::string text = [] {
        std::string sets;
        for (std::size_t i = 0; i < kResultColumns.size(); ++i)
            sets += fmt::format("{}{} = ?{}", i == 0 ? "" : ", ", kResultColumns[i], i + 1);
        return fmt::format("UPDATE sessions SET {} WHERE id = ?{}", sets, kResultColumns.size() + 1);
    }();
    return text;
}

// Insert texts by row shape. Only a few shapes ever occur (which optional facts an exchange has),
// so each text is built once and kept for the life of the process; should an absurd number of
// shapes turn up, the ones past the bound are built for each use instead.
class InsertTexts {
  public:
    // The text for the row's shape; `scratch` holds it when it is not kept.
    std::string_view get(const SessionRecord& r, std::string& scratch) {
        const RowShape shape = shape_of(r);
        const std::lock_guard lock(mutex_);
        if (const auto found = texts_.find(shape); found != texts_.end())
            return found->second;
        if (texts_.size() >= kMaxShapes) {
            scratch = build_insert_sql(r);
            return scratch;
        }
        return texts_.emplace(shape, build_insert_sql(r)).first->second;
    }

  private:
    static constexpr std::size_t kMaxShapes = 256;
    std::mutex mutex_;
    std::unordered_map<RowShape, std::string> texts_;
};

InsertTexts& insert_texts() {
    static InsertTexts texts;
    return texts;
}

std::expected<void, std::string> bind_present_columns(SqliteStatement& stmt, const SessionRecord& r) {
    int index = 0;
    std::expected<void, std::string> bound;
    for_each_column(r, [&](std::string_view, const auto& value) {
        if (bound && is_present(value))
            bound = bind_value(stmt, ++index, value);
    });
    return bound;
}

// The result columns of the row in kResultColumns order (an absent value as NULL), then the id.
std::expected<void, std::string> bind_result_columns(SqliteStatement& stmt, const SessionRecord& r,
                                                     std::int64_t updated_at) {
    std::expected<void, std::string> bound;
    for_each_column(r, [&](std::string_view column, const auto& value) {
        const auto found = std::find(kResultColumns.begin(), kResultColumns.end(), column);
        if (!bound || found == kResultColumns.end())
            return;
        const int index = static_cast<int>(found - kResultColumns.begin()) + 1;
        if (column == "updated_at") {
            bound = stmt.bind_int64(index, updated_at);
        } else if (is_present(value)) {
            bound = bind_value(stmt, index, value);
        } else {
            bound = stmt.bind(index, SqlValue(nullptr));
        }
    });
    if (!bound)
        return bound;
    return stmt.bind_borrowed_text(static_cast<int>(kResultColumns.size()) + 1, r.id);
}

detail::CountedColumns counted_columns_of(const SessionRecord& r) {
    return {r.domain, r.process_name, r.client_ip, r.dns_source, r.connection_id, r.matched_rules};
}

constexpr std::string_view kCountedColumnsById =
    "SELECT rowid, domain, process_name, client_ip, dns_source, connection_id, matched_rules FROM sessions "
    "WHERE id = ?1";

// Replaces the result columns of the stored row with the record's id.
Result<void> update_existing_on(SqliteConnection& connection, const SessionRecord& record,
                                detail::SessionCountChanges& counts) {
    std::int64_t rowid = 0;
    detail::CountedColumns before;
    {
        auto stmt = connection.prepare_cached(kCountedColumnsById);
        if (!stmt)
            return std::unexpected(db_error("Failed to save session", stmt.error()));
        if (auto bound = (*stmt)->bind_borrowed_text(1, record.id); !bound)
            return std::unexpected(db_error("Failed to save session", bound.error()));
        auto row = (*stmt)->step();
        if (!row)
            return std::unexpected(db_error("Failed to save session", row.error()));
        if (!*row)
            return std::unexpected(db_error("Failed to save session", "the row went while it was saved"));
        rowid = (*stmt)->int64(0);
        before = detail::read_counted_columns(**stmt, 1);
    }
    auto stmt = connection.prepare_cached(update_result_columns_sql());
    if (!stmt)
        return std::unexpected(db_error("Failed to save session", stmt.error()));
    if (auto bound = bind_result_columns(**stmt, record, session_now_seconds()); !bound)
        return std::unexpected(db_error("Failed to save session", bound.error()));
    if (auto ran = (*stmt)->run(); !ran)
        return std::unexpected(db_error("Failed to save session", ran.error()));
    // Of the counted columns only the DNS source and the rule list are result columns.
    if (before.dns_source != record.dns_source || before.matched_rules != record.matched_rules) {
        auto after = before;
        after.dns_source = record.dns_source;
        after.matched_rules = record.matched_rules;
        counts.removed(before, rowid);
        counts.added(after, rowid);
    }
    return {};
}

// Inserts the record, or on an existing id replaces the result columns; the counts take the change.
Result<void> save_on(SqliteConnection& connection, const SessionRecord& record,
                     detail::SessionCountChanges& counts) {
    {
        std::string scratch;
        auto stmt = connection.prepare_cached(insert_texts().get(record, scratch));
        if (!stmt)
            return std::unexpected(db_error("Failed to save session", stmt.error()));
        if (auto bound = bind_present_columns(**stmt, record); !bound)
            return std::unexpected(db_error("Failed to save session", bound.error()));
        if (auto ran = (*stmt)->run(); !ran)
            return std::unexpected(db_error("Failed to save session", ran.error()));
    }
    if (connection.changes() == 0)
        return update_existing_on(connection, record, counts);
    counts.added(counted_columns_of(record), sqlite3_last_insert_rowid(connection.handle()));
    return {};
}

template <class Row, class AsRecord>
std::vector<Result<void>> save_counted(DbPool& pool, std::span<const Row> rows, AsRecord as_record) {
    detail::SessionCountChanges counts;
    return detail::save_in_one_transaction(
        [&pool] { return detail::writer_connection(pool); }, rows, "session",
        [&](SqliteConnection& connection, const Row& row) {
            return save_on(connection, as_record(row), counts);
        },
        [&](SqliteConnection& connection) -> Result<void> {
            if (auto applied = counts.apply(connection); !applied)
                return std::unexpected(db_error("Failed to save session", applied.error()));
            return {};
        });
}

}  // namespace

Result<void> SqliteSessionRecordRepository::save(const SessionRecord& record) const {
    return save_all(std::span(&record, 1)).front();
}

std::vector<Result<void>> SqliteSessionRecordRepository::save_all(
    std::span<const SessionRecord> records) const {
    return save_counted(*pool_, records,
                        [](const SessionRecord& record) -> const SessionRecord& { return record; });
}

std::vector<Result<void>> SqliteSessionRecordRepository::save_all_rows(
    std::span<const SessionRecord* const> records) const {
    return save_counted(*pool_, records,
                        [](const SessionRecord* record) -> const SessionRecord& { return *record; });
}

Result<std::optional<SessionRecord>> SqliteSessionRecordRepository::find_by_id(std::string_view id) const {
    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    const SqlValue params[] = {std::string(id)};
    auto rows = query_records(
        **connection, fmt::format("SELECT {} FROM sessions WHERE id = ?1", select_all_columns()), params);
    if (!rows)
        return std::unexpected(db_error("Failed to find session", rows.error()));
    if (rows->empty())
        return std::optional<SessionRecord>{};
    return std::optional<SessionRecord>(std::move(rows->front()));
}

Result<std::vector<SessionRecord>> SqliteSessionRecordRepository::find_by_connection_id(
    std::string_view connection_id) const {
    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    const SqlValue params[] = {std::string(connection_id)};
    auto rows =
        query_records(**connection,
                      fmt::format("SELECT {} FROM sessions WHERE connection_id = ?1 ORDER BY created_at ASC",
                                  select_all_columns()),
                      params);
    if (!rows)
        return std::unexpected(db_error("Failed to find sessions", rows.error()));
    return std::move(*rows);
}

Result<SessionRecordPage> SqliteSessionRecordRepository::list_sessions(
    const std::optional<SessionQueryFilter>& filter) const {
    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    const SessionQueryFilter f = filter.value_or(SessionQueryFilter{});
    SessionRecordPage page;
    page.page = f.page.value_or(1);
    page.page_size = f.page_size.value_or(200);

    std::string where;
    std::vector<SqlValue> params;
    auto condition = [&](std::string_view column, std::string_view op, SqlValue value) {
        where += where.empty() ? " WHERE " : " AND ";
        params.push_back(std::move(value));
        where += fmt::format("{} {} ?{}", column, op, params.size());
    };
    if (f.domain)
        condition("url", "LIKE", "%" + *f.domain + "%");
    if (f.method)
        condition("method", "=", *f.method);
    if (f.status_code)
        condition("status_code", "=", std::int64_t{*f.status_code});
    if (f.time_range) {
        condition("created_at", ">=", f.time_range->first);
        condition("created_at", "<=", f.time_range->second);
    }
    if (f.is_pinned)
        condition("is_pinned", "=", sql_bool(*f.is_pinned));
    if (f.is_important)
        condition("is_important", "=", sql_bool(*f.is_important));

    {
        auto stmt = (*connection)->prepare("SELECT COUNT(*) FROM sessions" + where);
        if (!stmt)
            return std::unexpected(db_error("Failed to count sessions", stmt.error()));
        if (auto bound = stmt->bind_all(params); !bound) {
            return std::unexpected(db_error("Failed to count sessions", bound.error()));
        }
        auto row = stmt->step();
        if (!row)
            return std::unexpected(db_error("Failed to count sessions", row.error()));
        page.total = *row ? stmt->int64(0) : 0;
    }

    std::string_view sort_column = "created_at";
    if (f.sort_by) {
        if (const auto it = std::find(kSortColumns.begin(), kSortColumns.end(), *f.sort_by);
            it != kSortColumns.end()) {
            sort_column = *it;
        }
    }
    std::string order = f.sort_order.value_or("desc");
    std::transform(order.begin(), order.end(), order.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    const std::string_view direction = order == "asc" ? "ASC" : "DESC";

    // Page 0 reads as page 1; huge values saturate instead of wrapping.
    const std::uint64_t page_index = page.page == 0 ? 0 : page.page - 1;
    const std::uint64_t offset =
        page.page_size != 0 && page_index > std::numeric_limits<std::uint64_t>::max() / page.page_size
            ? std::numeric_limits<std::uint64_t>::max()
            : page_index * page.page_size;
    params.emplace_back(clamp_to_int64(page.page_size));
    const std::size_t limit_param = params.size();
    params.emplace_back(clamp_to_int64(offset));
    const std::size_t offset_param = params.size();
    auto rows = query_records(
        **connection,
        fmt::format("SELECT {} FROM sessions{} ORDER BY {} {} LIMIT ?{} OFFSET ?{}", select_all_columns(),
                    where, sort_column, direction, limit_param, offset_param),
        params);
    if (!rows)
        return std::unexpected(db_error("Failed to load sessions", rows.error()));
    page.records = std::move(*rows);
    return page;
}

Result<std::vector<SessionRecord>> SqliteSessionRecordRepository::list_sessions_after(
    std::optional<std::int64_t> after_created_at, std::string_view after_id, std::uint64_t limit) const {
    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    // A position, not an offset: rows stored or deleted meanwhile do not shift the pages after it.
    std::vector<SqlValue> params;
    std::string where;
    if (after_created_at) {
        params.emplace_back(*after_created_at);
        params.emplace_back(std::string(after_id));
        where = " WHERE created_at < ?1 OR (created_at = ?1 AND id < ?2)";
    }
    params.emplace_back(clamp_to_int64(limit));
    auto rows =
        query_records(**connection,
                      fmt::format("SELECT {} FROM sessions{} ORDER BY created_at DESC, id DESC LIMIT ?{}",
                                  select_all_columns(), where, params.size()),
                      params);
    if (!rows)
        return std::unexpected(db_error("Failed to load sessions", rows.error()));
    return std::move(*rows);
}

namespace {

// Runs `step(connection, counts)` in one write transaction on `connection` and applies the count
// changes it recorded before the commit; any failure rolls everything back.
template <class Step>
std::expected<std::uint64_t, std::string> with_counts_in_transaction(SqliteConnection& connection,
                                                                     Step step) {
    if (auto begun = connection.execute_cached("BEGIN IMMEDIATE"); !begun)
        return std::unexpected(begun.error());
    auto fail = [&](std::string error) -> std::expected<std::uint64_t, std::string> {
        static_cast<void>(connection.execute_cached("ROLLBACK"));
        return std::unexpected(std::move(error));
    };
    detail::SessionCountChanges counts;
    auto done = step(connection, counts);
    if (!done)
        return fail(done.error());
    if (auto applied = counts.apply(connection); !applied)
        return fail(applied.error());
    if (auto committed = connection.execute_cached("COMMIT"); !committed)
        return fail(committed.error());
    return done;
}

// Runs `sql`, a DELETE of session rows, returning the counted columns of the rows it deletes, and
// takes every deleted row off the counts; returns how many rows went.
std::expected<std::uint64_t, std::string> delete_counted(SqliteConnection& connection, std::string_view sql,
                                                         std::span<const SqlValue> params,
                                                         detail::SessionCountChanges& counts) {
    auto stmt = connection.prepare(std::string(sql) + std::string(detail::kCountedReturning));
    if (!stmt)
        return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(params); !bound)
        return std::unexpected(bound.error());
    std::uint64_t deleted = 0;
    for (;;) {
        auto row = stmt->step();
        if (!row)
            return std::unexpected(std::move(row.error()));
        if (!*row)
            return deleted;
        counts.removed(detail::read_counted_columns(*stmt, 1), stmt->int64(0));
        ++deleted;
    }
}

// Deletes the sessions of `batch` (rowid, record) by rowid, keeping the count tables right.
Result<std::uint64_t> delete_session_rows(SqliteConnection& connection,
                                          std::span<const std::pair<std::int64_t, SessionRecord>> batch,
                                          std::string_view failure) {
    std::vector<SqlValue> ids;
    std::string placeholders;
    for (const auto& entry : batch) {
        ids.emplace_back(entry.first);
        placeholders += fmt::format("{}?{}", placeholders.empty() ? "" : ", ", ids.size());
    }
    detail::SessionCountChanges counts;
    auto done = delete_counted(
        connection, fmt::format("DELETE FROM sessions WHERE rowid IN ({})", placeholders), ids, counts);
    if (done) {
        if (auto applied = counts.apply(connection); !applied)
            done = std::unexpected(applied.error());
    }
    if (!done)
        return std::unexpected(db_error(failure, done.error()));
    return *done;
}

constexpr std::array<std::string_view, 6> kSessionCountTables = {
    "session_domain_counts",     "session_process_counts",     "session_client_ip_counts",
    "session_dns_source_counts", "session_unaddressed_counts", "session_rule_list_counts"};

}  // namespace

Result<void> SqliteSessionRecordRepository::delete_session(std::string_view id) const {
    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    const SqlValue params[] = {std::string(id)};
    auto done = with_counts_in_transaction(
        **connection, [&](SqliteConnection& c, detail::SessionCountChanges& counts) {
            return delete_counted(c, "DELETE FROM sessions WHERE id = ?1", params, counts);
        });
    if (!done)
        return std::unexpected(db_error("Failed to delete session", done.error()));
    return {};
}

namespace {

constexpr std::string_view kBodyColumns =
    "SELECT id, request_body_type, request_body_path, response_body_type, response_body_path FROM sessions";
constexpr std::string_view kUnsavedCondition =
    " WHERE is_important = 0 AND (note IS NULL OR note = '') AND (colors IS NULL OR colors = '')";

// The id and the four body columns of a row, from column `first` on (in the order of kBodyColumns).
SessionRecord read_body_columns(const SqliteStatement& stmt, int first) {
    SessionRecord r;
    r.id = stmt.text(first);
    r.request_body_type = stmt.text(first + 1);
    r.request_body_path = stmt.optional_text(first + 2);
    r.response_body_type = stmt.text(first + 3);
    r.response_body_path = stmt.optional_text(first + 4);
    return r;
}

// Steps through the rows that match `condition`, hands `each` a record holding only the row's id and
// body columns, and keeps only the ids: a whole database may hold millions of rows.
template <class Each>
std::expected<std::vector<std::string>, std::string> visit_body_columns(SqliteConnection& connection,
                                                                        std::string_view condition,
                                                                        Each each) {
    auto stmt = connection.prepare(std::string(kBodyColumns) + std::string(condition));
    if (!stmt)
        return std::unexpected(stmt.error());
    std::vector<std::string> ids;
    for (;;) {
        auto row = stmt->step();
        if (!row)
            return std::unexpected(std::move(row.error()));
        if (!*row)
            return ids;
        auto r = read_body_columns(*stmt, 0);
        each(r);
        ids.push_back(std::move(r.id));
    }
}

}  // namespace

Result<std::uint64_t> SqliteSessionRecordRepository::delete_all() const {
    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    auto rows = visit_body_columns(**connection, "",
                                   [this](const SessionRecord& row) { cleanup_body_files_for_record(row); });
    if (!rows)
        return std::unexpected(db_error("Failed to load session records", rows.error()));
    // Every count goes with every row, so the rows are not taken off one by one.
    auto deleted = with_counts_in_transaction(
        **connection,
        [](SqliteConnection& c, detail::SessionCountChanges&) -> std::expected<std::uint64_t, std::string> {
            auto done = execute_session_sql(c, "DELETE FROM sessions", {});
            if (!done)
                return std::unexpected(done.error());
            for (const auto table : kSessionCountTables) {
                if (auto cleared = c.execute_batch(fmt::format("DELETE FROM {}", table)); !cleared)
                    return std::unexpected(cleared.error());
            }
            return static_cast<std::uint64_t>(*done);
        });
    if (!deleted)
        return std::unexpected(db_error("Failed to delete all sessions", deleted.error()));
    return *deleted;
}

namespace {

// Rows one transaction of delete_unsaved removes: short enough that the session writer waits for
// it no longer than for one of its own batches.
constexpr std::size_t kUnsavedDeleteBatch = 1000;
static_assert(kUnsavedDeleteBatch <= 32766, "one bound parameter per row");

// The next unsaved rows after `after_rowid` (id and body columns), in rowid order.
std::expected<std::vector<std::pair<std::int64_t, SessionRecord>>, std::string> next_unsaved_rows(
    SqliteConnection& connection, std::int64_t after_rowid) {
    auto stmt = connection.prepare(fmt::format(
        "SELECT rowid, id, request_body_type, request_body_path, response_body_type, response_body_path "
        "FROM sessions{} AND rowid > ?1 ORDER BY rowid LIMIT {}",
        kUnsavedCondition, kUnsavedDeleteBatch));
    if (!stmt)
        return std::unexpected(stmt.error());
    const SqlValue params[] = {after_rowid};
    if (auto bound = stmt->bind_all(params); !bound)
        return std::unexpected(bound.error());
    std::vector<std::pair<std::int64_t, SessionRecord>> rows;
    for (;;) {
        auto row = stmt->step();
        if (!row)
            return std::unexpected(std::move(row.error()));
        if (!*row)
            return rows;
        rows.emplace_back(stmt->int64(0), read_body_columns(*stmt, 1));
    }
}

}  // namespace

namespace {

std::expected<std::int64_t, std::string> count_rows(SqliteConnection& connection, const std::string& sql) {
    auto counted = connection.query(sql, {}, [](const SqliteStatement& row) { return row.int64(0); });
    if (!counted)
        return std::unexpected(counted.error());
    return counted->empty() ? 0 : counted->front();
}

constexpr std::string_view kCountedColumnsOfAll =
    "SELECT rowid, domain, process_name, client_ip, dns_source, connection_id, matched_rules FROM sessions";

// Keeps the rows that meet `keep` and drops all others in one step: the kept rows go aside, the
// table is emptied whole (which frees its pages without touching its thirteen indexes row by row) and
// they come back; the counts are then taken afresh from them. Before that, `dropped_files` gets the
// body columns of the dropped rows that have body files. Returns how many rows went.
std::expected<std::uint64_t, std::string> keep_only_rows(SqliteConnection& c, const std::string& keep,
                                                         std::vector<SessionRecord>& dropped_files) {
    auto before = count_rows(c, "SELECT COUNT(*) FROM sessions");
    if (!before)
        return std::unexpected(before.error());
    auto files = visit_body_columns(
        c, " WHERE NOT (" + keep + ") AND (request_body_type = 'file' OR response_body_type = 'file')",
        [&](const SessionRecord& row) { dropped_files.push_back(row); });
    if (!files)
        return std::unexpected(files.error());
    const std::string steps[] = {
        "DROP TABLE IF EXISTS temp.kept_sessions",
        "CREATE TEMP TABLE kept_sessions AS SELECT * FROM sessions WHERE " + keep + " ORDER BY rowid",
        "DELETE FROM sessions",
        "INSERT INTO sessions SELECT * FROM temp.kept_sessions",
        "DROP TABLE temp.kept_sessions",
    };
    for (const auto& step : steps) {
        if (auto done = c.execute_batch(step); !done)
            return std::unexpected(done.error());
    }
    for (const auto table : kSessionCountTables) {
        if (auto cleared = c.execute_batch(fmt::format("DELETE FROM {}", table)); !cleared)
            return std::unexpected(cleared.error());
    }
    detail::SessionCountChanges counts;
    auto stmt = c.prepare(kCountedColumnsOfAll);
    if (!stmt)
        return std::unexpected(stmt.error());
    std::int64_t after = 0;
    for (;;) {
        auto row = stmt->step();
        if (!row)
            return std::unexpected(std::move(row.error()));
        if (!*row)
            break;
        counts.added(detail::read_counted_columns(*stmt, 1), stmt->int64(0));
        ++after;
    }
    if (auto applied = counts.apply(c); !applied)
        return std::unexpected(applied.error());
    return static_cast<std::uint64_t>(std::max<std::int64_t>(*before - after, 0));
}

constexpr std::string_view kSavedRows =
    "NOT (is_important = 0 AND (note IS NULL OR note = '') AND (colors IS NULL OR colors = ''))";

}  // namespace

Result<std::uint64_t> SqliteSessionRecordRepository::delete_unsaved() const {
    // When most rows go (the usual case: only marked sessions are kept), the kept ones are set aside
    // and the rest dropped in one step; over a store of a million rows that takes seconds where
    // deleting row by row took minutes. Body files of dropped rows go once that is committed.
    std::vector<SessionRecord> files_of_dropped;
    std::optional<std::uint64_t> dropped;
    {
        auto pooled = detail::writer_connection(*pool_);
        if (!pooled)
            return std::unexpected(pooled.error());
        SqliteConnection& c = **pooled;
        auto unsaved = count_rows(c, "SELECT COUNT(*) FROM sessions" + std::string(kUnsavedCondition));
        auto saved = count_rows(c, "SELECT COUNT(*) FROM sessions WHERE " + std::string(kSavedRows));
        if (!unsaved || !saved)
            return std::unexpected(
                db_error("Failed to count sessions", !unsaved ? unsaved.error() : saved.error()));
        if (*unsaved == 0)
            return std::uint64_t{0};
        if (*saved <= *unsaved) {
            auto done = detail::in_bulk_transaction(
                c, "unsaved session delete", [&](SqliteConnection& bulk) -> Result<std::uint64_t> {
                    auto kept = keep_only_rows(bulk, std::string(kSavedRows), files_of_dropped);
                    if (!kept)
                        return std::unexpected(db_error("Failed to delete unsaved sessions", kept.error()));
                    return *kept;
                });
            if (!done)
                return std::unexpected(done.error());
            dropped = *done;
        }
    }
    if (!dropped)
        return delete_unsaved_in_batches();  // few go: row by row
    for (const auto& row : files_of_dropped)
        cleanup_body_files_for_record(row);
    return *dropped;
}

Result<std::uint64_t> SqliteSessionRecordRepository::trim_unsaved_to(std::uint64_t keep) const {
    std::uint64_t held = 0;
    std::uint64_t all = 0;
    {
        auto connection = this->connection();
        if (!connection)
            return std::unexpected(connection.error());
        auto unsaved =
            count_rows(**connection, "SELECT COUNT(*) FROM sessions" + std::string(kUnsavedCondition));
        auto total = count_rows(**connection, "SELECT COUNT(*) FROM sessions");
        if (!unsaved || !total)
            return std::unexpected(
                db_error("Failed to count sessions", !unsaved ? unsaved.error() : total.error()));
        held = static_cast<std::uint64_t>(std::max<std::int64_t>(*unsaved, 0));
        all = static_cast<std::uint64_t>(std::max<std::int64_t>(*total, 0));
    }
    if (held <= keep)
        return std::uint64_t{0};
    if (held - keep > all - (held - keep)) {
        // Most rows go (a store that grew before it was bounded): keep the rest in one step.
        std::vector<SessionRecord> files_of_dropped;
        const std::string kept =
            std::string(kSavedRows) +
            fmt::format(" OR rowid IN (SELECT rowid FROM sessions{} ORDER BY rowid DESC LIMIT {})",
                        kUnsavedCondition, keep);
        Result<std::uint64_t> dropped = std::uint64_t{0};
        {
            auto pooled = detail::writer_connection(*pool_);
            if (!pooled)
                return std::unexpected(pooled.error());
            dropped = detail::in_bulk_transaction(
                **pooled, "session trim", [&](SqliteConnection& c) -> Result<std::uint64_t> {
                    auto done = keep_only_rows(c, kept, files_of_dropped);
                    if (!done)
                        return std::unexpected(db_error("Failed to trim sessions", done.error()));
                    return *done;
                });
        }
        if (!dropped)
            return std::unexpected(dropped.error());
        for (const auto& row : files_of_dropped)
            cleanup_body_files_for_record(row);
        return *dropped;
    }
    // Oldest first, in bounded transactions so that recording goes on in between.
    std::uint64_t left = held - keep;
    std::uint64_t total = 0;
    while (left > 0) {
        std::vector<std::pair<std::int64_t, SessionRecord>> batch;
        auto deleted = detail::in_writer_transaction(
            *pool_, "session trim", [&](SqliteConnection& c) -> Result<std::uint64_t> {
                auto rows = next_unsaved_rows(c, 0);
                if (!rows)
                    return std::unexpected(db_error("Failed to load records", rows.error()));
                batch = std::move(*rows);
                if (batch.size() > left)
                    batch.resize(static_cast<std::size_t>(left));
                if (batch.empty())
                    return std::uint64_t{0};
                return delete_session_rows(c, batch, "Failed to trim sessions");
            });
        if (!deleted)
            return std::unexpected(deleted.error());
        for (const auto& entry : batch)
            cleanup_body_files_for_record(entry.second);
        if (*deleted == 0)
            break;
        total += *deleted;
        left -= std::min(left, *deleted);
    }
    return total;
}

Result<bool> SqliteSessionRecordRepository::reclaim_free_space() const {
    auto pooled = detail::writer_connection(*pool_);
    if (!pooled)
        return std::unexpected(pooled.error());
    SqliteConnection& c = **pooled;
    auto free_pages = count_rows(c, "PRAGMA freelist_count");
    auto pages = count_rows(c, "PRAGMA page_count");
    if (!free_pages || !pages)
        return std::unexpected(
            db_error("Failed to read the database size", !free_pages ? free_pages.error() : pages.error()));
    // Worth a rebuild only when most of the file is free: a rebuild copies every live page once.
    constexpr std::int64_t kWorthwhileFreePages = 2048;
    const bool rebuild = *free_pages >= kWorthwhileFreePages && *free_pages * 2 >= *pages;
    if (rebuild) {
        if (auto done = c.execute_batch("VACUUM"); !done)
            return std::unexpected(db_error("Failed to rebuild the database", done.error()));
    }
    // Readers of this moment may keep the log from emptying; it is then emptied by a later checkpoint.
    static_cast<void>(c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
    return rebuild;
}

Result<std::uint64_t> SqliteSessionRecordRepository::delete_unsaved_in_batches() const {
    // In bounded transactions on the writer connection, so that recording goes on in between and
    // a large store neither holds the write lock for long nor times out against the writer. A
    // row's body files go once its deletion is committed: no kept row ever names a missing file.
    std::uint64_t total = 0;
    std::int64_t after_rowid = 0;
    for (;;) {
        std::vector<std::pair<std::int64_t, SessionRecord>> batch;
        auto deleted = detail::in_writer_transaction(
            *pool_, "unsaved session delete", [&](SqliteConnection& connection) -> Result<std::uint64_t> {
                auto rows = next_unsaved_rows(connection, after_rowid);
                if (!rows)
                    return std::unexpected(db_error("Failed to load records", rows.error()));
                batch = std::move(*rows);
                if (batch.empty())
                    return std::uint64_t{0};
                return delete_session_rows(connection, batch, "Failed to delete unsaved sessions");
            });
        if (!deleted)
            return std::unexpected(deleted.error());
        for (const auto& entry : batch)
            cleanup_body_files_for_record(entry.second);
        total += *deleted;
        if (batch.size() < kUnsavedDeleteBatch)
            return total;
        after_rowid = batch.back().first;
    }
}

Result<std::vector<std::string>> SqliteSessionRecordRepository::list_all_connection_ids() const {
    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    auto ids = query_texts(**connection, "SELECT DISTINCT connection_id FROM sessions");
    if (!ids)
        return std::unexpected(db_error("Failed to list session connection IDs", ids.error()));
    return std::move(*ids);
}

Result<std::vector<std::string>> SqliteSessionRecordRepository::list_unsaved_connection_ids() const {
    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    auto ids = query_texts(**connection, std::string("SELECT DISTINCT connection_id FROM sessions") +
                                             std::string(kUnsavedCondition));
    if (!ids)
        return std::unexpected(db_error("Failed to list unsaved session connection IDs", ids.error()));
    return std::move(*ids);
}

Result<void> SqliteSessionRecordRepository::update_session_info(std::string_view id,
                                                                const SessionMarks& marks) const {
    std::string sets;
    std::vector<SqlValue> params;
    auto set = [&](std::string_view column, SqlValue value) {
        params.push_back(std::move(value));
        sets += fmt::format("{}{} = ?{}", sets.empty() ? "" : ", ", column, params.size());
    };
    if (marks.is_pinned)
        set("is_pinned", sql_bool(*marks.is_pinned));
    if (marks.is_important)
        set("is_important", sql_bool(*marks.is_important));
    if (marks.note)
        set("note", *marks.note);
    if (marks.colors)
        set("colors", *marks.colors);
    if (params.empty()) {
        return std::unexpected(
            db_error("Failed to update session", "There are no changes to save. This query cannot be built"));
    }
    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    params.emplace_back(std::string(id));
    const auto sql = fmt::format("UPDATE sessions SET {} WHERE id = ?{}", sets, params.size());
    if (auto done = execute_session_sql(**connection, sql, params); !done) {
        return std::unexpected(db_error("Failed to update session", done.error()));
    }
    return {};
}

Result<std::uint64_t> SqliteSessionRecordRepository::fill_client_process(
    std::string_view connection_id, const std::string& process_id, const std::string& process_name,
    const std::optional<std::string>& icon_path) const {
    static constexpr std::string_view kFill =
        "UPDATE sessions SET process_id = ?2, process_name = ?3, "
        "process_icon_path = COALESCE(process_icon_path, ?4) "
        "WHERE connection_id = ?1 AND process_id IS NULL AND process_name IS NULL RETURNING rowid";
    return detail::in_writer_transaction(
        *pool_, "client process", [&](SqliteConnection& c) -> Result<std::uint64_t> {
            const SqlValue params[] = {std::string(connection_id), process_id, process_name,
                                       icon_path ? SqlValue(*icon_path) : SqlValue(nullptr)};
            auto filled = c.query(kFill, params, [](const SqliteStatement& row) { return row.int64(0); });
            if (!filled)
                return std::unexpected(db_error("Failed to name the client process", filled.error()));
            detail::SessionCountChanges counts;
            for (std::size_t i = 0; i < filled->size(); ++i)
                counts.process_named(process_name);
            if (auto applied = counts.apply(c); !applied)
                return std::unexpected(db_error("Failed to name the client process", applied.error()));
            return static_cast<std::uint64_t>(filled->size());
        });
}

std::optional<std::filesystem::path> SqliteSessionRecordRepository::resolve_body_path(
    std::string_view stored) const {
    auto name = bare_body_file_name(stored, body_dir_);
    if (!name)
        return std::nullopt;
    return body_dir_ / *name;
}

Result<std::string> SqliteSessionRecordRepository::get_session_body(std::string_view id,
                                                                    BodyPart which) const {
    auto record = find_by_id(id);
    if (!record)
        return std::unexpected(db_error("Session not found", record.error().message()));
    if (!*record)
        return std::unexpected(db_error("Session not found", "Record not found"));
    const auto& r = **record;
    const bool request = which == BodyPart::Request;
    const std::string& kind = request ? r.request_body_type : r.response_body_type;
    const auto& inline_text = request ? r.request_body : r.response_body;
    const auto& path = request ? r.request_body_path : r.response_body_path;
    if (kind == "file") {
        if (!path)
            return std::string{};
        auto resolved = resolve_body_path(*path);
        if (!resolved) {
            return std::unexpected(HttpError::BodyFileReadFailed(
                fmt::format("Failed to read body file {}: not a file of the body directory", *path)));
        }
        auto bytes = utils::read_whole_file(*resolved);
        if (!bytes) {
            return std::unexpected(HttpError::BodyFileReadFailed(
                fmt::format("Failed to read body file {}: {}", resolved->string(), bytes.error())));
        }
        return std::move(*bytes);
    }
    if (kind == "memory" && inline_text) {
        auto decoded = utils::base64_to_vec(*inline_text);
        if (!decoded)
            return std::string{};
        return std::string(decoded->begin(), decoded->end());
    }
    return std::string{};
}

Result<std::string> SqliteSessionRecordRepository::write_body_to_file(std::string_view bytes) const {
    const auto name = make_body_file_name();
    const auto path = body_dir_ / name;
    if (auto written = utils::write_private_file(path, bytes); !written) {
        return std::unexpected(HttpError::BodyFileWriteFailed(
            fmt::format("Failed to write body to {}: {}", path.string(), written.error())));
    }
    return name;
}

void SqliteSessionRecordRepository::cleanup_body_files_for_record(const SessionRecord& record) const {
    auto remove = [&](const std::string& kind, const std::optional<std::string>& path) {
        if (kind != "file" || !path)
            return;
        if (auto resolved = resolve_body_path(*path)) {
            std::error_code ec;
            std::filesystem::remove(*resolved, ec);
        }
    };
    remove(record.request_body_type, record.request_body_path);
    remove(record.response_body_type, record.response_body_path);
}

std::uint64_t SqliteSessionRecordRepository::cleanup_orphaned_body_files(std::uint64_t max_age_secs) const {
    const std::int64_t cutoff = session_now_seconds() - clamp_to_int64(max_age_secs);
    std::error_code ec;
    std::filesystem::directory_iterator it(body_dir_, ec);
    if (ec)
        return 0;
    std::uint64_t removed = 0;
    for (const auto& entry : it) {
        if (!is_body_file_entry(entry))
            continue;
        const auto modified = entry.last_write_time(ec);
        if (ec)
            continue;
        const auto system_time = std::chrono::file_clock::to_sys(modified);
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(system_time.time_since_epoch()).count();
        if (system_time.time_since_epoch().count() < 0)
            continue;
        if (seconds < cutoff && std::filesystem::remove(entry.path(), ec) && !ec)
            ++removed;
    }
    return removed;
}

Result<std::uint64_t> SqliteSessionRecordRepository::remove_unnamed_body_files(
    std::filesystem::file_time_type written_before) const {
    // The directory's files first: there are far fewer of them than rows, so the set stays small
    // while the rows are streamed past it.
    std::set<std::string> unnamed;
    std::error_code ec;
    std::filesystem::directory_iterator it(body_dir_, ec);
    if (ec)
        return std::uint64_t{0};
    for (const auto& entry : it) {
        if (!is_body_file_entry(entry))
            continue;
        const auto modified = entry.last_write_time(ec);
        if (!ec && modified < written_before)
            unnamed.insert(entry.path().filename().string());
    }
    if (unnamed.empty())
        return std::uint64_t{0};
    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    auto stmt = (*connection)
                    ->prepare(
                        "SELECT request_body_path, response_body_path FROM sessions "
                        "WHERE request_body_path IS NOT NULL OR response_body_path IS NOT NULL");
    if (!stmt)
        return std::unexpected(db_error("Failed to list body files", stmt.error()));
    while (!unnamed.empty()) {
        auto row = stmt->step();
        if (!row)
            return std::unexpected(db_error("Failed to list body files", row.error()));
        if (!*row)
            break;
        for (const int column : {0, 1}) {
            if (const auto stored = stmt->optional_text(column))
                if (const auto name = bare_body_file_name(*stored, body_dir_))
                    unnamed.erase(*name);
        }
    }
    std::uint64_t removed = 0;
    for (const auto& name : unnamed) {
        if (std::filesystem::remove(body_dir_ / name, ec) && !ec)
            ++removed;
    }
    return removed;
}

void SqliteSessionRecordRepository::cleanup_on_shutdown() const {
    std::error_code ec;
    std::filesystem::directory_iterator it(body_dir_, ec);
    if (ec)
        return;
    for (const auto& entry : it) {
        if (is_body_file_entry(entry))
            std::filesystem::remove(entry.path(), ec);
    }
}

Result<std::vector<StorageStatItem>> SqliteSessionRecordRepository::run_stat_query(
    std::string_view sql, std::string_view error_label) const {
    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    auto stmt = (*connection)->prepare(sql);
    if (!stmt)
        return std::unexpected(db_error(error_label, stmt.error()));
    auto items = stmt->collect([](SqliteStatement& row) {
        return StorageStatItem{row.text(0), row.text(1), row.int64(2)};
    });
    if (!items)
        return std::unexpected(db_error(error_label, items.error()));
    return std::move(*items);
}

Result<std::vector<StorageStatItem>> SqliteSessionRecordRepository::get_device_stats() const {
    auto first = run_stat_query(kDeviceStatsSql, "Failed to get device stats");
    if (!first)
        return std::unexpected(first.error());
    std::map<std::string, std::int64_t> counts;
    for (auto& item : *first)
        counts[item.value] += item.count;

    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    // Sessions without a client IP count under their connection's client address.
    struct Unaddressed {
        std::string client_addr;
        std::int64_t sessions{0};
    };
    auto addresses = (*connection)->query(kUnaddressedSessionsSql, {}, [](SqliteStatement& row) {
        return Unaddressed{row.text(0), row.int64(1)};
    });
    if (!addresses)
        return std::unexpected(db_error("Failed to load fallback client addr rows", addresses.error()));
    for (const auto& entry : *addresses) {
        if (auto address = client_address(trim(entry.client_addr)))
            counts[address->to_string()] += entry.sessions;
    }
    std::vector<StorageStatItem> items;
    for (auto& [value, count] : counts)
        items.push_back(StorageStatItem{value, value, count});
    return top_items(std::move(items));
}

Result<std::vector<StorageStatItem>> SqliteSessionRecordRepository::get_matched_rule_stats() const {
    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    // Each distinct list is read once, with the number of sessions that hold it, in the order the
    // lists first appear, so that a rule's label is the first name it was stored under, as when
    // every row is read in turn.
    struct StoredList {
        std::string text;
        std::int64_t sessions{0};
    };
    auto lists = (*connection)->query(kRuleListsSql, {}, [](SqliteStatement& row) {
        return StoredList{row.text(0), row.int64(1)};
    });
    if (!lists)
        return std::unexpected(db_error("Failed to load matched rule stats source rows", lists.error()));
    struct Entry {
        std::string label;
        std::int64_t count{0};
    };
    std::map<std::string, Entry> entries;
    for (const auto& list : *lists) {
        std::unordered_set<std::string> seen;
        for (const auto& [raw_id, raw_name] : matched_rule_ids(list.text)) {
            const std::string id(trim(raw_id));
            if (id.empty() || !seen.insert(id).second)
                continue;
            const std::string name(trim(raw_name));
            auto [it, inserted] = entries.try_emplace(id, Entry{name.empty() ? id : name, 0});
            it->second.count += list.sessions;
            if (!name.empty() && it->second.label == id)
                it->second.label = name;
        }
    }
    std::vector<StorageStatItem> items;
    for (auto& [id, entry] : entries)
        items.push_back(StorageStatItem{id, entry.label, entry.count});
    return top_items(std::move(items));
}

}  // namespace kestrow::storage
