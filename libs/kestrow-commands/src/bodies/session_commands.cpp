// Session commands: one page of the session list, the detail and the bodies of one session, the user's
// marks, and deleting one, all or the unsaved sessions. The statistics and the exports of the same
// module live in session_stats_commands.cpp and session_export_commands.cpp.
#include <filesystem>
#include <system_error>

#include "bodies/inspection_stores.hpp"
#include "bodies/session_detail.hpp"
#include "kestrow/core/body_type.hpp"
#include "kestrow/core/session_filter.hpp"
#include "kestrow/core/session_update.hpp"
#include "kestrow/utils/log.hpp"
#include "router/command_call.hpp"

namespace kestrow::commands {

namespace {

namespace asio = boost::asio;

// The largest page the list answers: a summary carries up to two inline bodies (64 KiB each), so
// a page is held whole in memory and on the wire; the interface's pages are 200.
constexpr std::uint64_t kMaxSessionListPageSize = 1000;

// A page number of 0 or a page size of 0 or above the limit is refused with a clear text rather
// than read as something else.
std::optional<std::string> session_list_paging_error(const std::optional<core::SessionFilter>& filter) {
    if (!filter) {
        return std::nullopt;
    }
    if (filter->page && *filter->page == 0) {
        return std::string("page must be 1 or more (pages are counted from 1)");
    }
    if (filter->page_size && (*filter->page_size == 0 || *filter->page_size > kMaxSessionListPageSize)) {
        return fmt::format("page_size must be between 1 and {}", kMaxSessionListPageSize);
    }
    return std::nullopt;
}

// Removes the body files a deleted session named. The store keeps every body file inside its own
// directory and hands them back as full paths of that directory; failures are ignored (a file
// already gone is what was wanted).
void remove_deleted_session_body_files(const core::Session& session) {
    for (const core::BodyStorage* body : {&session.request_body, &session.response_body}) {
        if (const auto* file = body->as_file()) {
            std::error_code ignored;
            std::filesystem::remove(file->path, ignored);
        }
    }
}

asio::awaitable<CommandAnswer> list_sessions_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    auto filter = call.optional_arg<core::SessionFilter>("filter");
    if (!filter) {
        co_return error_answer(std::move(filter.error()));
    }
    // The filter with every field and its value (its JSON text), or None.
    utils::logger()->debug("list_sessions command invoked with filter: {}",
                           *filter ? utils::to_json_text(**filter) : std::string("None"));
    if (auto refused = session_list_paging_error(*filter)) {
        co_return error_answer(fmt::format("Failed to list sessions: {}", *refused));
    }
    auto store = co_await session_store_of(*(*state)->proxy_manager);
    if (!store) {
        co_return error_answer(fmt::format("Failed to list sessions: {}", store.error()));
    }
    auto page = (*store)->list_sessions_json(*filter);
    if (!page) {
        co_return error_answer(fmt::format("Failed to list sessions: {}", page.error()));
    }
    co_return json_text_answer(std::move(*page));
}

asio::awaitable<CommandAnswer> get_session_detail_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    auto session_id = call.arg<std::string>("sessionId");
    if (!session_id) {
        co_return error_answer(std::move(session_id.error()));
    }
    utils::logger()->debug("get_session_detail command invoked for session: {}", *session_id);
    const auto store = co_await session_store_of(*(*state)->proxy_manager);
    auto found = stored_record(store, *session_id, "Failed to get session", "Session");
    if (!found) {
        co_return error_answer(std::move(found.error()));
    }
    co_return json_answer(session_detail_of(std::move(*found)));
}

asio::awaitable<CommandAnswer> get_session_body_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    auto session_id = call.arg<std::string>("sessionId");
    if (!session_id) {
        co_return error_answer(std::move(session_id.error()));
    }
    auto body_type = call.arg<core::BodyType>("bodyType");
    if (!body_type) {
        co_return error_answer(std::move(body_type.error()));
    }
    utils::logger()->debug("get_session_body command invoked for session: {}, type: {}", *session_id,
                           core::diagnostic_name(*body_type));
    auto store = co_await session_store_of(*(*state)->proxy_manager);
    if (!store) {
        co_return error_answer(fmt::format("Failed to get session body: {}", store.error()));
    }
    auto bytes = (*store)->get_session_body(*session_id, *body_type);
    if (!bytes) {
        co_return error_answer(fmt::format("Failed to get session body: {}", bytes.error()));
    }
    co_return byte_answer(std::move(*bytes));
}

