#include "kestrow/utils/jsonpath.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

namespace kestrow::utils {
namespace {

using Json = nlohmann::ordered_json;
using Selector = JsonPath::Selector;

// ---------------------------------------------------------------------------------------------
// Parsing

class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::expected<std::vector<Selector>, JsonPathError> run() {
        if (text_.empty())
            return fail("empty expression");
        if (text_[0] != '$')
            return fail("expression must start with '$'");
        pos_ = 1;
        std::vector<Selector> selectors;
        while (pos_ < text_.size()) {
            auto selector = next_selector();
            if (!selector)
                return std::unexpected(std::move(selector.error()));
            selectors.push_back(std::move(*selector));
        }
        return selectors;
    }

  private:
    std::unexpected<JsonPathError> fail(std::string reason) const {
        return std::unexpected(JsonPathError{std::move(reason)});
    }

    std::unexpected<JsonPathError> unexpected_here() const {
        if (pos_ >= text_.size())
            return fail("unexpected end of expression");
        return fail(fmt::format("unexpected character '{}' at position {}", text_[pos_], pos_));
    }

    static bool is_name_char(char c) {
        switch (c) {
            case '.':
            case '[':
            case ']':
            case '(':
            case ')':
            case '\'':
            case '"':
            case '*':
            case '?':
            case '@':
            case ',':
            case ':':
            case ' ':
            case '\t':
            case '\r':
            case '\n':
            case '\\':
                return false;
            default:
                return static_cast<unsigned char>(c) >= 0x20;
        }
    }

    std::expected<Selector, JsonPathError> next_selector() {
        const char c = text_[pos_];
        if (c == '[')
            return bracket(false);
        if (c != '.')
            return unexpected_here();
        ++pos_;
        bool descendants = false;
        if (pos_ < text_.size() && text_[pos_] == '.') {
            descendants = true;
            ++pos_;
            if (pos_ < text_.size() && text_[pos_] == '[')
                return bracket(true);
        }
        if (pos_ >= text_.size())
            return fail(descendants ? "expected a selector after '..'" : "expected a name after '.'");
        if (text_[pos_] == '*') {
            ++pos_;
            return Selector{Selector::Kind::Wildcard, descendants, {}, 0};
        }
        const auto start = pos_;
        while (pos_ < text_.size() && is_name_char(text_[pos_]))
            ++pos_;
        if (pos_ == start)
            return unexpected_here();
        return Selector{Selector::Kind::Name, descendants, std::string(text_.substr(start, pos_ - start)), 0};
    }

    void skip_spaces() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
            ++pos_;
    }

    std::expected<Selector, JsonPathError> bracket(bool descendants) {
        ++pos_;  // '['
        skip_spaces();
        if (pos_ >= text_.size())
            return fail("unterminated '['");
        Selector selector{Selector::Kind::Wildcard, descendants, {}, 0};
        const char c = text_[pos_];
        if (c == '*') {
            ++pos_;
        } else if (c == '\'' || c == '"') {
            auto name = quoted(c);
            if (!name)
                return std::unexpected(std::move(name.error()));
            selector.kind = Selector::Kind::Name;
            selector.name = std::move(*name);
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            auto index = integer();
            if (!index)
                return std::unexpected(std::move(index.error()));
            selector.kind = Selector::Kind::Index;
            selector.index = *index;
        } else if (c == '?' || c == '(') {
            return fail("filter and script expressions are not supported");
        } else if (c == ':') {
            return fail("array slices are not supported");
        } else {
            return unexpected_here();
        }
        skip_spaces();
        if (pos_ >= text_.size())
            return fail("unterminated '['");
        if (text_[pos_] == ',')
            return fail("unions are not supported");
        if (text_[pos_] == ':')
            return fail("array slices are not supported");
        if (text_[pos_] != ']')
            return unexpected_here();
        ++pos_;
        return selector;
    }

    std::expected<long long, JsonPathError> integer() {
        const auto start = pos_;
        if (text_[pos_] == '-')
            ++pos_;
        const auto digits = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
            ++pos_;
        if (pos_ == digits)
            return fail(fmt::format("invalid array index at position {}", start));
        long long value = 0;
        const auto* first = text_.data() + start;
        const auto* last = text_.data() + pos_;
        const auto [end, error] = std::from_chars(first, last, value);
        if (error != std::errc() || end != last)
            return fail(fmt::format("array index out of range at position {}", start));
        return value;
    }

