#include "kestrow/utils/json_codec.hpp"

namespace kestrow::utils {

JsonResult<Json> parse_json(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& error) {
        return std::unexpected(JsonError{error.what()});
    }
}

}  // namespace kestrow::utils
