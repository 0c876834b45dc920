#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::core::config_store {

// A stored entry of the data file that could not be read, or a whole section when nothing in it
// could be saved. Entries are kept with their stored JSON so that a save writes them back exactly
// as they were, at their place, while the readable entries around them stay in force.
struct UnreadableEntry {
    // The top-level key of the section holding it.
    std::string section;
    // The keys (and list positions, as decimal text) from the section down to the list or map that
    // holds the entry; empty for an entry directly in the section.
    std::vector<std::string> container;
    // Position in a list, or key in a map; neither when the whole section was unreadable.
    std::optional<std::size_t> index;
    std::optional<std::string> key;
    // The entry's "id" when it has one as text, so the user can tell which one it is.
    std::optional<std::string> id;
    utils::Json stored;
    // For a field of a record section: the value put in its place. The stored field is written back
    // while the record still holds this value there.
    std::optional<utils::Json> fallback;
    // The JSON reader's message.
    std::string reason;

    bool whole_section() const { return !index && !key; }
    // JSON pointer of the entry within the data file, such as "/forwardRules/3".
    std::string pointer() const;

    bool operator==(const UnreadableEntry&) const = default;
};

// What the interface shows of one unreadable entry: where it sits in the data file and why it could
// not be read. The entry stays in the file as it was; the readable ones around it are in force.
struct ConfigStoreWarning {
    // Top-level key of the data file, such as "forwardRules".
    std::string section;
    // JSON pointer of the entry, such as "/forwardRules/3"; the section's own pointer when the whole
    // section could not be read.
    std::string pointer;
    // The entry's "id" when it has one as text.
    std::optional<std::string> id;
    std::string reason;

    bool operator==(const ConfigStoreWarning&) const = default;
};

constexpr auto json_record(std::type_identity<ConfigStoreWarning>) {
    return utils::JsonRecordDesc{"struct ConfigStoreWarning",
                                 utils::required_field("section", &ConfigStoreWarning::section),
                                 utils::required_field("pointer", &ConfigStoreWarning::pointer),
                                 utils::optional_field("id", &ConfigStoreWarning::id),
                                 utils::required_field("reason", &ConfigStoreWarning::reason)};
}

// The warnings of a snapshot's unreadable entries, in file order.
std::vector<ConfigStoreWarning> config_store_warnings(std::span<const UnreadableEntry> entries);

// A list or map of a section whose members are read one by one when the section as a whole does not
// read. `path` leads from the section to it; "*" stands for every member at that level.
struct EntryCollection {
    std::vector<std::string_view> path;
    // Returns the reader's message for a member that does not read, nothing for one that does.
    std::optional<std::string> (*check)(const utils::Json& member);
};

template <class T>
std::optional<std::string> unreadable_reason(const utils::Json& member) {
    auto value = utils::read_json<T>(member);
    if (value)
        return std::nullopt;
    return value.error().message;
}

// Removes from `section_value` every member of the given collections that does not read by itself,
// and returns those members as entries (with their original positions).
std::vector<UnreadableEntry> prune_unreadable_members(std::string_view section, utils::Json& section_value,
                                                      std::span<const EntryCollection> collections);

// Puts the unreadable entries of `section` back into the value about to be written: list members at
// their original position (or at the end when the list is now shorter), map members under their key.
// A member whose id (list) or key (map) was set anew by the user is not put back: the new value wins.
void restore_unreadable_members(std::string_view section, utils::Json& section_value,
                                std::span<const UnreadableEntry> entries);

// Reads a section as T; when it does not read as a whole, reads it again without the members of
// `collections` that do not read by themselves. The value, or the reader's message for the whole
// section when even that fails. Members left out are appended to `entries`.
template <class T>
utils::JsonResult<T> read_salvaging(std::string_view section, const utils::Json& value,
                                    std::span<const EntryCollection> collections,
                                    std::vector<UnreadableEntry>& entries) {
    auto whole = utils::read_json<T>(value);
    if (whole || collections.empty())
        return whole;
    utils::Json pruned = value;
    auto left_out = prune_unreadable_members(section, pruned, collections);
    if (left_out.empty())
        return whole;
    auto rest = utils::read_json<T>(pruned);
    if (!rest)
        return whole;
    entries.insert(entries.end(), std::make_move_iterator(left_out.begin()),
                   std::make_move_iterator(left_out.end()));
    return rest;
}

// Reads a record section (an object of fields) as T; when it does not read as a whole, takes each
// stored field over the section's defaults one by one and keeps those that still read, so one bad
// field costs only itself. Fields left out are appended to `entries` with their fallback.
template <class T>
utils::JsonResult<T> read_record_salvaging(std::string_view section, const utils::Json& value,
                                           const T& defaults, std::vector<UnreadableEntry>& entries) {
    auto whole = utils::read_json<T>(value);
    if (whole || !value.is_object())
        return whole;
    utils::Json candidate = utils::to_json_value(defaults);
    std::vector<UnreadableEntry> left_out;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const auto previous = candidate.find(it.key());
        std::optional<utils::Json> fallback;
        if (previous != candidate.end())
            fallback = *previous;
        candidate[it.key()] = it.value();
        auto tried = utils::read_json<T>(candidate);
        if (tried)
            continue;
        if (fallback)
            candidate[it.key()] = *fallback;
        else
            candidate.erase(it.key());
        left_out.push_back(UnreadableEntry{std::string(section),
                                           {},
                                           std::nullopt,
                                           it.key(),
                                           std::nullopt,
                                           it.value(),
                                           std::move(fallback),
                                           std::move(tried.error().message)});
    }
    // A record short of a required field has no bad field to leave out: it stays unreadable as a whole.
    if (left_out.empty())
        return whole;
    auto rest = utils::read_json<T>(candidate);
    if (!rest)
        return whole;
    entries.insert(entries.end(), std::make_move_iterator(left_out.begin()),
                   std::make_move_iterator(left_out.end()));
    return rest;
}

}  // namespace kestrow::core::config_store
