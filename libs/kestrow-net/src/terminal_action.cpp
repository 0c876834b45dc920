#include "kestrow/net/terminal_action.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "kestrow/utils/blocking.hpp"
#include "kestrow/utils/mime.hpp"

namespace kestrow::net {

namespace {

constexpr std::size_t kWritePiece = 8192;
// Files are read in larger blocks than they are written, so that each trip to the blocking pool
// carries several pieces.
constexpr std::size_t kFileReadBlock = 64 * 1024;
// A local read that takes this long is treated as failed (the disk or the mount is gone).
constexpr std::chrono::seconds kFileReadLimit{60};

std::vector<std::uint8_t> to_bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Reads one block at `offset` on the blocking pool.
boost::asio::awaitable<utils::Result<std::vector<std::uint8_t>>> read_block(
    std::shared_ptr<const FileBody> file, std::uint64_t offset) {
    // A named callable: g++ 12 corrupts temporaries that live across a co_await.
    auto work = [file, offset]() -> std::expected<std::vector<std::uint8_t>, std::error_code> {
        std::vector<std::uint8_t> block(
            static_cast<std::size_t>(std::min<std::uint64_t>(kFileReadBlock, file->size() - offset)));
        std::size_t filled = 0;
        while (filled < block.size()) {
            auto n = file->read_at(offset + filled, std::span(block).subspan(filled));
            if (!n)
                return std::unexpected(n.error());
            filled += *n;
        }
        return block;
    };
    auto outcome = co_await utils::run_blocking(std::move(work), kFileReadLimit);
    if (!outcome)
        co_return std::unexpected(utils::HttpError::Io("background task failed"));
    if (!*outcome)
        co_return std::unexpected(utils::HttpError::from_io(outcome->error()));
    co_return std::move(**outcome);
}

}  // namespace

void apply_terminal_headers(TerminalActionResponse& response, std::string content_type,
                            const std::optional<RuleHeaders>& rule_headers) {
    response.headers.insert_or_assign("Content-Type", std::move(content_type));
    response.headers.insert_or_assign("Content-Length", std::to_string(response.body_length()));
    response.headers.insert_or_assign("Connection", "close");
    if (rule_headers) {
        for (const auto& [name, value] : *rule_headers)
            response.headers.insert_or_assign(name, value);
    }
}

TerminalActionResponse execute_reject_action(std::uint16_t status, const std::optional<std::string>& reason) {
    TerminalActionResponse response;
    response.body =
        to_bytes(reason ? std::string_view(*reason) : std::string_view("Request rejected by forward rule"));
    response.status = status;
    response.is_error = true;
    response.message = fmt::format("Request rejected by forward rule with status {}", status);
    apply_terminal_headers(response, "text/plain", std::nullopt);
    return response;
}

TerminalActionResponse execute_offline_action() {
    TerminalActionResponse response;
    response.body = to_bytes("Simulated offline network");
    response.status = 503;
    response.is_error = true;
    response.message = "Simulated offline network";
    apply_terminal_headers(response, "text/plain", std::nullopt);
    response.headers.insert_or_assign("X-Kestrow-Simulated", "offline");
    return response;
}

TerminalActionResponse execute_return_content_action(std::string_view content,
                                                     const std::optional<std::string>& mime_type,
                                                     std::uint16_t status,
                                                     const std::optional<RuleHeaders>& headers) {
    TerminalActionResponse response;
    response.body = to_bytes(content);
    response.status = status;
    apply_terminal_headers(response, utils::resolve_mime_for_content(mime_type, content), headers);
    return response;
}

TerminalActionResponse execute_synthetic_failure_action(std::string error_text) {
    TerminalActionResponse response;
    response.body = to_bytes(error_text);
    response.status = 599;
    response.is_error = true;
    response.message = std::move(error_text);
    apply_terminal_headers(response, "text/plain", std::nullopt);
    return response;
}

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass gives the same result as the four whole-text replacements in order, since "&" is
    // the first and no later replacement produces one of the characters replaced after it.
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

boost::asio::awaitable<utils::Result<void>> for_each_body_piece(const TerminalActionResponse& response,
                                                                const BodySink& sink) {
    if (!response.file_body) {
        for (std::size_t offset = 0; offset < response.body.size(); offset += kWritePiece) {
            const std::size_t n = std::min(kWritePiece, response.body.size() - offset);
            if (auto sent = co_await sink(std::span(response.body).subspan(offset, n)); !sent)
                co_return sent;
        }
        co_return utils::Result<void>{};
    }
    const auto file = response.file_body;
    for (std::uint64_t offset = 0; offset < file->size();) {
        auto block = co_await read_block(file, offset);
        if (!block)
            co_return std::unexpected(block.error());
        for (std::size_t at = 0; at < block->size(); at += kWritePiece) {
            const std::size_t n = std::min(kWritePiece, block->size() - at);
            if (auto sent = co_await sink(std::span<const std::uint8_t>(*block).subspan(at, n)); !sent)
                co_return sent;
        }
        offset += block->size();
    }
    co_return utils::Result<void>{};
}

boost::asio::awaitable<utils::Result<void>> load_file_body(TerminalActionResponse& response,
                                                           std::uint64_t limit) {
    if (!response.file_body)
        co_return utils::Result<void>{};
    const auto file = response.file_body;
    if (file->size() > limit)
        co_return std::unexpected(utils::HttpError::BodyTooLarge(file->size(), limit));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(file->size()));
    for (std::uint64_t offset = 0; offset < file->size();) {
        auto block = co_await read_block(file, offset);
        if (!block)
            co_return std::unexpected(block.error());
        bytes.insert(bytes.end(), block->begin(), block->end());
        offset += block->size();
    }
    response.body = std::move(bytes);
    response.file_body.reset();
    co_return utils::Result<void>{};
}

}  // namespace kestrow::net
