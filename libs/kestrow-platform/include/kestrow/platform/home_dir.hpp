#pragma once

#include <filesystem>
#include <optional>

namespace kestrow::platform {

// The current user's home directory: `HOME` when it is set and not empty, otherwise the user database
// entry of the real user id. None when neither gives an answer.
std::optional<std::filesystem::path> home_dir();

}  // namespace kestrow::platform
