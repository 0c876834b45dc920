#include "kestrow/core/config_store/json_config_repository.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "kestrow/utils/json_codec.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/private_file_writer.hpp"
#include "kestrow/utils/private_files.hpp"
#include "kestrow/utils/utf8.hpp"

namespace kestrow::core::config_store {

using utils::HttpError;
using utils::Json;
using utils::Result;

std::recursive_mutex& JsonConfigRepository::write_lock() {
    static std::recursive_mutex lock;
    return lock;
}

namespace {

bool is_blank_data_file_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
}

}  // namespace

Result<JsonConfigRepository> JsonConfigRepository::prepare(std::filesystem::path path) {
    utils::logger()->info("Initializing config store at: \"{}\"", path.string());
    if (path.has_parent_path()) {
        if (auto created = utils::create_private_directories(path.parent_path()); !created) {
            return std::unexpected(HttpError::ConfigLoadFailed(fmt::format(
                "Failed to create config directory {}: {}", path.parent_path().string(), created.error())));
        }
    }
    JsonConfigRepository repository(std::move(path));
    {
        // Copies a save was writing when the program was killed; nothing else writes them.
        const std::lock_guard lock(write_lock());
        if (const auto removed = utils::PrivateFileReplacement::remove_leftovers(repository.path());
            removed > 0) {
            utils::logger()->info("Removed {} stale temporary copies of {}", removed,
                                  repository.path().string());
        }
    }
    std::error_code ec;
    const auto status = std::filesystem::status(repository.path(), ec);
    if (ec || status.type() == std::filesystem::file_type::not_found) {
        const std::lock_guard lock(write_lock());
        if (!std::filesystem::exists(repository.path(), ec)) {
            if (auto written = repository.write_document(Json::object()); !written) {
                return std::unexpected(written.error());
            }
        }
    }
    return repository;
}

Result<std::optional<std::string>> JsonConfigRepository::read_document_text() const {
    std::error_code ec;
    // A file whose metadata cannot be read counts as missing.
    const auto status = std::filesystem::status(path_, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found)
        return std::nullopt;
    auto text = utils::read_whole_file(path_);
    if (!text) {
        return std::unexpected(HttpError::ConfigLoadFailed(
            fmt::format("Failed to read config file {}: {}", path_.string(), text.error())));
    }
    return std::move(*text);
}

Result<Json> JsonConfigRepository::parse_document_text(const std::string& text) const {
    if (auto valid = utils::check_utf8(std::string_view(text)); !valid) {
        return std::unexpected(HttpError::ConfigLoadFailed(
            fmt::format("Failed to read config file {}: {}", path_.string(), valid.error().to_string())));
    }
    if (is_blank_data_file_text(text))
        return Json::object();
    auto document = utils::parse_json(text);
    if (!document) {
        return std::unexpected(HttpError::ConfigLoadFailed(
            fmt::format("Failed to parse config file {}: {}", path_.string(), document.error().message)));
    }
    if (!document->is_object()) {
        return std::unexpected(
            HttpError::ConfigLoadFailed(fmt::format("Config file {} is not a JSON object", path_.string())));
    }
    return std::move(*document);
}

Result<Json> JsonConfigRepository::load_document() const {
    auto text = read_document_text();
    if (!text)
        return std::unexpected(text.error());
    if (!*text)
        return Json::object();
    return parse_document_text(**text);
}

Result<void> JsonConfigRepository::write_document(const Json& document) const {
    std::string text;
    try {
        text = document.dump(2);
    } catch (const std::exception& error) {
        return std::unexpected(HttpError::ConfigSaveFailed(
            fmt::format("Failed to serialize config document {}: {}", path_.string(), error.what())));
    }
    return write_document_text(text);
}

Result<void> JsonConfigRepository::write_document_text(std::string_view text) const {
    const std::lock_guard lock(write_lock());
    if (auto written = utils::replace_private_file(path_, text); !written) {
        return std::unexpected(HttpError::ConfigSaveFailed(
            fmt::format("Failed to write config file {}: {}", path_.string(), written.error())));
    }
    return {};
}

Result<bool> JsonConfigRepository::save_json_values_over(
    const Json& read, const std::vector<std::pair<std::string, Json>>& pairs) const {
    const std::lock_guard lock(write_lock());
    auto text = read_document_text();
    if (!text)
        return std::unexpected(text.error());
    if (*text && is_blank_data_file_text(**text))
        return false;
    auto document = *text ? parse_document_text(**text) : Result<Json>(Json::object());
    if (!document)
        return std::unexpected(document.error());
    if (*document != read)
        return false;
    if (auto saved = write_values_into(std::move(*document), pairs); !saved)
        return std::unexpected(saved.error());
    return true;
}

Result<void> JsonConfigRepository::save_json_values(
    const std::vector<std::pair<std::string, Json>>& pairs) const {
    // Read, change and write under one lock: a concurrent writer's keys are never lost.
    const std::lock_guard lock(write_lock());
    auto document = load_document();
    if (!document)
        return std::unexpected(document.error());
    return write_values_into(std::move(*document), pairs);
}

Result<void> JsonConfigRepository::write_values_into(
    Json document, const std::vector<std::pair<std::string, Json>>& pairs) const {
    bool changed = false;
    for (const auto& [key, value] : pairs) {
        auto& slot = document[key];
        if (slot != value) {
            slot = value;
            changed = true;
        }
    }
    // Rewriting the same content would still change the file's stamp, and every reader would
    // load it again.
    if (!changed)
        return {};
    return write_document(document);
}

}  // namespace kestrow::core::config_store
