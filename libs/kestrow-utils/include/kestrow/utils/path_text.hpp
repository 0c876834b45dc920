#pragma once

#include <string>
#include <type_traits>

#include "kestrow/utils/json_codec.hpp"
#include "kestrow/utils/json_shape.hpp"

namespace kestrow::utils {

// A file or directory path as the interface names one: a JSON string that holds no NUL character.
// The system reads a path only up to its first NUL, so "notes.txt\u0000.json" would reach
// "notes.txt": a path holding one is refused when it is read, never cut short.
struct PathText {
    std::string value;

    bool operator==(const PathText&) const = default;
};

JsonResult<PathText> json_read(std::type_identity<PathText>, const Json& value);
void json_write(JsonTextWriter& out, const PathText& path);
void json_write(JsonValueBuilder& out, const PathText& path);
// A string.
JsonShape json_describe(std::type_identity<PathText>, JsonSchema& schema);
// The path quoted, as a text field prints in debug forms.
std::string debug_text(const PathText& path);

}  // namespace kestrow::utils
