#include "app/link_scheme.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "kestrow/platform/home_dir.hpp"
#include "kestrow/utils/command_runner.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/private_files.hpp"

namespace kestrow::host {
namespace {

constexpr auto kXdgMimeLimit = std::chrono::seconds(10);

std::optional<std::filesystem::path> xdg_data_home() {
    if (const char* set = std::getenv("XDG_DATA_HOME"); set != nullptr && set[0] == '/')
        return std::filesystem::path(set);
    if (const auto home = platform::home_dir())
        return *home / ".local" / "share";
    return std::nullopt;
}

// An argument of the Exec key, quoted as the desktop entry format asks.
std::string desktop_exec_argument(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::string link_desktop_entry(const std::filesystem::path& program) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Kestrow\n"
        "Comment=Local HTTP(S) debugging proxy\n"
        "Exec={} %u\n"
        "Terminal=false\n"
        "NoDisplay=true\n"
        "MimeType=x-scheme-handler/kestrow;\n",
        desktop_exec_argument(program.string()));
}

void register_link_scheme() {
    const auto data_home = xdg_data_home();
    std::error_code error;
    if (!data_home || !std::filesystem::is_directory(*data_home, error)) {
        utils::logger()->debug("No XDG data folder: kestrow:// links are not registered");
        return;
    }
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        utils::logger()->warn("Failed to register kestrow:// links: the program's path is unknown: {}",
                              error.message());
        return;
    }
    const auto applications = *data_home / "applications";
    const auto entry = applications / kLinkDesktopEntryName;
    const auto text = link_desktop_entry(program);
    if (const auto current = utils::read_whole_file(entry); current && *current == text)
        return;
    std::filesystem::create_directories(applications, error);
    const auto aside = entry.string() + ".new";
    {
        std::ofstream out(aside, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            utils::logger()->warn("Failed to register kestrow:// links: cannot write {}", aside);
            return;
        }
    }
    std::filesystem::rename(aside, entry, error);
    if (error) {
        utils::logger()->warn("Failed to register kestrow:// links: cannot write {}: {}", entry.string(),
                              error.message());
        return;
    }
    utils::CommandSpec invocation;
    invocation.argv = {"xdg-mime", "default", kLinkDesktopEntryName, "x-scheme-handler/kestrow"};
    invocation.timeout = kXdgMimeLimit;
    const auto ran = utils::default_command_runner()->run(invocation);
    if (!ran) {
        utils::logger()->info("kestrow:// links: desktop entry {} written; {}", entry.string(), ran.error());
    } else if (!ran->success()) {
        utils::logger()->warn("kestrow:// links: xdg-mime failed (exit status {}): {}", ran->exit_code,
                              ran->stderr_text);
    } else {
        utils::logger()->info("kestrow:// links open Kestrow (desktop entry {})", entry.string());
    }
}

}  // namespace kestrow::host
