#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>

#include "kestrow/commands/proxy_state.hpp"
#include "kestrow/core/proxy_manager.hpp"
#include "kestrow/core/storage/connection_repository.hpp"
#include "kestrow/core/storage/session_repository.hpp"

// The session and connection stores as the inspection commands reach them: through the proxy
// manager, under its lock, which is let go once the handle is taken. A store serves many threads on
// connections of its own, so a long read (a page of sessions, statistics over every stored row) holds
// up no command that starts, stops or configures the proxy. A manager built without a store (start-up
// could not open the database) answers a text instead of a null handle.
namespace kestrow::commands {

template <typename Store>
using StoreHandle = std::expected<std::shared_ptr<Store>, std::string>;

inline StoreHandle<core::storage::SessionRepository> inspected_session_store(
    const core::ProxyManager& manager) {
    if (!manager.session_repository()) {
        return std::unexpected(std::string("Session store is not available"));
    }
    return manager.session_repository();
}

inline StoreHandle<core::storage::ConnectionRepository> inspected_connection_store(
    const core::ProxyManager& manager) {
    if (!manager.connection_repository()) {
        return std::unexpected(std::string("Connection store is not available"));
    }
    return manager.connection_repository();
}

inline boost::asio::awaitable<StoreHandle<core::storage::SessionRepository>> session_store_of(
    LockedProxyManager& locked) {
    auto guard = co_await locked.mutex.lock();
    co_return inspected_session_store(*locked.manager);
}

inline boost::asio::awaitable<StoreHandle<core::storage::ConnectionRepository>> connection_store_of(
    LockedProxyManager& locked) {
    auto guard = co_await locked.mutex.lock();
    co_return inspected_connection_store(*locked.manager);
}

// The stored record with `id`: "<failure>: <reason>" when the store cannot answer, "<Kind> not found: <id>"
// when it holds none.
template <typename Store>
auto stored_record(const std::expected<std::shared_ptr<Store>, std::string>& store, const std::string& id,
                   std::string_view failure, std::string_view kind)
    -> std::expected<typename std::remove_cvref_t<decltype(*(*store)->find_by_id(id))>::value_type,
                     std::string> {
    if (!store) {
        return std::unexpected(fmt::format("{}: {}", failure, store.error()));
    }
    auto found = (*store)->find_by_id(id);
    if (!found) {
        return std::unexpected(fmt::format("{}: {}", failure, found.error()));
    }
    if (!*found) {
        return std::unexpected(fmt::format("{} not found: {}", kind, id));
    }
    return std::move(**found);
}

}  // namespace kestrow::commands