    static void append_utf8(std::string& out, std::uint32_t code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    std::optional<std::uint32_t> hex4() {
        if (text_.size() - pos_ < 4)
            return std::nullopt;
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, value, 16);
        if (error != std::errc() || end != text_.data() + pos_ + 4)
            return std::nullopt;
        pos_ += 4;
        return value;
    }

    std::expected<std::string, JsonPathError> quoted(char quote) {
        const auto start = pos_;
        ++pos_;
        std::string name;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == quote)
                return name;
            if (c != '\\') {
                name.push_back(c);
                continue;
            }
            if (pos_ >= text_.size())
                break;
            const char escaped = text_[pos_++];
            switch (escaped) {
                case '\\':
                case '\'':
                case '"':
                case '/':
                    name.push_back(escaped);
                    break;
                case 'b':
                    name.push_back('\b');
                    break;
                case 'f':
                    name.push_back('\f');
                    break;
                case 'n':
                    name.push_back('\n');
                    break;
                case 'r':
                    name.push_back('\r');
                    break;
                case 't':
                    name.push_back('\t');
                    break;
                case 'u': {
                    auto code = hex4();
                    if (!code)
                        return fail(fmt::format("invalid \\u escape at position {}", pos_ - 2));
                    if (*code >= 0xD800 && *code <= 0xDBFF) {
                        // A high surrogate must be followed by its low half.
                        if (text_.substr(pos_, 2) != "\\u")
                            return fail("unpaired surrogate in \\u escape");
                        pos_ += 2;
                        const auto low = hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF)
                            return fail("unpaired surrogate in \\u escape");
                        *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
                    } else if (*code >= 0xDC00 && *code <= 0xDFFF) {
                        return fail("unpaired surrogate in \\u escape");
                    }
                    append_utf8(name, *code);
                    break;
                }
                default:
                    return fail(fmt::format("invalid escape '\\{}' at position {}", escaped, pos_ - 2));
            }
        }
        return fail(fmt::format("unterminated quoted name starting at position {}", start));
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Evaluation
//
// Nodes reached are kept in an arena with a link to their parent, so that deep documents need no
// recursion and locations are only built for the nodes finally selected.

constexpr std::size_t no_parent = std::numeric_limits<std::size_t>::max();

struct Trail {
    const Json* node;
    std::size_t parent;
    JsonPathStep step;
    std::size_t position;  // member position or element index inside the parent
};

std::optional<std::size_t> resolve_index(long long index, std::size_t size) {
    const auto signed_size = static_cast<long long>(size);
    const long long resolved = index < 0 ? index + signed_size : index;
    if (resolved < 0 || resolved >= signed_size)
        return std::nullopt;
    return static_cast<std::size_t>(resolved);
}

class Evaluator {
  public:
    explicit Evaluator(const Json& document) {
        arena_.push_back(Trail{&document, no_parent, JsonPathStep{}, 0});
    }

    std::vector<JsonLocation> run(const std::vector<Selector>& selectors) {
        std::vector<std::size_t> current{0};
        for (const auto& selector : selectors) {
            std::vector<std::size_t> next;
            for (const auto at : current) {
                if (selector.descendants) {
                    select_descendants(selector, at, next);
                } else {
                    select_children(selector, at, next);
                }
            }
            current = unique_nodes(next);
            if (current.empty())
                break;
        }
        return in_document_order(current);
    }

  private:
    // Calls visit(index of child trail) for every child of the node at `at`, in order.
    template <class Visit>
    void for_each_child(std::size_t at, Visit&& visit) {
        const Json* node = arena_[at].node;
        if (node->is_object()) {
            std::size_t position = 0;
            for (const auto& [key, value] : node->items()) {
                arena_.push_back(Trail{&value, at, JsonPathStep{std::string(key)}, position++});
                visit(arena_.size() - 1);
            }
        } else if (node->is_array()) {
            for (std::size_t i = 0; i < node->size(); ++i) {
                arena_.push_back(Trail{&(*node)[i], at, JsonPathStep{i}, i});
                visit(arena_.size() - 1);
            }
        }
    }

