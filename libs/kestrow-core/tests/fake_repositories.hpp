#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrow/core/storage/connection_repository.hpp"
#include "kestrow/core/storage/session_repository.hpp"

namespace kestrow::core::testing {

// Connection rows kept in memory; saves can be made to fail.
class FakeConnectionRepository final : public storage::ConnectionRepository {
  public:
    utils::Result<void> save(const Connection& connection) const override {
        const std::lock_guard lock(mutex_);
        saves_.push_back(connection);
        if (!failures_.empty()) {
            auto error = failures_.front();
            failures_.pop_front();
            return std::unexpected(std::move(error));
        }
        rows_[connection.id] = connection;
        return {};
    }
    utils::Result<std::optional<Connection>> find_by_id(std::string_view id) const override {
        const std::lock_guard lock(mutex_);
        const auto found = rows_.find(std::string(id));
        if (found == rows_.end()) {
            return std::optional<Connection>();
        }
        return std::optional<Connection>(found->second);
    }
    utils::Result<void> update_state(std::string_view, ConnectionState) const override { return {}; }
    utils::Result<void> close(std::string_view, std::optional<CloseReason>,
                              std::optional<std::string>) const override {
        return {};
    }
    utils::Result<std::vector<Connection>> list_active() const override { return std::vector<Connection>{}; }
    utils::Result<void> update_server_addr(std::string_view,
                                           const boost::asio::ip::tcp::endpoint&) const override {
        return {};
    }
    utils::Result<void> fill_client_process(std::string_view id,
                                            const platform::ProcessInfo& process) const override {
        const std::lock_guard lock(mutex_);
        if (const auto found = rows_.find(std::string(id));
            found != rows_.end() && !found->second.client_process_info) {
            found->second.client_process_info = process;
        }
        return {};
    }
    utils::Result<std::vector<Connection>> list_all() const override { return std::vector<Connection>{}; }
    utils::Result<std::uint64_t> delete_if_orphaned(const std::vector<std::string>&) const override {
        return std::uint64_t{0};
    }

    bool has(const std::string& id) const {
        const std::lock_guard lock(mutex_);
        return rows_.contains(id);
    }
    std::optional<Connection> row(const std::string& id) const {
        const std::lock_guard lock(mutex_);
        const auto found = rows_.find(id);
        return found == rows_.end() ? std::nullopt : std::optional<Connection>(found->second);
    }
    // Every save attempted, in order, failed ones included.
    std::vector<Connection> saves() const {
        const std::lock_guard lock(mutex_);
        return saves_;
    }
    void fail_next(utils::HttpError error) {
        const std::lock_guard lock(mutex_);
        failures_.push_back(std::move(error));
    }

  private:
    mutable std::mutex mutex_;
    mutable std::map<std::string, Connection> rows_;
    mutable std::vector<Connection> saves_;
    mutable std::deque<utils::HttpError> failures_;
};

// Session rows kept in memory. Like the database, a save whose connection row is missing fails with
// the foreign-key error; further failures and a delay can be queued.
class FakeSessionRepository final : public storage::SessionRepository {
  public:
    explicit FakeSessionRepository(const FakeConnectionRepository* connections = nullptr)
        : connections_(connections) {}

