#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kestrow::host {

// The application identifier: names the per-user data, cache and log directories of the shell.
// Changing it loses the interface's preferences.
inline constexpr const char* kApplicationIdentifier = "dev.kestrow.desktop";

// The shell's per-application directories (not the runtime paths of config.yaml): data under
// $XDG_DATA_HOME (else ~/.local/share), cache under $XDG_CACHE_HOME (else ~/.cache), logs in the
// data directory's "logs".
std::expected<std::filesystem::path, std::string> app_data_dir();
std::expected<std::filesystem::path, std::string> app_cache_dir();
std::expected<std::filesystem::path, std::string> app_log_dir();

// The file in the data directory that holds the interface's address with its token (0600).
inline constexpr const char* kInterfaceUrlFileName = "interface-url";

}  // namespace kestrow::host
