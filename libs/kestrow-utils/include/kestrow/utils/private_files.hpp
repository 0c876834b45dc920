#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrow::utils {

// Helpers for the files that hold user data (data file, database, bodies, exports):
// such files are readable by their owner only (0600) and live in directories that only
// the owner may enter (0700). Errors come back as the system's own text.

// Creates `dir` and every missing ancestor with mode 0700. Directories that already exist
// are left as they are (they may be shared, like /tmp).
std::expected<void, std::string> create_private_directories(const std::filesystem::path& dir);

// Creates the file when it is missing (mode 0600) and narrows an existing one to 0600.
std::expected<void, std::string> ensure_private_file(const std::filesystem::path& file);

// Creates or truncates `file` with mode 0600 and writes `bytes` to it.
std::expected<void, std::string> write_private_file(const std::filesystem::path& file,
                                                    std::string_view bytes);

// Replaces `file` whole: the bytes go to a fresh temporary file beside it (0600), which is
// flushed to disk and renamed over the target, so a reader sees the old or the new content,
// never a torn mix.
std::expected<void, std::string> replace_private_file(const std::filesystem::path& file,
                                                      std::string_view bytes);

// Reads the whole file.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& file);

}  // namespace kestrow::utils
