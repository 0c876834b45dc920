#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kestrow/utils/private_file_writer.hpp"

// What the export commands share about the files they write: names built from session data are
// reduced to safe characters, and copies stream through a private replacement file.
namespace kestrow::commands {

// `name` with every byte outside [A-Za-z0-9._-] replaced by '_', a leading '.' replaced too (no
// hidden files, never "." or ".."), cut to 200 bytes; "_" for an empty name. The result is one
// plain file name, so joined to a directory it stays directly inside it.
std::string safe_export_file_name(std::string_view name);

// Streams the file at `source` into `target` in bounded pieces; the system's error text on failure.
std::expected<void, std::string> copy_file_into(const std::filesystem::path& source,
                                                utils::PrivateFileReplacement& target);

}  // namespace kestrow::commands
