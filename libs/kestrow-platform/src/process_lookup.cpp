#include "kestrow/platform/process_lookup.hpp"

#include <stdlib.h>

#include <openssl/evp.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "kestrow/platform/home_dir.hpp"
#include "kestrow/platform/icon_caches.hpp"
#include "kestrow/utils/ascii.hpp"
#include "kestrow/utils/command_runner.hpp"
#include "kestrow/utils/utf8.hpp"

namespace kestrow::platform {

namespace fs = std::filesystem;

namespace {

// Each tool gets a short limit: the lookup runs for every accepted connection.
constexpr std::chrono::milliseconds kQueryLimit{2000};
constexpr std::chrono::milliseconds kConvertLimit{10000};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_tool_output(std::string_view text) {
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && !is_space(text[i])) {
            ++i;
        }
        if (i > start) {
            words.emplace_back(text.substr(start, i - start));
        }
    }
    return words;
}

std::uint32_t parse_pid(const std::string& text) {
    std::uint32_t pid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    return ec == std::errc{} && end == text.data() + text.size() ? pid : 0;
}

core::ProcessInfo row_to_info(const std::vector<std::string>& columns,
                              const std::vector<std::string>& words) {
    std::map<std::string, std::string> values;
    if (!columns.empty()) {
        for (std::size_t i = 0; i + 1 < columns.size(); ++i) {
            if (i < words.size()) {
                values[columns[i]] = words[i];
            }
        }
        const std::size_t last = columns.size() - 1;
        if (words.size() >= last) {
            std::string joined;
            for (std::size_t i = last; i < words.size(); ++i) {
                joined += i > last ? " " : "";
                joined += words[i];
            }
            values[columns[last]] = std::move(joined);
        }
    }
    const auto get = [&](const char* key) {
        const auto found = values.find(key);
        return found == values.end() ? std::string() : found->second;
    };
    core::ProcessInfo info;
    info.command = get("command");
    info.pid = parse_pid(get("pid"));
    info.user = get("user");
    info.fd = get("fd");
    info.type = get("type");
    info.device = get("device");
    info.size_off = get("size/off");
    info.node = get("node");
    info.name = get("name");
    return info;
}

std::optional<std::string> md5_hex(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_md5(), nullptr) != 1) {
        return std::nullopt;
    }
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += fmt::format("{:02x}", digest[i]);
    }
    return hex;
}

// Removes a directory tree when it goes out of scope; failures are ignored.
class TempDirGuard {
  public:
    explicit TempDirGuard(fs::path path) : path_(std::move(path)) {}
    TempDirGuard(const TempDirGuard&) = delete;
    TempDirGuard& operator=(const TempDirGuard&) = delete;
    ~TempDirGuard() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// A fresh private directory "app-icon-<pid>-XXXXXX" under the temporary directory, so that two
// conversions for one process never share (or race on) a folder.
std::optional<fs::path> make_conversion_dir(std::uint32_t pid) {
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) {
        return std::nullopt;
    }
    fs::create_directories(base, error);
    std::string pattern = (base / fmt::format("app-icon-{}-XXXXXX", pid)).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::nullopt;
    }
    return fs::path(pattern);
}

}  // namespace

std::optional<core::ProcessInfo> select_lsof_row(std::string_view lsof_output, std::uint16_t port) {
    const std::string text = utils::utf8_lossy(lsof_output);
    std::vector<std::string_view> lines;
    std::string_view rest = trim_tool_output(text);
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        const std::string_view line = rest.substr(0, newline);
        if (!trim_tool_output(line).empty()) {
            lines.push_back(line);
        }
        if (newline == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(newline + 1);
    }
    if (lines.size() < 2) {
        fmt::print(stdout, "No established process found for port {}\n", port);
        std::fflush(stdout);
        return std::nullopt;
    }
    std::vector<std::string> columns;
    for (auto& word : split_words(lines.front())) {
        columns.push_back(utils::to_ascii_lower(std::move(word)));
    }
    const std::string port_text = std::to_string(port);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        core::ProcessInfo info = row_to_info(columns, split_words(trim_tool_output(lines[i])));
        const auto arrow = info.name.find("->");
        if (arrow == std::string::npos) {
            continue;
        }
        if (info.name.substr(0, arrow).find(port_text) != std::string::npos) {
            return info;
        }
    }
    return std::nullopt;
}

