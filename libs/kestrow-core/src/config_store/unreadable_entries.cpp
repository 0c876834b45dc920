#include "kestrow/core/config_store/unreadable_entries.hpp"

#include <algorithm>
#include <charconv>

namespace kestrow::core::config_store {

using utils::Json;

namespace {

// JSON pointer escaping of one reference token.
void append_pointer_token(std::string& out, std::string_view token) {
    out.push_back('/');
    for (const char c : token) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out.push_back(c);
    }
}

// The member of `node` named by one container step: an object key, or a list position as text.
Json* step_into(Json& node, const std::string& step) {
    if (node.is_object()) {
        const auto it = node.find(step);
        return it == node.end() ? nullptr : &*it;
    }
    if (node.is_array()) {
        std::size_t index = 0;
        const auto [end, ec] = std::from_chars(step.data(), step.data() + step.size(), index);
        if (ec != std::errc{} || end != step.data() + step.size() || index >= node.size())
            return nullptr;
        return &node[index];
    }
    return nullptr;
}

std::optional<std::string> id_of(const Json& member) {
    if (member.is_object()) {
        const auto it = member.find("id");
        if (it != member.end() && it->is_string())
            return it->get<std::string>();
    }
    return std::nullopt;
}

struct UnreadablePruner {
    std::string_view section;
    const EntryCollection& collection;
    std::vector<UnreadableEntry>& out;

    void walk(Json& node, std::size_t depth, std::vector<std::string>& trail) {
        if (depth == collection.path.size()) {
            prune_members(node, trail);
            return;
        }
        const std::string_view step = collection.path[depth];
        if (step != "*") {
            if (!node.is_object())
                return;
            const auto it = node.find(step);
            if (it == node.end())
                return;
            trail.emplace_back(step);
            walk(*it, depth + 1, trail);
            trail.pop_back();
            return;
        }
        if (node.is_object()) {
            for (auto it = node.begin(); it != node.end(); ++it) {
                trail.push_back(it.key());
                walk(it.value(), depth + 1, trail);
                trail.pop_back();
            }
        } else if (node.is_array()) {
            for (std::size_t i = 0; i < node.size(); ++i) {
                trail.push_back(std::to_string(i));
                walk(node[i], depth + 1, trail);
                trail.pop_back();
            }
        }
    }

    void prune_members(Json& container, const std::vector<std::string>& trail) {
        if (container.is_array()) {
            Json kept = Json::array();
            for (std::size_t i = 0; i < container.size(); ++i) {
                auto reason = collection.check(container[i]);
                if (!reason) {
                    kept.push_back(std::move(container[i]));
                    continue;
                }
                out.push_back(UnreadableEntry{std::string(section), trail, i, std::nullopt,
                                              id_of(container[i]), std::move(container[i]), std::nullopt,
                                              std::move(*reason)});
            }
            container = std::move(kept);
        } else if (container.is_object()) {
            Json kept = Json::object();
            for (auto it = container.begin(); it != container.end(); ++it) {
                auto reason = collection.check(it.value());
                if (!reason) {
                    kept[it.key()] = std::move(it.value());
                    continue;
                }
                out.push_back(UnreadableEntry{std::string(section), trail, std::nullopt, it.key(),
                                              id_of(it.value()), std::move(it.value()), std::nullopt,
                                              std::move(*reason)});
            }
            container = std::move(kept);
        }
    }
};

}  // namespace

std::string UnreadableEntry::pointer() const {
    std::string out;
    append_pointer_token(out, section);
    for (const auto& step : container)
        append_pointer_token(out, step);
    if (index)
        append_pointer_token(out, std::to_string(*index));
    else if (key)
        append_pointer_token(out, *key);
    return out;
}

std::vector<ConfigStoreWarning> config_store_warnings(std::span<const UnreadableEntry> entries) {
    std::vector<ConfigStoreWarning> out;
    out.reserve(entries.size());
    for (const auto& entry : entries)
        out.push_back(ConfigStoreWarning{entry.section, entry.pointer(), entry.id, entry.reason});
    return out;
}

std::vector<UnreadableEntry> prune_unreadable_members(std::string_view section, Json& section_value,
                                                      std::span<const EntryCollection> collections) {
    std::vector<UnreadableEntry> out;
    for (const auto& collection : collections) {
        std::vector<std::string> trail;
        UnreadablePruner{section, collection, out}.walk(section_value, 0, trail);
    }
    return out;
}

void restore_unreadable_members(std::string_view section, Json& section_value,
                                std::span<const UnreadableEntry> entries) {
    std::vector<const UnreadableEntry*> list_members;
    for (const auto& entry : entries) {
        if (entry.section != section || entry.whole_section())
            continue;
        if (entry.index)
            list_members.push_back(&entry);
        else
            list_members.insert(list_members.begin(), &entry);
    }
    // Ascending positions, so each member lands where it was among the ones put back before it.
    std::stable_sort(list_members.begin(), list_members.end(),
                     [](const UnreadableEntry* a, const UnreadableEntry* b) {
                         return a->index.value_or(0) < b->index.value_or(0);
                     });
    for (const auto* entry : list_members) {
        Json* container = &section_value;
        for (const auto& step : entry->container) {
            container = step_into(*container, step);
            if (!container)
                break;
        }
        if (!container)
            continue;
        if (entry->key) {
            if (!container->is_object())
                continue;
            const auto it = container->find(*entry->key);
            // Put back while the user has set nothing else there.
            if (it == container->end() || (entry->fallback && *it == *entry->fallback))
                (*container)[*entry->key] = entry->stored;
            continue;
        }
        if (!container->is_array())
            continue;
        if (entry->id) {
            const bool replaced = std::any_of(container->begin(), container->end(),
                                              [&](const Json& member) { return id_of(member) == entry->id; });
            if (replaced)
                continue;
        }
        const std::size_t at = std::min(*entry->index, container->size());
        container->insert(container->begin() + static_cast<std::ptrdiff_t>(at), entry->stored);
    }
}

}  // namespace kestrow::core::config_store