    void select_children(const Selector& selector, std::size_t at, std::vector<std::size_t>& out) {
        const Json* node = arena_[at].node;
        switch (selector.kind) {
            case Selector::Kind::Wildcard:
                for_each_child(at, [&out](std::size_t child) { out.push_back(child); });
                return;
            case Selector::Kind::Name: {
                if (!node->is_object())
                    return;
                const auto& members = node->get_ref<const Json::object_t&>();
                std::size_t position = 0;
                for (const auto& member : members) {
                    if (member.first == selector.name) {
                        arena_.push_back(Trail{&member.second, at, JsonPathStep{selector.name}, position});
                        out.push_back(arena_.size() - 1);
                        return;
                    }
                    ++position;
                }
                return;
            }
            case Selector::Kind::Index: {
                if (!node->is_array())
                    return;
                const auto index = resolve_index(selector.index, node->size());
                if (!index)
                    return;
                arena_.push_back(Trail{&(*node)[*index], at, JsonPathStep{*index}, *index});
                out.push_back(arena_.size() - 1);
                return;
            }
        }
    }

    bool child_matches(const Selector& selector, std::size_t child) const {
        const auto& trail = arena_[child];
        switch (selector.kind) {
            case Selector::Kind::Wildcard:
                return true;
            case Selector::Kind::Name: {
                const auto* name = std::get_if<std::string>(&trail.step);
                return name != nullptr && *name == selector.name;
            }
            case Selector::Kind::Index: {
                if (!std::holds_alternative<std::size_t>(trail.step))
                    return false;
                const auto index = resolve_index(selector.index, arena_[trail.parent].node->size());
                return index && *index == trail.position;
            }
        }
        return false;
    }

    void select_descendants(const Selector& selector, std::size_t at, std::vector<std::size_t>& out) {
        std::vector<std::size_t> pending{at};
        while (!pending.empty()) {
            const auto visiting = pending.back();
            pending.pop_back();
            for_each_child(visiting, [&](std::size_t child) {
                if (child_matches(selector, child))
                    out.push_back(child);
                if (arena_[child].node->is_structured())
                    pending.push_back(child);
            });
        }
    }

    // Nested descendant steps can reach one node along several routes; keep it once.
    std::vector<std::size_t> unique_nodes(const std::vector<std::size_t>& nodes) const {
        std::unordered_set<const Json*> seen;
        std::vector<std::size_t> out;
        out.reserve(nodes.size());
        for (const auto at : nodes) {
            if (seen.insert(arena_[at].node).second)
                out.push_back(at);
        }
        return out;
    }

    std::vector<JsonLocation> in_document_order(const std::vector<std::size_t>& nodes) const {
        struct Entry {
            std::vector<std::size_t> order;
            JsonLocation location;
        };
        std::vector<Entry> entries;
        entries.reserve(nodes.size());
        for (const auto at : nodes) {
            Entry entry;
            for (auto walk = at; arena_[walk].parent != no_parent; walk = arena_[walk].parent) {
                entry.order.push_back(arena_[walk].position);
                entry.location.push_back(arena_[walk].step);
            }
            std::reverse(entry.order.begin(), entry.order.end());
            std::reverse(entry.location.begin(), entry.location.end());
            entries.push_back(std::move(entry));
        }
        // Positions compare lexicographically; an ancestor (a prefix) sorts before its descendants.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.order < b.order; });
        std::vector<JsonLocation> out;
        out.reserve(entries.size());
        for (auto& entry : entries)
            out.push_back(std::move(entry.location));
        return out;
    }

    std::vector<Trail> arena_;
};

}  // namespace

std::expected<JsonPath, JsonPathError> JsonPath::parse(std::string_view expression) {
    auto selectors = Parser(expression).run();
    if (!selectors)
        return std::unexpected(std::move(selectors.error()));
    return JsonPath(std::string(expression), std::move(*selectors));
}

std::vector<JsonLocation> JsonPath::evaluate(const Json& document) const {
    return Evaluator(document).run(selectors_);
}

std::vector<Json> JsonPath::get(const Json& document) const {
    std::vector<Json> values;
    for (const auto& location : evaluate(document)) {
        if (const auto* node = find_at(document, location))
            values.push_back(*node);
    }
    return values;
}

