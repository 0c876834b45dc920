#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrow::utils {

// One step from a JSON value to a child: a member name of an object or an index into an array.
using JsonPathStep = std::variant<std::string, std::size_t>;

// Where a node stands in a document: the steps from the root (empty for the root itself).
using JsonLocation = std::vector<JsonPathStep>;

// A refused expression. `reason` says what is wrong; `message()` is the text shown to users:
// "JSONPath error: " followed by the reason.
struct JsonPathError {
    std::string reason;

    std::string message() const { return "JSONPath error: " + reason; }
};

// A compiled JSONPath expression over nlohmann::ordered_json.
//
// Accepted: the root "$", then any number of
//   .name        member by name            ['name'] / ["name"]  the same, any characters, with escapes
//   [n]          array element (n < 0 counts from the end)
//   .* / [*]     every member or element
//   ..name, ..*, ..[...]   the same selectors applied to every descendant
// Anything else (filters, slices, unions, scripts) is refused.
//
// Results come in document order (members in their stored order, elements by index, a node
// before its descendants) and without duplicates.
class JsonPath {
  public:
    static std::expected<JsonPath, JsonPathError> parse(std::string_view expression);

    // Locations of every selected node.
    std::vector<JsonLocation> evaluate(const nlohmann::ordered_json& document) const;

    // Copies of every selected node.
    std::vector<nlohmann::ordered_json> get(const nlohmann::ordered_json& document) const;

    // Replaces every selected node by a copy of `value` and returns how many were replaced.
    // Never creates a node: a path that selects nothing leaves the document as it was.
    std::size_t set(nlohmann::ordered_json& document, const nlohmann::ordered_json& value) const;

    // Deletes every selected node and returns how many were deleted. An array element is taken
    // out and the later elements move up; an object member is taken out and the member that stood
    // last in that object moves into its place. The root itself cannot be deleted.
    std::expected<std::size_t, JsonPathError> remove(nlohmann::ordered_json& document) const;

    const std::string& expression() const { return expression_; }

    // Parsed form, one entry per selector after the root.
    struct Selector {
        enum class Kind { Name, Index, Wildcard };
        Kind kind = Kind::Wildcard;
        bool descendants = false;  // reached through ".."
        std::string name;
        long long index = 0;
    };

  private:
    JsonPath(std::string expression, std::vector<Selector> selectors)
        : expression_(std::move(expression)), selectors_(std::move(selectors)) {}

    std::string expression_;
    std::vector<Selector> selectors_;
};

// The node at `location`, or nullptr when the document has no such node.
const nlohmann::ordered_json* find_at(const nlohmann::ordered_json& document, const JsonLocation& location);
nlohmann::ordered_json* find_at(nlohmann::ordered_json& document, const JsonLocation& location);

// Removes the member `name` from `object`; the member that stood last takes its place.
// Returns false when there is no such member.
bool swap_remove_member(nlohmann::ordered_json& object, std::string_view name);

// A location written as a normalised path: $['a'][0].
std::string to_string(const JsonLocation& location);

// Text-level helpers: parse `expression` and apply it in one go.
std::expected<std::vector<JsonLocation>, JsonPathError> jsonpath_locations(
    const nlohmann::ordered_json& document, std::string_view expression);
std::expected<std::size_t, JsonPathError> jsonpath_set(nlohmann::ordered_json& document,
                                                       std::string_view expression,
                                                       const nlohmann::ordered_json& value);
std::expected<std::size_t, JsonPathError> jsonpath_remove(nlohmann::ordered_json& document,
                                                          std::string_view expression);

}  // namespace kestrow::utils