asio::awaitable<CommandAnswer> update_session_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    auto session_id = call.arg<std::string>("sessionId");
    if (!session_id) {
        co_return error_answer(std::move(session_id.error()));
    }
    auto update = call.arg<core::SessionUpdate>("update");
    if (!update) {
        co_return error_answer(std::move(update.error()));
    }
    utils::logger()->info("update_session command invoked");
    const auto& locked = (*state)->proxy_manager;
    auto guard = co_await locked->mutex.lock();
    auto store = inspected_session_store(*locked->manager);
    if (!store) {
        co_return error_answer(fmt::format("Failed to update session: {}", store.error()));
    }
    if (auto updated = (*store)->update_session_info(*session_id, std::move(*update)); !updated) {
        co_return error_answer(fmt::format("Failed to update session: {}", updated.error()));
    }
    co_return null_answer();
}

asio::awaitable<CommandAnswer> delete_session_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    auto session_id = call.arg<std::string>("sessionId");
    if (!session_id) {
        co_return error_answer(std::move(session_id.error()));
    }
    const auto& locked = (*state)->proxy_manager;
    auto guard = co_await locked->mutex.lock();
    auto store = inspected_session_store(*locked->manager);
    if (!store) {
        co_return error_answer(fmt::format("Failed to query session before delete: {}", store.error()));
    }
    auto found = (*store)->find_by_id(*session_id);
    if (!found) {
        co_return error_answer(fmt::format("Failed to query session before delete: {}", found.error()));
    }
    if (auto deleted = (*store)->delete_session(*session_id); !deleted) {
        co_return error_answer(fmt::format("Failed to delete session: {}", deleted.error()));
    }
    if (!*found) {
        co_return null_answer();
    }
    remove_deleted_session_body_files(**found);
    auto connections = inspected_connection_store(*locked->manager);
    if (!connections) {
        co_return error_answer(fmt::format("Failed to cleanup orphan connection: {}", connections.error()));
    }
    auto cleaned = (*connections)->delete_if_orphaned({(*found)->connection_id});
    if (!cleaned) {
        co_return error_answer(fmt::format("Failed to cleanup orphan connection: {}", cleaned.error()));
    }
    utils::logger()->debug("delete_session: orphan connection cleanup deleted {} records", *cleaned);
    co_return null_answer();
}

asio::awaitable<CommandAnswer> clear_sessions_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    utils::logger()->info("clear_sessions command invoked");
    const auto& locked = (*state)->proxy_manager;
    auto guard = co_await locked->mutex.lock();
    auto store = inspected_session_store(*locked->manager);
    if (!store) {
        co_return error_answer(fmt::format("Failed to clear sessions: {}", store.error()));
    }
    if (auto cleared = (*store)->clear(); !cleared) {
        co_return error_answer(fmt::format("Failed to clear sessions: {}", cleared.error()));
    }
    auto connections = inspected_connection_store(*locked->manager);
    if (!connections) {
        co_return error_answer(fmt::format("Failed to cleanup orphan connections: {}", connections.error()));
    }
    auto cleaned = (*connections)->delete_if_orphaned({});
    if (!cleaned) {
        co_return error_answer(fmt::format("Failed to cleanup orphan connections: {}", cleaned.error()));
    }
    utils::logger()->info("clear_sessions: orphan connection cleanup deleted {} records", *cleaned);
    co_return null_answer();
}

asio::awaitable<CommandAnswer> clear_unsaved_sessions_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    utils::logger()->info("clear_unsaved_sessions command invoked");
    const auto& locked = (*state)->proxy_manager;
    auto guard = co_await locked->mutex.lock();
    auto store = inspected_session_store(*locked->manager);
    if (!store) {
        co_return error_answer(fmt::format("Failed to clear unsaved sessions: {}", store.error()));
    }
    auto deleted = (*store)->delete_unsaved();
    if (!deleted) {
        co_return error_answer(fmt::format("Failed to clear unsaved sessions: {}", deleted.error()));
    }
    auto connections = inspected_connection_store(*locked->manager);
    if (!connections) {
        co_return error_answer(fmt::format("Failed to cleanup orphan connections: {}", connections.error()));
    }
    auto cleaned = (*connections)->delete_if_orphaned({});
    if (!cleaned) {
        co_return error_answer(fmt::format("Failed to cleanup orphan connections: {}", cleaned.error()));
    }
    utils::logger()->info("clear_unsaved_sessions: deleted {} sessions and {} orphan connections", *deleted,
                          *cleaned);
    co_return null_answer();
}

constexpr CommandHandlerEntry kSessionCommandHandlers[] = {
    {"list_sessions", &list_sessions_command},
    {"update_session", &update_session_command},
    {"get_session_detail", &get_session_detail_command},
    {"get_session_body", &get_session_body_command},
    {"clear_sessions", &clear_sessions_command},
    {"clear_unsaved_sessions", &clear_unsaved_sessions_command},
    {"delete_session", &delete_session_command},
};

}  // namespace

std::span<const CommandHandlerEntry> session_command_handlers() {
    return kSessionCommandHandlers;
}

}  // namespace kestrow::commands
