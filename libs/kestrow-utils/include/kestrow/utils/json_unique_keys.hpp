#pragma once

#include <string_view>

#include "kestrow/utils/json_error.hpp"
#include "kestrow/utils/json_value.hpp"

namespace kestrow::utils {

// Parses JSON text like parse_json, but a key given twice in one object is an error
// ("duplicate field `{key}`") instead of the later value silently winning. For stored records whose
// readers must refuse repeated members (timing and TLS texts of the session store).
JsonResult<Json> parse_json_unique_keys(std::string_view text);

}  // namespace kestrow::utils
