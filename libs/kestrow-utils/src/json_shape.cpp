#include "kestrow/utils/json_shape.hpp"
#include "kestrow/utils/json_describe.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace kestrow::utils {

bool JsonSchema::define(const std::string& name, JsonShape shape) {
    const auto [it, inserted] = named_.try_emplace(name, shape);
    if (inserted) {
        return true;
    }
    if (it->second.kind == JsonShapeKind::Any) {  // the placeholder of begin()
        it->second = std::move(shape);
        return true;
    }
    if (it->second != shape) {
        conflicts_.push_back(fmt::format("two different shapes are named {}", name));
    }
    return false;
}

bool JsonSchema::begin(const std::string& name) {
    return named_.try_emplace(name, JsonShape{}).second;
}

const JsonShape* JsonSchema::find(std::string_view name) const {
    const auto it = named_.find(name);
    return it == named_.end() ? nullptr : &it->second;
}

std::string json_detail::record_shape_name(std::string_view expecting) {
    for (const std::string_view prefix : {std::string_view("struct "), std::string_view("variant ")}) {
        if (expecting.starts_with(prefix)) {
            expecting.remove_prefix(prefix.size());
        }
    }
    std::string name;
    for (const char c : expecting) {
        if (c != ':' && c != ' ') {
            name.push_back(c);
        }
    }
    return name;
}

JsonShape named_shape(JsonSchema& schema, const std::string& name, JsonShape shape) {
    schema.define(name, std::move(shape));
    return JsonShape::named(name);
}

namespace {

std::string_view json_kind_name(const Json& value) {
    if (value.is_null()) {
        return "null";
    }
    if (value.is_boolean()) {
        return "a boolean";
    }
    if (value.is_number_integer()) {
        return "an integer";
    }
    if (value.is_number()) {
        return "a number";
    }
    if (value.is_string()) {
        return "a string";
    }
    if (value.is_array()) {
        return "an array";
    }
    return "an object";
}

void departures_of(const Json& value, const JsonShape& shape, const JsonSchema& schema,
                   const std::string& location, std::vector<std::string>& out) {
    const auto wrong = [&](std::string_view expected) {
        out.push_back(fmt::format("{}: expected {}, found {}", location, expected, json_kind_name(value)));
    };
    switch (shape.kind) {
        case JsonShapeKind::Any:
            return;
        case JsonShapeKind::Null:
            if (!value.is_null()) {
                wrong("null");
            }
            return;
        case JsonShapeKind::Boolean:
            if (!value.is_boolean()) {
                wrong("a boolean");
            }
            return;
        case JsonShapeKind::Integer:
            if (!value.is_number_integer()) {
                wrong("an integer");
            }
            return;
        case JsonShapeKind::String:
            if (!value.is_string()) {
                wrong("a string");
            }
            return;
        case JsonShapeKind::Literal:
            if (!value.is_string() || value.get_ref<const std::string&>() != shape.text) {
                out.push_back(
                    fmt::format("{}: expected \"{}\", found {}", location, shape.text, value.dump()));
            }
            return;
        case JsonShapeKind::Nullable:
            if (!value.is_null()) {
                departures_of(value, shape.items.front(), schema, location, out);
            }
            return;
        case JsonShapeKind::Array:
            if (!value.is_array()) {
                wrong("an array");
                return;
            }
            for (std::size_t i = 0; i < value.size(); ++i) {
                departures_of(value[i], shape.items.front(), schema, fmt::format("{}[{}]", location, i), out);
            }
            return;
        case JsonShapeKind::Map:
            if (!value.is_object()) {
                wrong("an object");
                return;
            }
            for (auto it = value.begin(); it != value.end(); ++it) {
                departures_of(it.value(), shape.items.front(), schema,
                              fmt::format("{}[\"{}\"]", location, it.key()), out);
            }
            return;
        case JsonShapeKind::Object: {
            if (!value.is_object()) {
                wrong("an object");
                return;
            }
            for (const auto& [key, field] : shape.fields) {
                const auto found = value.find(key);
                if (found == value.end()) {
                    out.push_back(fmt::format("{}: the key \"{}\" is missing", location, key));
                } else {
                    departures_of(*found, field, schema, fmt::format("{}.{}", location, key), out);
                }
            }
            for (auto it = value.begin(); it != value.end(); ++it) {
                const bool described = std::ranges::any_of(
                    shape.fields, [&](const auto& field) { return field.first == it.key(); });
                if (!described) {
                    out.push_back(fmt::format("{}: the key \"{}\" is not described", location, it.key()));
                }
            }
            return;
        }
        case JsonShapeKind::Union: {
            std::vector<std::string> closest;
            for (const JsonShape& alternative : shape.items) {
                std::vector<std::string> attempt;
                departures_of(value, alternative, schema, location, attempt);
                if (attempt.empty()) {
                    return;
                }
                if (closest.empty() || attempt.size() < closest.size()) {
                    closest = std::move(attempt);
                }
            }
            out.push_back(fmt::format("{}: matches none of {} alternatives; the closest departs by:",
                                      location, shape.items.size()));
            out.insert(out.end(), closest.begin(), closest.end());
            return;
        }
        case JsonShapeKind::Omissible:
            departures_of(value, shape.items.front(), schema, location, out);
            return;
        case JsonShapeKind::Tuple:
            if (!value.is_array() || value.size() != shape.items.size()) {
                wrong(fmt::format("an array of {}", shape.items.size()));
                return;
            }
            for (std::size_t i = 0; i < value.size(); ++i) {
                departures_of(value[i], shape.items[i], schema, fmt::format("{}[{}]", location, i), out);
            }
            return;
        case JsonShapeKind::Both: {
            // One object with the keys of every part.
            JsonShape merged = JsonShape::of(JsonShapeKind::Object);
            for (const JsonShape& part : shape.items) {
                const JsonShape* object = &part;
                if (part.kind == JsonShapeKind::Named) {
                    object = schema.find(part.text);
                }
                if (object == nullptr || object->kind != JsonShapeKind::Object) {
                    out.push_back(fmt::format("{}: a part of the shape is not an object", location));
                    return;
                }
                merged.fields.insert(merged.fields.end(), object->fields.begin(), object->fields.end());
            }
            departures_of(value, merged, schema, location, out);
            return;
        }
        case JsonShapeKind::Named: {
            const JsonShape* named = schema.find(shape.text);
            if (named == nullptr) {
                out.push_back(fmt::format("{}: the shape {} is not described", location, shape.text));
                return;
            }
            departures_of(value, *named, schema, location, out);
            return;
        }
    }
}

}  // namespace

std::vector<std::string> json_shape_departures(const Json& value, const JsonShape& shape,
                                               const JsonSchema& schema, std::string location) {
    std::vector<std::string> out;
    departures_of(value, shape, schema, location, out);
    return out;
}

}  // namespace kestrow::utils
