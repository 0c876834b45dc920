// JSONPath: the input's first line is the expression, the rest the document it is applied to.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kestrow/utils/jsonpath.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const auto expression = input.substr(0, newline);
    const auto text = newline == std::string_view::npos ? std::string_view("{}") : input.substr(newline + 1);
    auto document = nlohmann::ordered_json::parse(text, nullptr, false);
    if (document.is_discarded())
        return 0;

    if (const auto found = kestrow::utils::jsonpath_locations(document, expression)) {
        for (const auto& location : *found) {
            if (kestrow::utils::find_at(document, location) == nullptr)
                __builtin_trap();  // every location found names a node of the document
            (void)kestrow::utils::to_string(location);
        }
    }
    auto changed = document;
    (void)kestrow::utils::jsonpath_set(changed, expression, nlohmann::ordered_json("set"));
    auto removed = document;
    (void)kestrow::utils::jsonpath_remove(removed, expression);
    return 0;
}
