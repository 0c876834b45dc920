#include "kestrow/utils/json_value.hpp"

namespace kestrow::utils {

std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_compact(std::string& out, const Json& value) {
    out += dump_compact(value);
}

}  // namespace kestrow::utils
