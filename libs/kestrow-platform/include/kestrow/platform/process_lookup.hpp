#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestrow/core/process_info.hpp"

namespace kestrow::platform {

// Finds the local process that owns the client end of a TCP connection from its local port: the row
// `lsof` prints for the established connection whose local end carries the port, plus the cached PNG
// icon of the application bundle the process runs from. Blocks while the tools run (each within a
// short time limit), so call it from the blocking pool. Never fails: a missing tool, no matching row
// or port 0 give nothing, and any failure of the icon step gives a record without `icon_path`.
std::optional<core::ProcessInfo> get_process_name_by_port(std::uint16_t port);

// The row of `lsof` output (header line first) whose connection's local end, before "->", contains
// the port in decimal; none when fewer than two lines or no such row.
std::optional<core::ProcessInfo> select_lsof_row(std::string_view lsof_output, std::uint16_t port);

// The cached 64-pixel PNG icon of the application bundle the process runs from, converting the
// bundle's .icns with `sips` once; an error text when there is none.
std::expected<std::string, std::string> get_app_icon_macos(std::uint32_t pid);

// The outermost ".app" bundle on an absolute executable path; none for a path without one.
std::optional<std::filesystem::path> app_bundle_of(std::string_view executable_path);

// The user's cache directory: ~/Library/Caches on macOS, else $XDG_CACHE_HOME or ~/.cache.
std::optional<std::filesystem::path> user_cache_dir();

}  // namespace kestrow::platform
