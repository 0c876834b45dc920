#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kestrow::platform {

// The resolved paths of one run, derived from the `directories` and `database` sections of config.yaml.
struct RuntimePaths {
    // Base directory of the run's files.
    std::filesystem::path base_path;
    // The session database file: base, database directory, database file name.
    std::filesystem::path db_path;
    // Directory of captured body files.
    std::filesystem::path body_cache_path;
    // The JSON data file "kestrow.dat".
    std::filesystem::path store_path;

    // Creates the base directory, the database directory, the data file's directory and the body cache,
    // in that order, with every missing parent. New directories are private to the user (0700) because
    // they hold captured traffic. Stops at the first failure and returns the system's error text;
    // directories made before it stay.
    std::expected<void, std::string> ensure_dirs() const;

    friend bool operator==(const RuntimePaths&, const RuntimePaths&) = default;
};

}  // namespace kestrow::platform
