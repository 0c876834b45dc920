#include "app/app_directories.hpp"

#include <cstdlib>

#include "kestrow/platform/home_dir.hpp"

namespace kestrow::host {
namespace {

std::expected<std::filesystem::path, std::string> xdg_base(const char* variable, const char* fallback) {
    if (const char* set = std::getenv(variable); set != nullptr && set[0] == '/') {
        return std::filesystem::path(set);
    }
    const auto home = platform::home_dir();
    if (!home) {
        return std::unexpected(std::string("Could not determine the home directory"));
    }
    return *home / fallback;
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_dir() {
    auto base = xdg_base("XDG_DATA_HOME", ".local/share");
    if (!base) {
        return base;
    }
    return *base / kApplicationIdentifier;
}

std::expected<std::filesystem::path, std::string> app_cache_dir() {
    auto base = xdg_base("XDG_CACHE_HOME", ".cache");
    if (!base) {
        return base;
    }
    return *base / kApplicationIdentifier;
}

std::expected<std::filesystem::path, std::string> app_log_dir() {
    auto data = app_data_dir();
    if (!data) {
        return data;
    }
    return *data / "logs";
}

}  // namespace kestrow::host
