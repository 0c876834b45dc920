#include "kestrow/utils/json_unique_keys.hpp"

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace kestrow::utils {

JsonResult<Json> parse_json_unique_keys(std::string_view text) {
    // A parsed document holds one value per key, so repeats are caught while parsing: the callback
    // keeps the keys seen in each object that is still open.
    std::vector<std::set<std::string, std::less<>>> open_objects;
    std::string duplicate;
    const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!open_objects.empty()) {
                    open_objects.pop_back();
                }
                break;
            case Json::parse_event_t::key:
                if (!open_objects.empty()) {
                    const auto& key = parsed.get_ref<const std::string&>();
                    if (!open_objects.back().insert(key).second && duplicate.empty()) {
                        duplicate = key;
                    }
                }
                break;
            default:
                break;
        }
        return true;
    };
    Json value;
    try {
        value = Json::parse(text.begin(), text.end(), watch);
    } catch (const Json::exception& error) {
        return std::unexpected(JsonError{error.what()});
    }
    if (!duplicate.empty()) {
        return std::unexpected(JsonError{fmt::format("duplicate field `{}`", duplicate)});
    }
    return value;
}

}  // namespace kestrow::utils