    utils::Result<void> save(const Session& session) const override {
        std::chrono::milliseconds delay{0};
        {
            std::unique_lock lock(mutex_);
            released_.wait(lock, [this] { return !held_; });
            saves_.push_back(session);
            if (!delays_.empty()) {
                delay = delays_.front();
                delays_.pop_front();
            }
        }
        if (delay.count() > 0) {
            std::this_thread::sleep_for(delay);
        }
        const std::lock_guard lock(mutex_);
        if (!failures_.empty()) {
            auto error = failures_.front();
            failures_.pop_front();
            return std::unexpected(std::move(error));
        }
        if (connections_ != nullptr && !connections_->has(session.connection_id)) {
            return std::unexpected(
                utils::HttpError::DatabaseError("Failed to save session: FOREIGN KEY constraint failed"));
        }
        rows_[session.id] = session;
        return {};
    }
    utils::Result<std::optional<Session>> find_by_id(std::string_view id) const override {
        const std::lock_guard lock(mutex_);
        const auto found = rows_.find(std::string(id));
        if (found == rows_.end()) {
            return std::optional<Session>();
        }
        return std::optional<Session>(found->second);
    }
    utils::Result<std::vector<Session>> find_by_connection_id(std::string_view) const override {
        return std::vector<Session>{};
    }
    utils::Result<void> update(const Session& session) const override { return save(session); }
    utils::Result<void> delete_session(std::string_view) const override { return {}; }
    utils::Result<SessionListResponse> list_sessions(const std::optional<SessionFilter>&) const override {
        return SessionListResponse{};
    }
    utils::Result<storage::SessionWalkPage> list_sessions_after(
        const std::optional<storage::SessionListPosition>&, std::uint64_t) const override {
        return storage::SessionWalkPage{};
    }
    utils::Result<std::vector<StatItem>> get_domain_stats() const override { return std::vector<StatItem>{}; }
    utils::Result<std::vector<StatItem>> get_process_stats() const override {
        return std::vector<StatItem>{};
    }
    utils::Result<std::vector<StatItem>> get_device_stats() const override { return std::vector<StatItem>{}; }
    utils::Result<std::vector<StatItem>> get_matched_rule_stats() const override {
        return std::vector<StatItem>{};
    }
    utils::Result<std::vector<StatItem>> get_dns_source_stats() const override {
        return std::vector<StatItem>{};
    }
    utils::Result<std::vector<std::uint8_t>> get_session_body(std::string_view, BodyType) const override {
        return std::vector<std::uint8_t>{};
    }
    utils::Result<void> update_session_info(std::string_view, SessionUpdate) const override { return {}; }
    utils::Result<void> fill_client_process(std::string_view connection_id,
                                            const platform::ProcessInfo& process) const override {
        const std::lock_guard lock(mutex_);
        for (auto& [id, row] : rows_) {
            if (row.connection_id != connection_id || row.process_id || row.process_name)
                continue;
            row.process_id = std::to_string(process.pid);
            row.process_name = process.command;
            if (!row.process_icon_path)
                row.process_icon_path = process.icon_path;
        }
        return {};
    }
    utils::Result<void> clear() const override { return {}; }
    utils::Result<std::uint64_t> delete_unsaved() const override { return std::uint64_t{0}; }
    utils::Result<std::vector<std::string>> list_all_connection_ids() const override {
        return std::vector<std::string>{};
    }
    utils::Result<std::vector<std::string>> list_unsaved_connection_ids() const override {
        return std::vector<std::string>{};
    }
    utils::Result<std::uint64_t> delete_all() const override { return std::uint64_t{0}; }
    utils::Result<std::uint64_t> cleanup_orphaned_body_files(std::uint64_t) const override {
        return std::uint64_t{0};
    }
    utils::Result<void> cleanup_on_shutdown() const override { return {}; }

    std::optional<Session> row(const std::string& id) const {
        const std::lock_guard lock(mutex_);
        const auto found = rows_.find(id);
        return found == rows_.end() ? std::nullopt : std::optional<Session>(found->second);
    }
    std::size_t row_count() const {
        const std::lock_guard lock(mutex_);
        return rows_.size();
    }
    // Every save attempted, in order, failed ones included.
    std::vector<Session> saves() const {
        const std::lock_guard lock(mutex_);
        return saves_;
    }
    void fail_next(utils::HttpError error) {
        const std::lock_guard lock(mutex_);
        failures_.push_back(std::move(error));
    }
    // While held, every save waits (a writer that cannot keep up) until released.
    void hold_saves() {
        const std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release_saves() {
        {
            const std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    void delay_next(std::chrono::milliseconds delay) {
        const std::lock_guard lock(mutex_);
        delays_.push_back(delay);
    }
    // Holding the rows to a bound fails with `error` from now on (none: it works again); it removes
    // nothing either way.
    void fail_trims(std::optional<utils::HttpError> error) {
        const std::lock_guard lock(mutex_);
        trim_failure_ = std::move(error);
    }
    utils::Result<std::uint64_t> trim_unsaved_to(std::uint64_t) const override {
        const std::lock_guard lock(mutex_);
        ++trims_;
        if (trim_failure_)
            return std::unexpected(*trim_failure_);
        return std::uint64_t{0};
    }
    std::size_t trims() const {
        const std::lock_guard lock(mutex_);
        return trims_;
    }

  private:
    const FakeConnectionRepository* connections_;
    std::optional<utils::HttpError> trim_failure_;
    mutable std::size_t trims_ = 0;
    mutable std::mutex mutex_;
    mutable std::map<std::string, Session> rows_;
    mutable std::vector<Session> saves_;
    mutable std::deque<utils::HttpError> failures_;
    mutable std::deque<std::chrono::milliseconds> delays_;
    mutable std::condition_variable released_;
    bool held_ = false;
};

}  // namespace kestrow::core::testing
