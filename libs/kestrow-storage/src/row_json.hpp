#pragma once

#include <string>
#include <vector>

#include "kestrow/core/header_map.hpp"
#include "kestrow/metrics/timing.hpp"
#include "kestrow/utils/json_codec.hpp"

// The JSON columns every stored session row carries, written straight into a buffer sized once. The
// text is exactly what the general JSON writer gives for the same value; these exist because each
// recorded request writes them on the connection's thread.
namespace kestrow::storage::row_json {

// {"name":"value",...} in the map's order.
std::string headers_text(const core::HeaderMap& headers);

// The twelve timing keys in their stored order, each with its number.
std::string timing_text(const metrics::Timing& timing);

// A list column; the usual empty list without the general writer.
template <class T>
std::string list_text(const std::vector<T>& items) {
    if (items.empty())
        return "[]";
    return utils::to_json_text(items);
}

}  // namespace kestrow::storage::row_json
