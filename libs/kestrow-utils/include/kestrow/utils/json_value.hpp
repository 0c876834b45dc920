#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kestrow::utils {

// Every JSON document in the system keeps the key order it was read or built with.
using Json = nlohmann::ordered_json;

// Compact text of a JSON value (no whitespace). Strings that hold invalid UTF-8 (bytes from the wire)
// never make this fail: each bad sequence becomes U+FFFD. All compact output goes through here.
std::string dump_compact(const Json& value);

// Same as dump_compact, appended to an existing buffer.
void append_compact(std::string& out, const Json& value);

}  // namespace kestrow::utils
