#pragma once

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrow/core/config_store/json_config_repository.hpp"
#include "kestrow/core/config_store/unreadable_entries.hpp"
#include "kestrow/utils/json_codec.hpp"

namespace kestrow::core::config_store {

// What reading one top-level key of the data file gave: nothing (the key is absent), a value,
// or an error (the file or the key's value could not be read).
template <class T>
struct SectionOutcome {
    std::optional<T> value;
    std::optional<utils::HttpError> error;

    bool absent() const { return !value && !error; }
};

// Reads one key of a loaded data file (or its load's error) as a T. A value that does not read as
// T gives ConfigLoadFailed "Failed to deserialize '{key}': {reader's message}".
template <class T>
SectionOutcome<T> read_section(const utils::Result<utils::Json>& document, std::string_view key) {
    if (!document)
        return {std::nullopt, document.error()};
    const auto it = document->find(key);
    if (it == document->end())
        return {};
    auto value = utils::read_json<T>(*it);
    if (!value) {
        return {std::nullopt, utils::HttpError::ConfigLoadFailed(
                                  fmt::format("Failed to deserialize '{}': {}", key, value.error().message))};
    }
    return {std::move(*value), std::nullopt};
}

// The same, reading the data file afresh.
template <class T>
SectionOutcome<T> read_section(const JsonConfigRepository& repository, std::string_view key) {
    return read_section<T>(repository.load_document(), key);
}

// As read_section, but a section that does not read as a whole is read again without the members
// of `collections` that do not read by themselves; those members go to `entries`.
template <class T>
SectionOutcome<T> read_section_salvaging(const utils::Result<utils::Json>& document, std::string_view key,
                                         std::span<const EntryCollection> collections,
                                         std::vector<UnreadableEntry>& entries) {
    if (!document)
        return {std::nullopt, document.error()};
    const auto it = document->find(key);
    if (it == document->end())
        return {};
    auto value = read_salvaging<T>(key, *it, collections, entries);
    if (!value) {
        return {std::nullopt, utils::HttpError::ConfigLoadFailed(
                                  fmt::format("Failed to deserialize '{}': {}", key, value.error().message))};
    }
    return {std::move(*value), std::nullopt};
}

// Sections that could not be read when a snapshot was loaded, each with the JSON of the
// fallback put in its place. Saving such a snapshot leaves the stored text of those sections
// alone as long as the snapshot still holds the fallback: a damaged section is never replaced
// by defaults or built-ins behind the user's back, only by a value someone actually set.
class HeldBackSections {
  public:
    void hold(std::string key, utils::Json fallback) { held_[std::move(key)] = std::move(fallback); }
    bool holds(const std::string& key) const { return held_.contains(key); }
    bool empty() const { return held_.empty(); }

    // The pairs to write: every pair except a held-back key whose value is still its fallback.
    std::vector<std::pair<std::string, utils::Json>> filter(
        std::vector<std::pair<std::string, utils::Json>> pairs) const {
        std::vector<std::pair<std::string, utils::Json>> out;
        out.reserve(pairs.size());
        for (auto& [key, value] : pairs) {
            const auto it = held_.find(key);
            if (it != held_.end() && it->second == value)
                continue;
            out.emplace_back(std::move(key), std::move(value));
        }
        return out;
    }

    bool operator==(const HeldBackSections&) const = default;

  private:
    std::map<std::string, utils::Json> held_;
};

}  // namespace kestrow::core::config_store
