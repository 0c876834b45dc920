#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::storage {

// Body files live in one directory (`body_cache`) as "{uuid}_{seconds}.body". Rows store only
// the bare file name, and every read or delete goes through bare_body_file_name, so that no
// stored value can ever point the program at a file outside that directory.

// A fresh name: a random version-4 UUID and the current time in whole seconds.
std::string make_body_file_name();

// The bare file name that a stored path value stands for, or none when it does not name a
// file directly inside `body_dir`. A bare name is accepted as it is (no separators, not "."
// or ".."); a full path is accepted only when its directory is `body_dir` itself.
std::optional<std::string> bare_body_file_name(std::string_view stored,
                                               const std::filesystem::path& body_dir);

}  // namespace kestrow::storage
