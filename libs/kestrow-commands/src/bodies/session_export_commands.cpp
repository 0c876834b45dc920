// Session exports: one body into a directory the user chose, and every stored session into one file
// as JSON, HAR or PCAP. Every file is written through a private temporary file beside its target
// (0600) that replaces the target only when complete; a failure midway leaves no partial file. The
// exports stream: the store is read a page at a time, and sessions are converted and written one at
// a time.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "bodies/export_files.hpp"
#include "bodies/export_logs_result.hpp"
#include "bodies/inspection_stores.hpp"
#include "kestrow/core/body_type.hpp"
#include "kestrow/storage/har.hpp"
#include "kestrow/storage/pcap.hpp"
#include "kestrow/storage/session_pcap.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/path_text.hpp"
#include "kestrow/utils/private_files.hpp"
#include "router/command_call.hpp"

namespace kestrow::commands {

// "Export format for logs"
enum class ExportFormat : std::uint8_t { Json, Har, Pcap };

constexpr auto json_enum(std::type_identity<ExportFormat>) {
    return utils::json_enum_names<ExportFormat>("Json", "Har", "Pcap").named("ExportFormat");
}

namespace {

namespace asio = boost::asio;

std::string_view body_export_word(core::BodyType type) {
    return type == core::BodyType::Request ? "request" : "response";
}

// The body directory's own name of a body file when it is valid UTF-8, else the generated one; either
// reduced to safe characters.
std::string body_export_file_name(const std::filesystem::path& source, std::string_view generated) {
    const std::string own = source.filename().string();
    if (!own.empty() && utils::to_valid_utf8(own) == own) {
        return safe_export_file_name(own);
    }
    return safe_export_file_name(generated);
}

asio::awaitable<CommandAnswer> export_session_body_to_directory_command(CommandCall& call) {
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
    auto target_dir_text = call.arg<utils::PathText>("targetDir");
    if (!target_dir_text) {
        co_return error_answer(std::move(target_dir_text.error()));
    }
    const std::filesystem::path target_dir(target_dir_text->value);

    const auto store = co_await session_store_of(*(*state)->proxy_manager);
    auto found = stored_record(store, *session_id, "Failed to find session", "Session");
    if (!found) {
        co_return error_answer(std::move(found.error()));
    }
    const core::BodyStorage& body =
        *body_type == core::BodyType::Request ? found->request_body : found->response_body;

    if (target_dir.empty()) {
        co_return error_answer(fmt::format("Failed to create target directory: {}", std::strerror(ENOENT)));
    }
    if (auto created = utils::create_private_directories(target_dir); !created) {
        co_return error_answer(fmt::format("Failed to create target directory: {}", created.error()));
    }
    const std::string generated = fmt::format("{}_{}.body", *session_id, body_export_word(*body_type));

    if (const auto* memory = body.as_memory()) {
        const auto destination = target_dir / safe_export_file_name(generated);
        auto file = utils::PrivateFileReplacement::open(destination);
        if (!file) {
            co_return error_answer(fmt::format("Failed to write body file: {}", file.error()));
        }
        if (auto written = file->write(memory->bytes); !written) {
            co_return error_answer(fmt::format("Failed to write body file: {}", written.error()));
        }
        if (auto committed = file->commit(); !committed) {
            co_return error_answer(fmt::format("Failed to write body file: {}", committed.error()));
        }
        co_return json_answer(utils::to_valid_utf8(destination.string()));
    }
    if (const auto* stored = body.as_file()) {
        const std::filesystem::path source(stored->path);
        struct stat info {};
        if (::stat(source.c_str(), &info) != 0) {
            co_return error_answer(fmt::format("Body file not found: {}", source.string()));
        }
        const auto destination = target_dir / body_export_file_name(source, generated);
        auto file = utils::PrivateFileReplacement::open(destination);
        if (!file) {
            co_return error_answer(fmt::format("Failed to copy body file: {}", file.error()));
        }
        if (auto copied = copy_file_into(source, *file); !copied) {
            co_return error_answer(fmt::format("Failed to copy body file: {}", copied.error()));
        }
        if (auto committed = file->commit(); !committed) {
            co_return error_answer(fmt::format("Failed to copy body file: {}", committed.error()));
        }
        co_return json_answer(utils::to_valid_utf8(destination.string()));
    }
    co_return error_answer(std::string("No body data available for export"));
}

// --- export_logs ----------------------------------------------------------------------------------

// The replacement file of an export, after its missing parent directories were made private.
std::expected<utils::PrivateFileReplacement, std::string> open_export_file(
    const std::filesystem::path& path) {
    if (path.empty()) {
        return std::unexpected(std::string(std::strerror(ENOENT)));
    }
    if (path.has_parent_path()) {
        if (auto created = utils::create_private_directories(path.parent_path()); !created) {
            return std::unexpected(std::move(created.error()));
        }
    }
    return utils::PrivateFileReplacement::open(path);
}

// Every line of a value's two-space layout moved one level in, as an element of a top-level array.
std::string indented_array_element(const utils::Json& value) {
    const std::string text = value.dump(2, ' ', false, utils::Json::error_handler_t::replace);
    std::string out = "  ";
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        out += c;
        if (c == '\n') {
            out += "  ";
        }
    }
    return out;
}

// Rows read from the store at a time: an export of any size holds no more than one page.
constexpr std::uint64_t kExportPageSize = 200;

// Gives `each` the summary of every stored session, newest first, one page of rows at a time. The
// first answer `each` gives instead of going on ends the walk with that answer; a page that cannot be
// read ends it with `failed_read(error)`.
template <class Each, class FailedRead>
std::optional<CommandAnswer> walk_stored_sessions(const core::storage::SessionRepository& store, Each each,
                                                  FailedRead failed_read) {
    std::optional<core::storage::SessionListPosition> after;
    for (;;) {
        auto page = store.list_sessions_after(after, kExportPageSize);
        if (!page) {
            return failed_read(page.error());
        }
        for (const auto& summary : page->sessions) {
            if (auto stop = each(summary)) {
                return stop;
            }
        }
        if (!page->next) {
            return std::nullopt;
        }
        after = std::move(page->next);
    }
}

CommandAnswer exported_answer(std::uint64_t written) {
    return json_answer(ExportLogsResult{written});
}

CommandAnswer export_sessions_json(core::storage::SessionRepository& store,
                                   const std::filesystem::path& path) {
    auto file = open_export_file(path);
    if (!file) {
        return error_answer(fmt::format("Failed to write JSON file: {}", file.error()));
    }
    // The same text as the whole array written with two spaces per level, one element at a time.
    std::uint64_t written = 0;
    std::string piece = "[";
    auto stopped = walk_stored_sessions(
        store,
        [&](const core::SessionSummary& summary) -> std::optional<CommandAnswer> {
            try {
                piece += written == 0 ? "\n" : ",\n";
                piece += indented_array_element(utils::to_json_value(summary));
            } catch (const std::exception& error) {
                return error_answer(fmt::format("Failed to serialize sessions: {}", error.what()));
            }
            if (auto wrote = file->write(piece); !wrote) {
                return error_answer(fmt::format("Failed to write JSON file: {}", wrote.error()));
            }
            piece.clear();
            ++written;
            return std::nullopt;
        },
        [](const utils::HttpError& error) {
            return error_answer(fmt::format("Failed to list sessions: {}", error));
        });
    if (stopped) {
        return std::move(*stopped);
    }
    piece += written == 0 ? "]" : "\n]";
    if (auto wrote = file->write(piece); !wrote) {
        return error_answer(fmt::format("Failed to write JSON file: {}", wrote.error()));
    }
    if (auto committed = file->commit(); !committed) {
        return error_answer(fmt::format("Failed to write JSON file: {}", committed.error()));
    }
    utils::logger()->info("Exported {} sessions to JSON: {}", written, path.string());
    return exported_answer(written);
}

CommandAnswer export_sessions_har(core::storage::SessionRepository& store,
                                  const std::filesystem::path& path) {
    auto file = open_export_file(path);
    if (!file) {
        return error_answer(fmt::format("Failed to write HAR file: {}", file.error()));
    }
    const storage::Har empty_document;
    if (auto wrote = file->write(storage::har_text_head(empty_document.log())); !wrote) {
        return error_answer(fmt::format("Failed to write HAR file: {}", wrote.error()));
    }
    std::uint64_t entries = 0;
    auto stopped = walk_stored_sessions(
        store,
        [&](const core::SessionSummary& summary) -> std::optional<CommandAnswer> {
            auto found = store.find_by_id(summary.id);
            if (!found) {
                return error_answer(fmt::format("Failed to create HAR: {}", found.error()));
            }
            if (!*found) {
                return std::nullopt;  // deleted since it was listed
            }
            const auto text = storage::har_text_entry(storage::session_to_har_entry(**found), entries == 0);
            if (auto wrote = file->write(text); !wrote) {
                return error_answer(fmt::format("Failed to write HAR file: {}", wrote.error()));
            }
            ++entries;
            return std::nullopt;
        },
        [](const utils::HttpError& error) {
            return error_answer(fmt::format("Failed to create HAR: {}", error));
        });
    if (stopped) {
        return std::move(*stopped);
    }
    if (auto wrote = file->write(storage::har_text_tail(entries != 0)); !wrote) {
        return error_answer(fmt::format("Failed to write HAR file: {}", wrote.error()));
    }
    if (auto committed = file->commit(); !committed) {
        return error_answer(fmt::format("Failed to write HAR file: {}", committed.error()));
    }
    utils::logger()->info("Exported {} sessions to HAR: {}", entries, path.string());
    return exported_answer(entries);
}

CommandAnswer export_sessions_pcap(core::storage::SessionRepository& store,
                                   const std::filesystem::path& path) {
    utils::logger()->info("Exporting the stored sessions to PCAP");
    auto file = open_export_file(path);
    if (!file) {
        return error_answer(
            fmt::format("Failed to write PCAP file: Failed to create file: {}", file.error()));
    }
    storage::PcapStreamWriter capture(
        [&file](std::span<const std::uint8_t> bytes) { return file->write(bytes); });
    if (auto wrote = capture.write_header(); !wrote) {
        return error_answer(fmt::format("Failed to write PCAP file: {}", wrote.error()));
    }
    std::uint64_t exchanges = 0;
    auto stopped = walk_stored_sessions(
        store,
        [&](const core::SessionSummary& summary) -> std::optional<CommandAnswer> {
            auto found = store.find_by_id(summary.id);
            if (!found) {
                utils::logger()->warn("Failed to get session {}: {}", summary.id, found.error());
                return std::nullopt;
            }
            if (!*found) {
                utils::logger()->warn("Session {} not found", summary.id);
                return std::nullopt;
            }
            const core::Session& session = **found;
            auto messages = storage::session_pcap_messages(session, [&](core::BodyType which) {
                auto bytes = store.get_session_body(session.id, which);
                return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
            });
            if (!messages) {
                utils::logger()->warn("Failed to add session {} to PCAP: {}", session.id, messages.error());
                return std::nullopt;
            }
            const auto client_port = storage::session_pcap_client_port(exchanges++);
            for (const auto& frame : storage::session_pcap_frames(*messages, client_port)) {
                if (auto wrote = capture.write_frame(frame); !wrote) {
                    return error_answer(fmt::format("Failed to write PCAP file: {}", wrote.error()));
                }
            }
            return std::nullopt;
        },
        [](const utils::HttpError& error) {
            return error_answer(fmt::format("Failed to create PCAP: Failed to list sessions: {}", error));
        });
    if (stopped) {
        return std::move(*stopped);
    }
    if (auto committed = file->commit(); !committed) {
        return error_answer(fmt::format("Failed to write PCAP file: {}", committed.error()));
    }
    utils::logger()->info("Exported {} sessions to PCAP: {}", exchanges, path.string());
    return exported_answer(exchanges);
}

asio::awaitable<CommandAnswer> export_logs_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    auto path_text = call.arg<utils::PathText>("path");
    if (!path_text) {
        co_return error_answer(std::move(path_text.error()));
    }
    auto format = call.arg<ExportFormat>("format");
    if (!format) {
        co_return error_answer(std::move(format.error()));
    }
    utils::logger()->info("export_logs command invoked: path={}, format={}", path_text->value,
                          utils::json_enum_name(*format));
    const std::filesystem::path path(path_text->value);
    auto store = co_await session_store_of(*(*state)->proxy_manager);
    if (!store) {
        co_return error_answer(fmt::format("Failed to list sessions: {}", store.error()));
    }
    switch (*format) {
        case ExportFormat::Json:
            co_return export_sessions_json(**store, path);
        case ExportFormat::Har:
            co_return export_sessions_har(**store, path);
        case ExportFormat::Pcap:
            co_return export_sessions_pcap(**store, path);
    }
    co_return error_answer(std::string("Unknown export format"));
}

constexpr CommandHandlerEntry kSessionExportCommandHandlers[] = {
    {"export_session_body_to_directory", &export_session_body_to_directory_command},
    {"export_logs", &export_logs_command},
};

}  // namespace

std::span<const CommandHandlerEntry> session_export_command_handlers() {
    return kSessionExportCommandHandlers;
}

}  // namespace kestrow::commands
