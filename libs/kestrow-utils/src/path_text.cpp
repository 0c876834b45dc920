#include "kestrow/utils/path_text.hpp"

#include "kestrow/utils/debug_quote.hpp"
#include "kestrow/utils/json_writer.hpp"

namespace kestrow::utils {

JsonResult<PathText> json_read(std::type_identity<PathText>, const Json& value) {
    auto text = read_json<std::string>(value);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    if (text->find('\0') != std::string::npos) {
        return std::unexpected(invalid_value(describe_json_value(value), "a path without a NUL character"));
    }
    return PathText{std::move(*text)};
}

void json_write(JsonTextWriter& out, const PathText& path) {
    out.string(path.value);
}

void json_write(JsonValueBuilder& out, const PathText& path) {
    out.string(path.value);
}

JsonShape json_describe(std::type_identity<PathText>, JsonSchema&) {
    return JsonShape::of(JsonShapeKind::String);
}

std::string debug_text(const PathText& path) {
    return debug_quote(path.value);
}

}  // namespace kestrow::utils
