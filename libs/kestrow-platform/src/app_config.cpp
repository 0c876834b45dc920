#include "kestrow/platform/app_config.hpp"

#include <locale.h>
#include <wctype.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "kestrow/platform/debug_quote.hpp"
#include "kestrow/platform/home_dir.hpp"
#include "kestrow/utils/private_files.hpp"
#include "kestrow/utils/utf8.hpp"

namespace kestrow::platform {
namespace {

constexpr std::string_view kConfigFileName = "config.yaml";

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Owns a POSIX locale object.
class CLocale {
  public:
    explicit CLocale(const char* name) : handle_(::newlocale(LC_CTYPE_MASK, name, locale_t{})) {}
    CLocale(const CLocale&) = delete;
    CLocale& operator=(const CLocale&) = delete;
    ~CLocale() {
        if (handle_ != locale_t{})
            ::freelocale(handle_);
    }
    locale_t get() const { return handle_; }

  private:
    locale_t handle_;
};

// Lower-cases text the Unicode way where the C library knows the mapping (C.UTF-8), ASCII otherwise.
// Invalid UTF-8 is copied through unchanged.
std::string unicode_lower(std::string_view text) {
    static const CLocale utf8_locale("C.UTF-8");
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out.push_back(lead >= 'A' && lead <= 'Z' ? static_cast<char>(lead + ('a' - 'A'))
                                                     : static_cast<char>(lead));
            ++i;
            continue;
        }
        const std::size_t length = (lead & 0xE0) == 0xC0   ? 2
                                   : (lead & 0xF0) == 0xE0 ? 3
                                   : (lead & 0xF8) == 0xF0 ? 4
                                                           : 1;
        if (length == 1 || i + length > text.size() || !utils::check_utf8(text.substr(i, length))) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        std::uint32_t code = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (utf8_locale.get() != locale_t{}) {
            code = static_cast<std::uint32_t>(::towlower_l(static_cast<wint_t>(code), utf8_locale.get()));
        }
        append_utf8(out, code);
        i += length;
    }
    return out;
}

std::optional<std::filesystem::path> executable_dir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path())
        return std::nullopt;
    return exe.parent_path();
}

bool something_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::optional<AppConfig>& cached_slot() {
    static std::optional<AppConfig> cached;
    return cached;
}

}  // namespace

std::string default_base_dir() {
    return "~/.kestrow";
}
std::string default_db_subdir() {
    return "db";
}
std::string default_logs_subdir() {
    return "logs";
}
std::string default_certs_subdir() {
    return "certs";
}
std::string default_log_level() {
    return "debug";
}
std::string default_log_filename() {
    return "kestrow.log";
}
std::string default_rotation() {
    return "never";
}
std::string default_db_filename() {
    return "kestrow.db";
}

std::string LoggingConfig::env_filter_string() const {
    return unicode_lower(level);
}

std::filesystem::path DirectoriesConfig::get_base_path() const {
    if (base_dir.starts_with("~/")) {
        if (const auto home = home_dir())
            return *home / base_dir.substr(2);
    }
    return std::filesystem::path(base_dir);
}

std::filesystem::path DirectoriesConfig::get_db_dir() const {
    return get_base_path() / db_subdir;
}

std::filesystem::path DirectoriesConfig::get_db_path(const std::filesystem::path& file_name) const {
    return get_db_dir() / file_name;
}

std::filesystem::path DirectoriesConfig::get_logs_path() const {
    return get_base_path() / logs_subdir;
}

std::filesystem::path DirectoriesConfig::get_store_path() const {
    return get_base_path() / "kestrow.dat";
}

std::filesystem::path DirectoriesConfig::get_body_cache_path() const {
    return get_base_path() / "body_cache";
}

RuntimePaths DirectoriesConfig::get_runtime_paths(const std::filesystem::path& db_file_name) const {
    return RuntimePaths{
        .base_path = get_base_path(),
        .db_path = get_db_path(db_file_name),
        .body_cache_path = get_body_cache_path(),
        .store_path = get_store_path(),
    };
}

std::expected<void, std::string> RuntimePaths::ensure_dirs() const {
    const std::filesystem::path steps[] = {base_path, db_path.parent_path(), store_path.parent_path(),
                                           body_cache_path};
    for (const auto& dir : steps) {
        if (dir.empty())
            continue;
        if (auto made = utils::create_private_directories(dir); !made)
            return made;
    }
    return {};
}

RuntimePaths AppConfig::runtime_paths() const {
    return directories.get_runtime_paths(database.filename);
}

std::filesystem::path AppConfig::config_path() {
    if (const char* source_dir = std::getenv(kSourceDirEnv);
        source_dir != nullptr && utils::check_utf8(source_dir)) {
        return std::filesystem::path(source_dir) / kConfigFileName;
    }
    if (const auto dir = executable_dir()) {
        if (auto beside = *dir / kConfigFileName; something_exists(beside))
            return beside;
        if (auto resources = *dir / ".." / "Resources" / kConfigFileName; something_exists(resources)) {
            return resources;
        }
    }
    return std::filesystem::path(kConfigFileName);
}

AppConfig AppConfig::load_from_file() {
    // The logger does not exist yet when this first runs, so the messages go to standard error.
    const auto path = config_path();
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    if (ec) {
        fmt::print(stderr, "Info: Config file not found at {}. Using defaults.\n", quote_debug(path));
        return AppConfig{};
    }
    auto text = utils::read_whole_file(path);
    if (text) {
        if (const auto valid = utils::check_utf8(*text); !valid) {
            text = std::unexpected(
                fmt::format("stream did not contain valid UTF-8 ({})", valid.error().to_string()));
        }
    }
    if (!text) {
        fmt::print(stderr, "Warning: Failed to read config file {}: {}. Using defaults.\n", quote_debug(path),
                   text.error());
        return AppConfig{};
    }
    auto parsed = parse(*text);
    if (!parsed) {
        fmt::print(stderr, "Warning: Failed to parse config file {}: {}. Using defaults.\n",
                   quote_debug(path), parsed.error());
        return AppConfig{};
    }
    return std::move(*parsed);
}

AppConfig AppConfig::load_uncached() {
    return load_from_file();
}

AppConfig AppConfig::load() {
    static std::once_flag once;
    std::call_once(once, [] { cached_slot() = load_from_file(); });
    return *cached_slot();
}

}  // namespace kestrow::platform
