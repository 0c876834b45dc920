#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kestrow/platform/runtime_paths.hpp"

// The runtime configuration file config.yaml: the few settings needed before anything else starts.
// The application only reads it. Every key has a default; a missing or broken file gives all defaults.
namespace kestrow::platform {

// Development runs point this variable at the source tree so its config.yaml is used.
inline constexpr const char* kSourceDirEnv = "KESTROW_SOURCE_DIR";

std::string default_base_dir();
std::string default_db_subdir();
std::string default_logs_subdir();
std::string default_certs_subdir();
std::string default_log_level();
std::string default_log_filename();
std::string default_rotation();
std::string default_db_filename();

// Section `database`: the session database pool.
struct DatabaseConfig {
    std::string filename{default_db_filename()};
    std::uint32_t pool_max_size{16};
    // How long the pool waits for a free connection.
    std::uint64_t connection_timeout_secs{30};
    bool run_migrations{true};

    friend bool operator==(const DatabaseConfig&, const DatabaseConfig&) = default;
};

// Section `logging`.
struct LoggingConfig {
    // A level name or a filter expression; used in lower case.
    std::string level{default_log_level()};
    // Name of the log file in the log directory (the stem of dated files when rotating).
    std::string filename{default_log_filename()};
    bool console_output{true};
    bool file_ansi{false};
    bool console_ansi{true};
    // "minutely", "hourly" or "daily" (any case) rotate the file; anything else never rotates.
    std::string rotation{default_rotation()};
    // How many dated log files a rotating log keeps.
    std::uint32_t max_log_files{7};
    bool show_file{false};
    bool show_line_number{false};

    // The filter used when none comes from the environment: `level` in lower case.
    std::string env_filter_string() const;

    friend bool operator==(const LoggingConfig&, const LoggingConfig&) = default;
};

// Section `directories`. Relative subdirectories are joined to the base directory; an absolute one
// replaces it. None of the operations touches the file system.
struct DirectoriesConfig {
    // A leading "~/" stands for the user's home directory.
    std::string base_dir{default_base_dir()};
    std::string db_subdir{default_db_subdir()};
    std::string logs_subdir{default_logs_subdir()};
    // Read and kept; the certificate store has a fixed location of its own.
    std::string certs_subdir{default_certs_subdir()};

    std::filesystem::path get_base_path() const;
    std::filesystem::path get_db_dir() const;
    std::filesystem::path get_db_path(const std::filesystem::path& file_name) const;
    std::filesystem::path get_logs_path() const;
    std::filesystem::path get_store_path() const;
    std::filesystem::path get_body_cache_path() const;
    RuntimePaths get_runtime_paths(const std::filesystem::path& db_file_name) const;

    friend bool operator==(const DirectoriesConfig&, const DirectoriesConfig&) = default;
};

struct AppConfig {
    DatabaseConfig database;
    LoggingConfig logging;
    DirectoriesConfig directories;

    // A copy of the process-wide configuration; the first call (from any thread) reads the file once,
    // later calls never touch it again.
    static AppConfig load();
    // Reads the file now, bypassing and not filling the process-wide copy.
    static AppConfig load_uncached();
    // Locates, reads and parses the file; any failure gives the defaults after one message on stderr.
    static AppConfig load_from_file();
    // Where the file is looked for: the development source directory, next to the executable, the
    // bundle's Resources directory, else "config.yaml" in the working directory.
    static std::filesystem::path config_path();
    // Strict parse of one YAML document: duplicate keys, wrong types, out-of-range numbers and syntax
    // errors fail the whole parse; unknown keys are ignored; missing keys and sections take defaults.
    static std::expected<AppConfig, std::string> parse(std::string_view yaml_text);

    RuntimePaths runtime_paths() const;

    friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

}  // namespace kestrow::platform
