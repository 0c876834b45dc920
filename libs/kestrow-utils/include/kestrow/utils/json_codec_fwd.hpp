#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kestrow/utils/json_error.hpp"
#include "kestrow/utils/json_value.hpp"
#include "kestrow/utils/json_writer.hpp"

namespace kestrow::utils {

// Reads a T from a parsed JSON value. Which reader runs is decided by the type (json_codec.hpp).
//
// The recursive readers and writers of the kit are kept out of line: inlining a whole rule tree into
// one function makes optimised (and sanitised) builds of the callers take many minutes.
template <class T>
JsonResult<T> read_json(const Json& value);

// Writes a T into a JSON output (compact text or an in-memory value).
template <class T, JsonOutput W>
void write_json(W& out, const T& value);

namespace json_detail {

// Calls f(std::integral_constant<size_t, I>{}, std::get<I>(tuple)) for every element in order.
template <class Tuple, class F>
constexpr void for_each_indexed(const Tuple& tuple, F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (f(std::integral_constant<std::size_t, I>{}, std::get<I>(tuple)), ...);
    }
    (std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

}  // namespace json_detail

}  // namespace kestrow::utils
