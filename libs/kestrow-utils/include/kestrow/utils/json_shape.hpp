#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrow/utils/json_value.hpp"

// The shape of the JSON the writers of the kit produce, as plain data: what the interface's type
// declarations are rendered from and what the contract tests hold the program's replies to.
// json_describe.hpp derives a shape from the same tables the writers use.
namespace kestrow::utils {

enum class JsonShapeKind : std::uint8_t {
    Any,        // any JSON value
    Null,       // null only
    Boolean,    //
    Integer,    // a JSON integer
    String,     //
    Literal,    // exactly the string `text`
    Nullable,   // items[0] or null
    Array,      // a list of items[0]
    Map,        // an object with any keys, every value items[0]
    Object,     // exactly the keys of `fields`, in that order
    Union,      // one of `items`
    Named,      // the named shape `text` of the schema
    Omissible,  // an object's key that may be left out (it has a default on reading): items[0]; the
                // writers still write it, so a reply lacking it departs
    Tuple,      // an array of exactly the `items`, in that order
    Both,       // an object that is every one of `items` (objects or named objects) at once
};

struct JsonShape {
    JsonShapeKind kind = JsonShapeKind::Any;
    std::string text;
    std::vector<JsonShape> items;
    std::vector<std::pair<std::string, JsonShape>> fields;

    bool operator==(const JsonShape&) const = default;

    static JsonShape of(JsonShapeKind kind) { return JsonShape{kind, {}, {}, {}}; }
    static JsonShape literal(std::string text) {
        return JsonShape{JsonShapeKind::Literal, std::move(text), {}, {}};
    }
    static JsonShape named(std::string name) {
        return JsonShape{JsonShapeKind::Named, std::move(name), {}, {}};
    }
    static JsonShape wrap(JsonShapeKind kind, JsonShape inner) {
        return JsonShape{kind, {}, {std::move(inner)}, {}};
    }
    static JsonShape tuple(std::vector<JsonShape> elements) {
        return JsonShape{JsonShapeKind::Tuple, {}, std::move(elements), {}};
    }
    static JsonShape all_of(std::vector<JsonShape> parts) {
        return JsonShape{JsonShapeKind::Both, {}, std::move(parts), {}};
    }
    static JsonShape one_of(std::vector<JsonShape> alternatives) {
        return JsonShape{JsonShapeKind::Union, {}, std::move(alternatives), {}};
    }
    static JsonShape object(std::vector<std::pair<std::string, JsonShape>> fields) {
        return JsonShape{JsonShapeKind::Object, {}, {}, std::move(fields)};
    }
    // A union of the strings `names`.
    template <class Names>
    static JsonShape literals(const Names& names) {
        JsonShape out = of(JsonShapeKind::Union);
        for (const auto& name : names) {
            out.items.push_back(literal(std::string(name)));
        }
        return out;
    }
};

// Named shapes by name. Describing a type registers its records here; two different shapes under one
// name are a fault of the descriptions, kept in `conflicts` for the tests to report.
class JsonSchema {
  public:
    // Registers `shape` under `name`; true when the name was free (a same shape again is no conflict).
    bool define(const std::string& name, JsonShape shape);
    // Marks `name` as being described, so that a record reached again while describing its own fields
    // (a recursive type) refers to it instead of describing it forever.
    bool begin(const std::string& name);

    const JsonShape* find(std::string_view name) const;
    const std::map<std::string, JsonShape, std::less<>>& named() const { return named_; }
    const std::vector<std::string>& conflicts() const { return conflicts_; }

  private:
    std::map<std::string, JsonShape, std::less<>> named_;
    std::vector<std::string> conflicts_;
};

// Every way `value` departs from `shape`: a line per departure, each starting with the location
// ("$.data.request.headers"). Objects must carry every described key and no other.
std::vector<std::string> json_shape_departures(const Json& value, const JsonShape& shape,
                                               const JsonSchema& schema, std::string location = "$");

}  // namespace kestrow::utils
