#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrow/utils/http_error.hpp"
#include "kestrow/utils/json_value.hpp"

namespace kestrow::core::config_store {

// The JSON data file (kestrow.dat): one object whose top-level keys are the sections of the
// store, read and written whole. Key order is kept: a replaced key stays where it was, a new
// key goes to the end, and keys this program does not know survive every save.
//
// Every write replaces the file through a temporary file that is flushed and renamed, and runs
// under one process-wide lock, so a reader never sees a torn file and two writers (the rule
// poller, commands, start-up) never lose each other's updates.
class JsonConfigRepository {
  public:
    explicit JsonConfigRepository(std::filesystem::path path) : path_(std::move(path)) {}

    // The stored document; a missing or blank file is an empty document.
    utils::Result<utils::Json> load_document() const;
    // Writes the document pretty-printed (two spaces per level, no newline at the end), 0600.
    utils::Result<void> write_document(const utils::Json& document) const;
    // Writes text that is already the document's stored form.
    utils::Result<void> write_document_text(std::string_view text) const;
    // Reads the stored document, sets each key in the given order (in place when present,
    // appended when not) and writes it back when any value differs; a document that cannot be
    // read is never overwritten.
    utils::Result<void> save_json_values(const std::vector<std::pair<std::string, utils::Json>>& pairs) const;
    // As save_json_values, but only while the file still holds `read` (the document the values were
    // worked out from) and is not blank. Only a writer outside Kestrow changes the file between a
    // load and this call, and a blank file is one an editor has emptied to write it anew: a write
    // here would replace what that writer is writing. Answers whether it wrote.
    utils::Result<bool> save_json_values_over(
        const utils::Json& read, const std::vector<std::pair<std::string, utils::Json>>& pairs) const;

    const std::filesystem::path& path() const { return path_; }

    // Makes the data file ready for use: its directory is created (private to the user) and a
    // missing file is written as an empty document. Failures: ConfigLoadFailed "Failed to
    // create config directory {}: {}", or the write's own error.
    static utils::Result<JsonConfigRepository> prepare(std::filesystem::path path);

    // The lock every writer of the data file holds. Re-entrant, so an operation that loads,
    // changes and saves can hold it across all three steps. Never held across an await.
    static std::recursive_mutex& write_lock();

  private:
    // The file's text; none when the file is missing or its metadata cannot be read.
    utils::Result<std::optional<std::string>> read_document_text() const;
    // The stored text as the document: blank text is an empty document.
    utils::Result<utils::Json> parse_document_text(const std::string& text) const;
    // Sets the pairs into `document` (see save_json_values) and writes it when any value differs.
    utils::Result<void> write_values_into(
        utils::Json document, const std::vector<std::pair<std::string, utils::Json>>& pairs) const;

    std::filesystem::path path_;
};

}  // namespace kestrow::core::config_store
