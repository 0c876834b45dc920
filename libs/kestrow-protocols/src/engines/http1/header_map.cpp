#include "kestrow/protocols/engines/http1/header_map.hpp"

#include "kestrow/protocols/engines/http1/ascii.hpp"

#include <algorithm>

namespace kestrow::protocols::http1 {

HeaderField* HeaderMap::find(std::string_view name) noexcept {
    const auto it = std::ranges::find(fields_, name, &HeaderField::name);
    return it == fields_.end() ? nullptr : &*it;
}

const HeaderField* HeaderMap::find(std::string_view name) const noexcept {
    const auto it = std::ranges::find(fields_, name, &HeaderField::name);
    return it == fields_.end() ? nullptr : &*it;
}

std::optional<std::string_view> HeaderMap::get(std::string_view name) const noexcept {
    for (const auto& field : fields_) {
        if (iequals_ascii(field.name, name))
            return std::string_view(field.value);
    }
    return std::nullopt;
}

void HeaderMap::insert(std::string name, std::string value) {
    if (auto* existing = find(name)) {
        existing->value = std::move(value);
        return;
    }
    fields_.push_back(HeaderField{std::move(name), std::move(value)});
}

bool HeaderMap::erase(std::string_view name) {
    const auto it = std::ranges::find(fields_, name, &HeaderField::name);
    if (it == fields_.end())
        return false;
    fields_.erase(it);
    return true;
}

std::size_t HeaderMap::remove_ignoring_case(std::string_view name) {
    return std::erase_if(fields_, [name](const HeaderField& f) { return iequals_ascii(f.name, name); });
}

}  // namespace kestrow::protocols::http1