std::size_t JsonPath::set(Json& document, const Json& value) const {
    auto locations = evaluate(document);
    // Deepest first: a selected ancestor then overwrites its selected descendants, so the result is
    // the same as replacing every selected node at once (never a copy of `value` nested in itself).
    std::size_t replaced = 0;
    for (auto it = locations.rbegin(); it != locations.rend(); ++it) {
        if (auto* node = find_at(document, *it)) {
            *node = value;
            ++replaced;
        }
    }
    return replaced;
}

std::expected<std::size_t, JsonPathError> JsonPath::remove(Json& document) const {
    const auto locations = evaluate(document);
    for (const auto& location : locations) {
        if (location.empty())
            return std::unexpected(JsonPathError{"the root cannot be removed"});
    }
    // Reverse document order: later array elements go before earlier ones, so the indices still to
    // be removed stay valid, and descendants go before their ancestors.
    std::size_t removed = 0;
    for (auto it = locations.rbegin(); it != locations.rend(); ++it) {
        const JsonLocation parent_location(it->begin(), it->end() - 1);
        auto* parent = find_at(document, parent_location);
        if (parent == nullptr)
            continue;
        const auto& last = it->back();
        if (const auto* name = std::get_if<std::string>(&last)) {
            if (parent->is_object() && swap_remove_member(*parent, *name))
                ++removed;
        } else {
            const auto index = std::get<std::size_t>(last);
            if (parent->is_array() && index < parent->size()) {
                parent->erase(index);
                ++removed;
            }
        }
    }
    return removed;
}

const Json* find_at(const Json& document, const JsonLocation& location) {
    const Json* node = &document;
    for (const auto& step : location) {
        if (const auto* name = std::get_if<std::string>(&step)) {
            if (!node->is_object())
                return nullptr;
            const auto found = node->find(*name);
            if (found == node->end())
                return nullptr;
            node = &*found;
        } else {
            const auto index = std::get<std::size_t>(step);
            if (!node->is_array() || index >= node->size())
                return nullptr;
            node = &(*node)[index];
        }
    }
    return node;
}

Json* find_at(Json& document, const JsonLocation& location) {
    return const_cast<Json*>(find_at(static_cast<const Json&>(document), location));
}

bool swap_remove_member(Json& object, std::string_view name) {
    if (!object.is_object())
        return false;
    auto& members = object.get_ref<Json::object_t&>();
    const auto found = std::find_if(members.begin(), members.end(),
                                    [name](const auto& member) { return member.first == name; });
    if (found == members.end())
        return false;
    const auto last = std::prev(members.end());
    if (found != last) {
        // Members hold a const key, so the last one is rebuilt in the freed slot rather than assigned.
        std::destroy_at(std::to_address(found));
        std::construct_at(std::to_address(found), std::move(*last));
    }
    members.pop_back();
    return true;
}

std::string to_string(const JsonLocation& location) {
    std::string out = "$";
    for (const auto& step : location) {
        if (const auto* name = std::get_if<std::string>(&step)) {
            out += "['";
            for (const char c : *name) {
                if (c == '\'' || c == '\\')
                    out += '\\';
                out += c;
            }
            out += "']";
        } else {
            out += fmt::format("[{}]", std::get<std::size_t>(step));
        }
    }
    return out;
}

std::expected<std::vector<JsonLocation>, JsonPathError> jsonpath_locations(const Json& document,
                                                                           std::string_view expression) {
    auto path = JsonPath::parse(expression);
    if (!path)
        return std::unexpected(std::move(path.error()));
    return path->evaluate(document);
}

std::expected<std::size_t, JsonPathError> jsonpath_set(Json& document, std::string_view expression,
                                                       const Json& value) {
    auto path = JsonPath::parse(expression);
    if (!path)
        return std::unexpected(std::move(path.error()));
    return path->set(document, value);
}

std::expected<std::size_t, JsonPathError> jsonpath_remove(Json& document, std::string_view expression) {
    auto path = JsonPath::parse(expression);
    if (!path)
        return std::unexpected(std::move(path.error()));
    return path->remove(document);
}

}  // namespace kestrow::utils
