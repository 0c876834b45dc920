#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrow::host {

// The desktop entry that registers the program for "kestrow://" links.
inline constexpr const char* kLinkDesktopEntryName = "kestrow.desktop";

// The text of that entry for the executable `program` (the link is handed to it as "%u").
std::string link_desktop_entry(const std::filesystem::path& program);

// Registers this program for "kestrow://" links for the current user: the desktop entry in the
// applications folder of the XDG data folder (`XDG_DATA_HOME`, else ~/.local/share) and, where the
// tool exists, `xdg-mime default` for x-scheme-handler/kestrow. Nothing happens where the data folder
// does not exist; the entry and the tool are only written and run when the entry changed. Outcomes
// are logged, never fatal.
void register_link_scheme();

}  // namespace kestrow::host