std::optional<core::ProcessInfo> get_process_name_by_port(std::uint16_t port) {
    if (port == 0) {
        return std::nullopt;
    }
    utils::CommandSpec invocation;
    invocation.argv = {"lsof", fmt::format("-iTCP:{}", port), "-sTCP:ESTABLISHED", "-n", "-P"};
    invocation.timeout = kQueryLimit;
    std::string output;
    if (auto ran = utils::default_command_runner()->run(invocation)) {
        output = std::move(ran->stdout_text);
    } else {
        fmt::print(stderr, "⚠️ Command failed to execute (ignoring error): {}\n", ran.error());
    }
    auto info = select_lsof_row(output, port);
    if (!info) {
        return std::nullopt;
    }
    if (auto icon = get_app_icon_macos(info->pid)) {
        info->icon_path = std::move(*icon);
    }
    return info;
}

std::optional<fs::path> app_bundle_of(std::string_view executable_path) {
    const auto at = executable_path.find(".app");
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string bundle = std::string(executable_path.substr(0, at)) + ".app";
    if (bundle.front() != '/') {
        return std::nullopt;
    }
    return fs::path(bundle);
}

std::optional<fs::path> user_cache_dir() {
#ifdef __APPLE__
    if (const auto home = home_dir()) {
        return *home / "Library" / "Caches";
    }
    return std::nullopt;
#else
    if (const char* xdg = ::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
        return fs::path(xdg);
    }
    if (const auto home = home_dir()) {
        return *home / ".cache";
    }
    return std::nullopt;
#endif
}

std::expected<std::string, std::string> get_app_icon_macos(std::uint32_t pid) {
    const auto runner = utils::default_command_runner();
    utils::CommandSpec ps;
    ps.argv = {"ps", "-p", std::to_string(pid), "-o", "comm="};
    ps.timeout = kQueryLimit;
    const auto ran = runner->run(ps);
    if (!ran) {
        return std::unexpected(ran.error());
    }
    const std::string executable(trim_tool_output(utils::utf8_lossy(ran->stdout_text)));
    if (executable.empty()) {
        return std::unexpected("no executable path");
    }
    const auto bundle = app_bundle_of(executable);
    if (!bundle) {
        return std::unexpected("not inside an application bundle");
    }
    std::string app_name = "app";
    if (bundle->has_stem()) {
        if (auto stem = bundle->stem().string(); !stem.empty() && utils::check_utf8(stem)) {
            app_name = std::move(stem);
        }
    }
    const fs::path resources = *bundle / "Contents" / "Resources";
    std::optional<fs::path> icon;
    for (const std::string& candidate :
         {std::string("app.icns"), std::string("AppIcon.icns"), std::string("icon.icns"),
          std::string("Icon.icns"), app_name + ".icns"}) {
        std::error_code error;
        if (fs::exists(resources / candidate, error)) {
            icon = resources / candidate;
            break;
        }
    }
    if (!icon) {
        return std::unexpected("no icon file in the bundle");
    }
    const auto cache_root = user_cache_dir();
    if (!cache_root) {
        return std::unexpected("no cache directory");
    }
    const fs::path cache_dir = app_icon_cache_dir(*cache_root);
    std::error_code error;
    fs::create_directories(cache_dir, error);
    if (error) {
        return std::unexpected(error.message());
    }
    const auto digest = md5_hex(icon->string());
    if (!digest) {
        return std::unexpected("digest failed");
    }
    const fs::path cached = cache_dir / (*digest + ".png");
    if (fs::exists(cached, error)) {
        return utils::utf8_lossy(cached.string());
    }
    const auto dir = make_conversion_dir(pid);
    if (!dir) {
        return std::unexpected("cannot create a conversion folder");
    }
    const TempDirGuard conversion(*dir);
    const fs::path converted = conversion.path() / "icon.png";
    utils::CommandSpec sips;
    sips.argv = {"sips",         "-s",    "format",          "png", "--resampleWidth", "64",
                 icon->string(), "--out", converted.string()};
    sips.timeout = kConvertLimit;
    if (const auto converted_run = runner->run(sips); !converted_run) {
        return std::unexpected(converted_run.error());
    }
    // Copied beside the cache file first and renamed into place, so a reader never sees half a file.
    const fs::path partial = cache_dir / (*digest + fmt::format(".png.{}.part", pid));
    fs::copy_file(converted, partial, fs::copy_options::overwrite_existing, error);
    if (error) {
        return std::unexpected(error.message());
    }
    fs::rename(partial, cached, error);
    if (error) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        return std::unexpected(error.message());
    }
    return utils::utf8_lossy(cached.string());
}

}  // namespace kestrow::platform
